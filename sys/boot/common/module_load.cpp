// Loading files into kernel memory by name: images through the format table with their
// dependencies, and raw files as they are.
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

namespace {

// The file's size is not asked for in advance, so load_raw_file reads blocks of this size until
// one returns 0.
inline constexpr std::size_t RAW_CHUNK_SIZE = 4096;

// Loads the modules a new file depends on; false when one cannot be had.
bool load_dependencies(loaded_file *file) {
    // Each record holds a version range followed by the NUL-terminated module name. Records are
    // prepended when added, so the last one added is handled first.
    for (file_meta *m = find_file_meta(file, MD_DEPENDS); m != nullptr;
         m = next_file_meta(m, MD_DEPENDS)) {
        version_range range = read_version_range(m->data);
        const char *name = reinterpret_cast<const char *>(m->data + VERSION_RANGE_SIZE);
        if (find_module(nullptr, name, &range) != nullptr) {
            continue;
        }
        printf("loading required module '%s'\n", name);
        // This recurses through load_with_formats, so the dependencies of a dependency are loaded
        // before the next record is looked at.
        if (mod_load(name, &range, 0, nullptr) != 0) {
            return false;
        }
        // A successful load does not prove the version: search_module may fall back to a file
        // name, where the range is not checked. Only the registry shows what the file really
        // holds.
        if (find_module(nullptr, name, &range) == nullptr) {
            command_fail("module '%s' exists but with wrong version", name);
            return false;
        }
    }
    return true;
}

// Ends the registry after `last` (empty when null), discarding the files behind it.
void truncate_loaded_files(loaded_file *last) {
    // The rest is cut off the list before anything is freed, so the registry never leads to a
    // discarded file.
    loaded_file *rest = last != nullptr ? last->next : loaded_files;
    if (last != nullptr) {
        last->next = nullptr;
    } else {
        loaded_files = nullptr;
    }
    while (rest != nullptr) {
        loaded_file *next = rest->next;
        discard_loaded_file(rest);
        rest = next;
    }
    // The next load reuses the memory of the discarded files; 0 again means that nothing is
    // loaded.
    next_load_address = last != nullptr ? last->address + last->size : 0;
}

// Tries the formats in table order, registers the file, then loads its dependencies. The result is
// 0 or an error code, and the caller still owns path. A file already loaded under this path counts
// as success, and the new arguments are not applied.
int load_with_formats(const char *path, int argc, char *argv[]) {
    if (find_loaded_file(path, nullptr) != nullptr) {
        command_fail("warning: KLD '%s' already loaded", path);
        return 0;
    }
    // Remembers the tail as it is now, the point to which a failed dependency rolls the registry
    // back.
    loaded_file *last = loaded_files;
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    loaded_file *file = nullptr;
    std::size_t format = 0;
    for (; format < image_format_count; format++) {
        int error = image_formats[format]->load(path, next_load_address, &file);
        if (error == 0) {
            break;
        }
        // ERR_FTYPE means the format does not recognise the file, so the next one is tried. Any
        // other error ends the search.
        if (error != ERR_FTYPE) {
            command_fail("can't load file '%s': %s", path, strerror(error));
            return error;
        }
    }
    if (format == image_format_count) {
        command_fail("don't know how to load module '%s'", path);
        return ERR_FTYPE;
    }
    file->format = static_cast<std::int32_t>(format);
    file->args = join_arguments(argc, argv);
    // Both steps come before the dependencies: they are placed behind this file, and a dependency
    // that leads back to a module already registered for it finds that module instead of loading
    // the file again.
    next_load_address = file->address + file->size;
    append_loaded_file(file);
    if (!load_dependencies(file)) {
        // Drops this file and whatever was loaded for it. If A needs B and B needs a missing C,
        // the inner call drops B and the outer one drops A.
        truncate_loaded_files(last);
        return ERR_NOENT;
    }
    return 0;
}

} // namespace

// Loads by file name, with no version range; a module's name is resolved by mod_load.
int mod_loadkld(const char *name, int argc, char *argv[]) {
    char *path = search_file(name, module_extensions);
    if (path == nullptr) {
        command_fail("can't find '%s'", name);
        return ERR_NOENT;
    }
    int error = load_with_formats(path, argc, argv);
    free(path);
    return error;
}

int mod_load(const char *name, const version_range *range, int argc, char *argv[]) {
    if (name_has_path(name)) {
        printf("Warning: mod_load() called instead of mod_loadkld() for module '%s'\n", name);
        // The range is not passed on, so a caller that needs a certain version must check the
        // registry afterwards.
        return mod_loadkld(name, argc, argv);
    }
    if (module_entry *m = find_module(nullptr, name, range)) {
        command_fail("warning: module '%s' already loaded", m->name);
        return 0;
    }
    char *path = search_module(name, range);
    if (path == nullptr) {
        command_fail("can't find '%s'", name);
        return ERR_NOENT;
    }
    int error = load_with_formats(path, argc, argv);
    free(path);
    return error;
}

// Nothing is registered until the whole file is in memory. After a failure next_load_address is
// unchanged, and the next load overwrites the partial data.
int load_raw_file(const char *type, const char *name) {
    if (loaded_files == nullptr) {
        command_message = "can't load file before kernel";
        return COMMAND_ERROR;
    }
    char *path = search_file(name, plain_extensions);
    if (path == nullptr) {
        return command_fail("can't find '%s'", name);
    }
    int fd = open(path, OPEN_READ);
    if (fd < 0) {
        command_fail("can't open '%s': %s", path, strerror(errnum));
        free(path);
        return COMMAND_ERROR;
    }
    std::uint32_t address = next_load_address;
    for (;;) {
        ssize_t got = platform_ops.readin(fd, address, RAW_CHUNK_SIZE);
        if (got < 0) {
            command_fail("error reading '%s': %s", path, strerror(errnum));
            close(fd);
            free(path);
            return COMMAND_ERROR;
        }
        if (got == 0) {
            break;
        }
        // With a start at 0x800000, a file of 10000 bytes moves this to 0x802710.
        address += static_cast<std::uint32_t>(got);
    }
    close(fd);
    loaded_file *file = new_loaded_file();
    char *type_copy = strdup(type);
    if (file == nullptr || type_copy == nullptr) {
        free(file);
        free(type_copy);
        free(path);
        command_message = strerror(ERR_NOMEM);
        return COMMAND_ERROR;
    }
    // The registry entry takes over path and type_copy; discard_loaded_file frees them.
    file->name = path;
    file->type = type_copy;
    // No entry of the format table applies to a raw file.
    file->format = -1;
    file->address = next_load_address;
    file->size = address - next_load_address;
    next_load_address = address;
    append_loaded_file(file);
    return COMMAND_OK;
}

} // namespace ldr
