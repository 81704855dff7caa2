// Loading ELF relocatable objects as kernel modules: sections laid out one after another, the
// updated section header table handed to the kernel, and the module metadata read with the
// object's own relocations applied to the copies.
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/elf_class.h"
#include "sys/boot/common/elf_load.h"
#include "sys/boot/common/kernel_memory.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

namespace {

// Loads a relocatable object, which has sections but no segments, as a module behind an already
// loaded kernel. elf_obj_loadfile validates the header and the load order, load_image gives
// sections their addresses and reads them in, and read_module_metadata then follows the pointers
// in the metadata set. Layout is kept in the section header table itself: sh_addr is rewritten,
// and 0 there means that the section is not loaded, a mark that later steps test. Relocations are
// applied only to small copies taken for the metadata, so the sections in kernel memory stay
// unrelocated.
inline constexpr std::size_t NAME_SIZE = 256;
inline constexpr char METADATA_SECTION[] = "set_modmetadata_set";
inline constexpr std::uint32_t KIND_DEPENDENCY = 1;
inline constexpr std::uint32_t KIND_VERSION = 3;

// State of one load. The accessors do not check their index, so callers must keep it below count.
// symtab_index and shstr_index are valid only after load_image has checked them.
template <typename C>
struct elf_obj_context {
    std::uint8_t header[C::header_size];
    std::uint8_t *shdr; // count entries of C::shdr_size bytes, load addresses rewritten
    std::uint16_t count;
    std::uint32_t symtab_index;
    std::uint32_t shstr_index;
    int fd;

    std::uint8_t *section(std::uint32_t i) const { return shdr + std::size_t{i} * C::shdr_size; }
    std::uint32_t type(std::uint32_t i) const { return le32dec(section(i) + C::sh_type); }
    std::uint64_t field(std::uint32_t i, std::size_t at) const {
        return C::read_word(section(i) + at);
    }
    std::uint32_t address(std::uint32_t i) const {
        return static_cast<std::uint32_t>(field(i, C::sh_addr));
    }
};

// True only for a complete copy; a short one counts as failure.
bool copy_out(std::uint32_t source, void *buffer, std::size_t length) {
    return platform_ops.copyout(source, buffer, length) == static_cast<ssize_t>(length);
}

// The kernel address of symbol `index` of the object, defined in one of its loaded sections.
template <typename C>
std::uint32_t resolve_symbol(void *context, std::uint32_t index) {
    const auto &ctx = *static_cast<const elf_obj_context<C> *>(context);
    // Keeps the read inside the symbol table. 0 is the answer for every failure, as
    // elf_symbol_resolver requires.
    if (index >= ctx.field(ctx.symtab_index, C::sh_size) / C::sym_size) {
        return 0;
    }
    std::uint8_t symbol[C::sym_size];
    if (!copy_out(ctx.address(ctx.symtab_index) + index * static_cast<std::uint32_t>(C::sym_size),
                  symbol, sizeof symbol)) {
        return 0;
    }
    std::uint16_t shndx = le16dec(symbol + C::st_shndx);
    // Section 0 marks an undefined symbol. Reserved numbers beyond the table and sections that
    // were not loaded have no address to give either.
    if (shndx == 0 || shndx >= ctx.count || ctx.address(shndx) == 0) {
        return 0;
    }
    // In a relocatable object a symbol's value is an offset into its section: value 0x40 in a
    // section at 0x802000 gives 0x802040.
    return ctx.address(shndx) + static_cast<std::uint32_t>(C::read_word(symbol + C::st_value));
}

// Applies every relocation section whose target section holds the whole copied range.
template <typename C>
int relocate(elf_obj_context<C> &ctx, std::uint32_t p, std::uint8_t *buffer, std::size_t length) {
    for (std::uint32_t i = 0; i < ctx.count; i++) {
        std::uint32_t type = ctx.type(i);
        if ((type != SHT_REL && type != SHT_RELA) || ctx.address(i) == 0) {
            continue;
        }
        // For a relocation section, sh_info is the index of the section it modifies.
        auto target = static_cast<std::uint32_t>(ctx.field(i, C::sh_info));
        if (target >= ctx.count || ctx.address(target) == 0) {
            continue;
        }
        std::uint64_t base = ctx.address(target);
        // Widened to 64 bits so that the end of the range cannot wrap. A range that straddles two
        // sections matches neither and is left as copied.
        if (p < base || p + std::uint64_t{length} > base + ctx.field(target, C::sh_size)) {
            continue;
        }
        std::size_t entry_size = type == SHT_REL ? C::rel_size : C::rela_size;
        int kind = type == SHT_REL ? ELF_REL : ELF_RELA;
        // A partial entry at the end is dropped by the division.
        std::uint64_t entries = ctx.field(i, C::sh_size) / entry_size;
        for (std::uint64_t e = 0; e < entries; e++) {
            std::uint8_t entry[C::rela_size];
            if (!copy_out(ctx.address(i) + static_cast<std::uint32_t>(e * entry_size), entry,
                          entry_size)) {
                return ERR_IO;
            }
            // The base is the target section's address, since offsets in an object's relocations
            // count from the start of that section.
            int error =
                elf_relocate<C>(resolve_symbol<C>, &ctx, entry, kind, base, p, buffer, length);
            if (error != 0) {
                return error;
            }
        }
    }
    return 0;
}

// Reads the metadata set of the object into the file's modules and dependencies.
template <typename C>
int read_module_metadata(elf_obj_context<C> &ctx, loaded_file *file) {
    std::uint64_t names_size = ctx.field(ctx.shstr_index, C::sh_size);
    std::uint32_t set = 0;
    for (; set < ctx.count; set++) {
        auto name = static_cast<std::uint32_t>(le32dec(ctx.section(set)));
        // Four bytes longer than the wanted name with its terminator, so a longer section name
        // cannot be cut down to an equal string.
        char found[sizeof METADATA_SECTION + 4];
        // Section names are read from kernel memory, so the name table must have been loaded. The
        // first match is taken.
        if (ctx.type(set) == SHT_PROGBITS && ctx.address(set) != 0 && name != 0 &&
            name < names_size &&
            kernel_string(ctx.address(ctx.shstr_index) + name, found, sizeof found) &&
            strcmp(found, METADATA_SECTION) == 0) {
            break;
        }
    }
    // An object without the set is valid and simply adds no modules or dependencies.
    if (set == ctx.count) {
        return 0;
    }
    constexpr std::size_t record_size = 8 + 2 * C::word;
    std::uint32_t from = ctx.address(set);
    std::uint64_t to = from + ctx.field(set, C::sh_size);
    // p is 64 bits wide so that p + C::word cannot wrap near the top of 32-bit memory. With 8-byte
    // words, a set of 20 bytes yields two pointers and the last 4 bytes are ignored.
    for (std::uint64_t p = from; p + C::word <= to; p += C::word) {
        std::uint8_t pointer[C::word];
        std::uint8_t record[record_size];
        auto at = static_cast<std::uint32_t>(p);
        if (!copy_out(at, pointer, sizeof pointer)) {
            return ERR_IO;
        }
        // The stored pointer is meaningful only after relocation, and the same holds for the two
        // pointers inside the record below.
        if (int error = relocate(ctx, at, pointer, sizeof pointer); error != 0) {
            return error;
        }
        auto record_at = static_cast<std::uint32_t>(C::read_word(pointer));
        if (!copy_out(record_at, record, sizeof record)) {
            return ERR_IO;
        }
        if (int error = relocate(ctx, record_at, record, sizeof record); error != 0) {
            return error;
        }
        std::uint32_t kind = le32dec(record + 4);
        auto data = static_cast<std::uint32_t>(C::read_word(record + 8));
        char name[NAME_SIZE];
        if (kind != KIND_DEPENDENCY && kind != KIND_VERSION) {
            // Kind 2 is passed over quietly, while other unknown kinds are reported; neither ends
            // the walk.
            if (kind != 2) {
                printf("unknown type %d\n", static_cast<int>(kind));
            }
            continue;
        }
        if (!kernel_string(static_cast<std::uint32_t>(C::read_word(record + 8 + C::word)), name,
                           sizeof name)) {
            return ERR_IO;
        }
        if (kind == KIND_DEPENDENCY) {
            // Counts the terminator, so the stored name remains a complete string.
            std::size_t length = strlen(name) + 1;
            // The metadata is the version range followed directly by the name. kernel_string was
            // given NAME_SIZE as its limit, so the name fits in the second part.
            std::uint8_t depends[VERSION_RANGE_SIZE + NAME_SIZE];
            if (!copy_out(data, depends, VERSION_RANGE_SIZE)) {
                return ERR_IO;
            }
            memcpy(depends + VERSION_RANGE_SIZE, name, length);
            add_file_meta(file, MD_DEPENDS, VERSION_RANGE_SIZE + length, depends);
        } else {
            std::uint8_t version[4];
            // The data pointer of a version record leads to a single 32-bit number.
            if (!copy_out(data, version, sizeof version)) {
                return ERR_IO;
            }
            (void)add_module(file, name, static_cast<std::int32_t>(le32dec(version)), nullptr);
        }
    }
    return 0;
}

// Places section i at `last` rounded up to its alignment and moves `last` past it.
template <typename C>
void place(elf_obj_context<C> &ctx, std::uint32_t i, std::uint64_t *last) {
    std::uint64_t align = ctx.field(i, C::sh_addralign);
    // Alignment 0 means no constraint in ELF, and it would divide by zero below.
    align = align == 0 ? 1 : align;
    // Division instead of a mask works for any nonzero alignment. With *last at 0x1001 and
    // alignment 16 the section goes to 0x1010; a size of 0x20 then moves *last to 0x1030.
    std::uint64_t address = (*last + align - 1) / align * align;
    C::write_word(ctx.section(i) + C::sh_addr, address);
    *last = address + ctx.field(i, C::sh_size);
}

// Lays out, zeroes and reads the sections; the image's size, 0 on failure.
template <typename C>
std::uint64_t load_image(elf_obj_context<C> &ctx, std::uint32_t d, loaded_file *file) {
    std::size_t table_size = std::size_t{ctx.count} * C::shdr_size;
    // Owned by ctx and freed by elf_obj_loadfile, so the early returns below need not release it.
    ctx.shdr = static_cast<std::uint8_t *>(malloc(table_size));
    if (ctx.shdr == nullptr ||
        lseek(ctx.fd, static_cast<off_t>(C::read_word(ctx.header + e_shoff<C>)), SEEK_FROM_START) <
            0 ||
        read(ctx.fd, ctx.shdr, table_size) != static_cast<ssize_t>(table_size)) {
        printf("\n%s_obj_loadimage: read section headers failed\n", C::prefix);
        return 0;
    }
    std::uint64_t last = d;
    // Clears whatever addresses the file held, since a nonzero sh_addr is taken from here on to
    // mean loaded.
    for (std::uint32_t i = 0; i < ctx.count; i++) {
        C::write_word(ctx.section(i) + C::sh_addr, 0);
    }
    // Program sections go first, in table order; the symbol table, its strings, the section names
    // and the relocation sections follow. Empty program sections get no address.
    for (std::uint32_t i = 0; i < ctx.count; i++) {
        if (ctx.field(i, C::sh_size) != 0 &&
            (ctx.type(i) == SHT_PROGBITS || ctx.type(i) == SHT_NOBITS)) {
            place(ctx, i, &last);
        }
    }
    int symbol_tables = 0;
    for (std::uint32_t i = 0; i < ctx.count; i++) {
        if (ctx.type(i) == SHT_SYMTAB) {
            ctx.symtab_index = i;
            symbol_tables++;
        }
    }
    // Exactly one is required, because resolve_symbol looks symbols up in a single table.
    if (symbol_tables != 1) {
        printf("\n%s_obj_loadimage: file has no valid symbol table\n", C::prefix);
        return 0;
    }
    place(ctx, ctx.symtab_index, &last);
    auto strings = static_cast<std::uint32_t>(ctx.field(ctx.symtab_index, C::sh_link));
    // Index 0 is the null section, so it cannot be a string table.
    if (strings == 0 || strings >= ctx.count || ctx.type(strings) != SHT_STRTAB) {
        printf("\n%s_obj_loadimage: file has invalid symbol strings\n", C::prefix);
        return 0;
    }
    place(ctx, strings, &last);
    // Section names are loaded too, because read_module_metadata finds its section by name.
    ctx.shstr_index = le16dec(ctx.header + e_shstrndx<C>);
    if (ctx.shstr_index == 0 || ctx.shstr_index >= ctx.count ||
        ctx.type(ctx.shstr_index) != SHT_STRTAB) {
        printf("\n%s_obj_loadimage: file has no section names\n", C::prefix);
        return 0;
    }
    place(ctx, ctx.shstr_index, &last);
    // The relocation sections must be in memory for relocate, which reads their entries back from
    // there.
    for (std::uint32_t i = 0; i < ctx.count; i++) {
        if (ctx.type(i) == SHT_REL || ctx.type(i) == SHT_RELA) {
            place(ctx, i, &last);
        }
    }
    // Clearing the whole range up front gives NOBITS sections and alignment gaps their zeros, so
    // the loop below need not visit them. It has to happen before any section is read.
    if (last - d > 0xFFFFFFFF || !kernel_zero(d, static_cast<std::size_t>(last - d))) {
        printf("\n%s_obj_loadimage: read failed\n", C::prefix);
        return 0;
    }
    // Front to back through the file, whatever the order of the table.
    for (std::uint64_t previous = 0, first = 1;; first = 0) {
        // ctx.count stands for nothing found yet. Each pass looks for the loaded section with the
        // lowest file offset above the previous one.
        std::uint32_t next = ctx.count;
        for (std::uint32_t i = 0; i < ctx.count; i++) {
            std::uint64_t offset = ctx.field(i, C::sh_offset);
            // `first` lets offset 0 through on the first pass; comparing with previous = 0 alone
            // would exclude it.
            if (ctx.address(i) != 0 && ctx.type(i) != SHT_NOBITS &&
                (first != 0 || offset > previous) &&
                (next == ctx.count || offset < ctx.field(next, C::sh_offset))) {
                next = i;
            }
        }
        if (next == ctx.count) {
            break;
        }
        previous = ctx.field(next, C::sh_offset);
        std::uint64_t size = ctx.field(next, C::sh_size);
        if (size > 0xFFFFFFFF || lseek(ctx.fd, static_cast<off_t>(previous), SEEK_FROM_START) < 0 ||
            !kernel_read(ctx.fd, ctx.address(next), static_cast<std::size_t>(size))) {
            printf("\n%s_obj_loadimage: read failed\n", C::prefix);
            return 0;
        }
    }
    // Added after layout so that the table carries the load addresses instead of those from the
    // file.
    add_file_meta(file, MD_SECTION_HEADERS, table_size, ctx.shdr);
    // Needs the sections in memory, so it runs last. Unlike for shared objects, a metadata error
    // here fails the whole load.
    if (read_module_metadata(ctx, file) != 0) {
        return 0;
    }
    return last - d;
}

// Loads one object for class C. Errors fall through to a common cleanup, and *result is set only
// when the load has succeeded.
template <typename C>
int elf_obj_loadfile(const char *name, std::uint64_t destination, loaded_file **result) {
    if (name == nullptr) {
        return ERR_FTYPE;
    }
    elf_obj_context<C> ctx{};
    ctx.fd = open(name, OPEN_READ);
    if (ctx.fd < 0) {
        return errnum;
    }
    const std::uint8_t *h = ctx.header;
    int error = 0;
    // Bytes 5 and 6 require little-endian data and ELF version 1. The short-read test comes first,
    // so the other checks see a complete header.
    if (read(ctx.fd, ctx.header, C::header_size) != static_cast<ssize_t>(C::header_size) ||
        memcmp(h, ELF_MAGIC, 4) != 0 || h[4] != C::ident_class || h[5] != 1 || h[6] != 1 ||
        le32dec(h + E_VERSION) != 1 || le16dec(h + E_TYPE) != ET_REL ||
        le16dec(h + E_MACHINE) != C::machine || le16dec(h + e_shnum<C>) == 0 ||
        C::read_word(h + e_shoff<C>) == 0 || le16dec(h + e_shentsize<C>) != C::shdr_size) {
        // A file of another format or class gets ERR_FTYPE without a message, whereas a valid
        // object loaded at the wrong time gets a message and ERR_PERM.
        error = ERR_FTYPE;
    } else if (loaded_files == nullptr) {
        printf("%s_obj_loadfile: can't load module before kernel\n", C::prefix);
        // The first loaded file must be the kernel, and the next test also requires it to be an
        // ELF one.
        error = ERR_PERM;
    } else if (strcmp(loaded_files->type, ELF_KERNEL_TYPE) != 0) {
        printf("%s_obj_loadfile: can't load module with kernel type '%s'\n", C::prefix,
               loaded_files->type);
        error = ERR_PERM;
    }
    loaded_file *file = nullptr;
    if (error == 0) {
        ctx.count = le16dec(h + e_shnum<C>);
        // Moves up to a page boundary: 0x801234 becomes 0x802000, and an aligned address stays.
        destination = (destination + PAGE_SIZE - 1) & ~std::uint64_t{PAGE_SIZE - 1};
        file = new_loaded_file();
        if (file != nullptr) {
            file->name = strdup(name);
            file->type = strdup(ELF_OBJ_MODULE_TYPE);
        }
        // One test covers all three allocations; a partly filled entry is handed to
        // discard_loaded_file below.
        if (file == nullptr || file->name == nullptr || file->type == nullptr) {
            printf("%s_obj_loadfile: cannot allocate module info\n", C::prefix);
            error = ERR_PERM;
        }
    }
    if (error == 0) {
        printf("%s ", name);
        auto d = static_cast<std::uint32_t>(destination);
        // Load addresses are 32 bits wide, so a higher destination is turned into size 0, the
        // failure value of load_image, before anything is loaded.
        std::uint64_t size = destination > 0xFFFFFFFF ? 0 : load_image(ctx, d, file);
        if (size != 0) {
            printf("size 0x%lx at 0x%lx", static_cast<unsigned long>(size),
                   static_cast<unsigned long>(d));
        }
        printf("\n");
        // A load at address 0 is refused as well, since 0 means not loaded in the section table.
        if (size == 0 || d == 0) {
            error = ERR_IO;
        } else {
            file->address = d;
            file->size = static_cast<std::uint32_t>(size);
            add_file_meta(file, MD_ELF_HEADER, C::header_size, h);
        }
    }
    // ctx was zero-initialized, so shdr is null if load_image did not run, and free accepts that.
    free(ctx.shdr);
    close(ctx.fd);
    if (error != 0) {
        discard_loaded_file(file);
        return error;
    }
    *result = file;
    return 0;
}

} // namespace

int elf32_obj_loadfile(const char *name, std::uint64_t destination, loaded_file **result) {
    return elf_obj_loadfile<elf32_class>(name, destination, result);
}

int elf64_obj_loadfile(const char *name, std::uint64_t destination, loaded_file **result) {
    return elf_obj_loadfile<elf64_class>(name, destination, result);
}

// A module has no entry point of its own to start, so the request is refused whatever file is
// given.
int elf_obj_exec(loaded_file *) {
    return ERR_FTYPE;
}

} // namespace ldr
