// The registry of files loaded into kernel memory for the kernel, with their metadata and the
// modules they provide; the file-format table; loading files and modules by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// Metadata types. MD_NOCOPY marks a record for the loader only.
inline constexpr std::uint16_t MD_ELF_HEADER = 0x0002;
inline constexpr std::uint16_t MD_SYMTAB_START = 0x0003;
inline constexpr std::uint16_t MD_SYMTAB_END = 0x0004;
inline constexpr std::uint16_t MD_DYNAMIC = 0x0005;
inline constexpr std::uint16_t MD_ENVIRONMENT = 0x0006;
inline constexpr std::uint16_t MD_HOWTO = 0x0007;
inline constexpr std::uint16_t MD_KERNEL_END = 0x0008;
inline constexpr std::uint16_t MD_SECTION_HEADERS = 0x0009;
inline constexpr std::uint16_t MD_SMAP = 0x1001;
inline constexpr std::uint16_t MD_SMAP_XATTR = 0x1002;
inline constexpr std::uint16_t MD_NOCOPY = 0x8000;
inline constexpr std::uint16_t MD_DEPENDS = 0x4001 | MD_NOCOPY;

struct file_meta {
    std::uint32_t size;
    std::uint16_t type;
    file_meta *next;
    std::uint8_t data[]; // size bytes
};

struct loaded_file;

struct module_entry {
    char *name;
    std::int32_t version;
    loaded_file *file; // not owned
    module_entry *next;
};

struct loaded_file {
    char *name;
    char *type;
    char *args;          // null when none
    file_meta *metadata; // newest first
    std::int32_t format; // index into image_formats; -1 for a raw file
    std::uint32_t address;
    std::uint32_t size;
    module_entry *modules; // newest first
    loaded_file *next;
};

// A version requirement, as a module image stores it: three little-endian words.
struct version_range {
    std::int32_t minimum;
    std::int32_t preferred;
    std::int32_t maximum;
};
inline constexpr std::size_t VERSION_RANGE_SIZE = 12;

// Reads the 12-byte little-endian record at `bytes`.
version_range read_version_range(const std::uint8_t *bytes);

// One file format: load answers ERR_FTYPE when the file is not of its format; on success the
// new file is not yet registered. exec starts a loaded kernel and returns only when it cannot,
// with an error number (its message, if any, printed or left in the command message).
struct image_format {
    int (*load)(const char *name, std::uint64_t destination, loaded_file **result);
    int (*exec)(loaded_file *kernel);
};

// The formats, tried in this order.
extern const image_format *const image_formats[];
extern const std::size_t image_format_count;

extern loaded_file *loaded_files;
extern std::uint32_t next_load_address;

// The loader-type strings of the ELF loaders.
inline constexpr const char ELF_KERNEL_TYPE[] = "elf kernel";
inline constexpr const char ELF_MODULE_TYPE[] = "elf module";
inline constexpr const char ELF_OBJ_MODULE_TYPE[] = "elf obj module";

// Registry operations.
[[nodiscard]] loaded_file *find_loaded_file(const char *name, const char *type);
void append_loaded_file(loaded_file *file);
void discard_loaded_file(loaded_file *file);
// A zeroed record, or null.
[[nodiscard]] loaded_file *new_loaded_file();
void add_file_meta(loaded_file *file, std::uint16_t type, std::size_t size, const void *bytes);
[[nodiscard]] file_meta *find_file_meta(loaded_file *file, std::uint16_t type);
[[nodiscard]] file_meta *next_file_meta(file_meta *meta, std::uint16_t type);
// ERR_EXIST when the file already provides this name at this version, ERR_NOMEM, or 0.
[[nodiscard]] int add_module(loaded_file *file, const char *name, std::int32_t version,
                             module_entry **entry);
// The module of `file` (every file when null) that best fits `range` (any version when null).
[[nodiscard]] module_entry *find_module(loaded_file *file, const char *name,
                                        const version_range *range);

// Extension lists for searches: null-terminated.
extern const char *const plain_extensions[];
extern const char *const module_extensions[];

// A fresh path for a file name through module_path, or null.
[[nodiscard]] char *search_file(const char *name, const char *const *extensions);
// A fresh path for the file providing a module through the hints, or null.
[[nodiscard]] char *search_module(const char *name, const version_range *range);
// Whether a name names a device or holds a '/'.
[[nodiscard]] bool name_has_path(const char *name);

// Loading; each sets the command message on failure.
[[nodiscard]] int mod_loadkld(const char *name, int argc, char *argv[]);
[[nodiscard]] int mod_load(const char *name, const version_range *range, int argc, char *argv[]);
[[nodiscard]] int load_raw_file(const char *type, const char *name);

} // namespace ldr
