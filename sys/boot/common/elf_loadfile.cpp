// Loading ELF executables (kernels) and shared objects (modules) of both classes: segments,
// symbol tables behind the image, and the module metadata found through the dynamic section.
// Every field read from the file is checked against what was read before it is followed.
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/elf_class.h"
#include "sys/boot/common/elf_load.h"
#include "sys/boot/common/kernel_memory.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

namespace {

// Brings an ELF kernel or shared module into kernel memory and records what is needed to start or
// link it. elf_loadfile checks the header, settles the destination and creates the file entry;
// load_image then copies the segments, has load_symbols append the symbol tables, and finally
// reads the dynamic section and the module metadata. The steps share one elf_load_context, and
// their order matters: the offset must be set before an address is translated, and the dynamic
// tables are read back from kernel memory, so the segments must already be there. Missing symbols
// or metadata do not fail a load, while an unreadable segment does.
inline constexpr std::size_t NAME_SIZE = 256;
inline constexpr std::uint64_t DT_NULL = 0, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_RELA = 7,
                               DT_RELASZ = 8, DT_STRSZ = 10, DT_REL = 17, DT_RELSZ = 18;

// State of one load, zeroed at the start by elf_loadfile. Zero in a table address means that the
// dynamic section did not name that table, which read_dynamic relies on.
template <typename C>
struct elf_load_context {
    int fd;
    // Holds the start of the file, including the ELF header and the program headers. Pointers into
    // it are used until the load ends, so it is freed last.
    std::uint8_t *first_page;
    // Bytes really read, which is less than PAGE_SIZE for a short file; bounds checks must use
    // this and not PAGE_SIZE.
    std::size_t first_page_size;
    bool kernel;
    // Added to an image address to get its kernel address. For a kernel it is a negative number in
    // 64-bit wraparound form.
    std::uint64_t offset;
    // hash, symtab and strtab are kernel addresses with the offset already added; strsz is a plain
    // byte count.
    std::uint32_t hash, symtab, strtab, strsz;
    std::uint32_t bucket_count, chain_count;
    std::uint32_t rel, relsz, rela, relasz;
};

// The kernel address of an image address.
template <typename C>
std::uint32_t kernel_address(const elf_load_context<C> &ctx, std::uint64_t a) {
    // The sum may wrap in 64 bits, which is intended: 0xC0400000 plus an offset of -0xC0000000
    // gives 0x400000.
    return static_cast<std::uint32_t>(a + ctx.offset);
}

// Failure is sticky: once *ok is false, later calls read nothing and return 0, so a caller can
// make several calls and test once.
std::uint32_t copy_out_word32(std::uint32_t source, bool *ok) {
    std::uint8_t b[4];
    *ok = *ok && elf_copy_out(source, b, sizeof b);
    return *ok ? le32dec(b) : 0;
}

// The ELF hash of a name.
std::uint32_t elf_hash(const char *name) {
    std::uint32_t h = 0;
    for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++) {
        h = (h << 4) + *p;
        // Folds the top four bits back into bits 4 to 7 and then clears them, so h stays below
        // 2^28. A short name never gets that far: "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
        std::uint32_t g = h & 0xF0000000;
        if (g != 0) {
            h ^= g >> 24;
        }
        h &= ~g;
    }
    return h;
}

// Finds a defined symbol through the image's hash table; the chain is walked at most once
// round, so a chain that loops is reported as corrupt.
template <typename C>
int lookup_symbol(const elf_load_context<C> &ctx, const char *name, std::uint8_t *symbol) {
    // An empty table would otherwise cause a division by zero in the modulo below.
    if (ctx.bucket_count == 0) {
        return ERR_NOENT;
    }
    bool ok = true;
    // The table is two count words, then the buckets, then the chains, hence the 8 bytes skipped.
    // Index 0 ends a chain.
    std::uint32_t index =
        copy_out_word32(ctx.hash + 8 + 4 * (elf_hash(name) % ctx.bucket_count), &ok);
    for (std::uint32_t steps = 0; ok && index != 0; steps++) {
        // The index bound keeps the read inside the symbol table, and the step bound ends a chain
        // that loops, as no valid chain has more entries than chain_count.
        if (index >= ctx.chain_count || steps >= ctx.chain_count ||
            !elf_copy_out(ctx.symtab + index * static_cast<std::uint32_t>(C::sym_size), symbol,
                          C::sym_size)) {
            break;
        }
        std::uint32_t name_offset = le32dec(symbol + C::st_name);
        // Leaving the loop here keeps index nonzero, which is what makes the message after the
        // loop appear.
        if (name_offset == 0 || name_offset >= ctx.strsz) {
            break;
        }
        char found[NAME_SIZE];
        if (!kernel_string(ctx.strtab + name_offset, found, sizeof found)) {
            break;
        }
        if (strcmp(found, name) == 0) {
            // An undefined symbol counts only if it is a function (type 2) with a nonzero value.
            // The first match by name decides; the rest of the chain is not tried.
            bool defined =
                le16dec(symbol + C::st_shndx) != 0 ||
                (C::read_word(symbol + C::st_value) != 0 && (symbol[C::st_info] & 0xF) == 2);
            return defined ? 0 : ERR_NOENT;
        }
        // With 3 buckets, the link of symbol 5 is at 8 + 12 + 20 = 40 bytes into the table.
        index = copy_out_word32(ctx.hash + 8 + 4 * ctx.bucket_count + 4 * index, &ok);
    }
    // A failed read clears ok and stays silent here; index 0 is the normal end of a chain.
    if (ok && index != 0) {
        printf("%s_lookup_symbol: corrupt symbol table\n", C::prefix);
    }
    return ERR_NOENT;
}

// The resolver for shared objects: it resolves nothing, so entries that depend on a symbol cannot
// be satisfied through it.
std::uint32_t no_symbol(void *, std::uint32_t) {
    return 0;
}

// Applies the image's relocation tables to a buffer copied out of a module; ERR_OPNOTSUPP for
// a kernel, which is not relocated.
template <typename C>
int relocate_pointers(const elf_load_context<C> &ctx, std::uint32_t address, std::uint8_t *buffer,
                      std::size_t length) {
    // Not a failure for read_relocated, which takes this code as its cue to add the offset by
    // hand.
    if (ctx.kernel) {
        return ERR_OPNOTSUPP;
    }
    // One row for each table kind. A table absent from the dynamic section has size 0 and so
    // contributes no entries.
    struct table {
        std::uint32_t address, size;
        std::size_t entry_size;
        int kind;
    };
    const table tables[] = {{ctx.rel, ctx.relsz, C::rel_size, ELF_REL},
                            {ctx.rela, ctx.relasz, C::rela_size, ELF_RELA}};
    for (const table &t : tables) {
        // The division drops a partial entry at the end of the table.
        for (std::uint32_t i = 0; i < t.size / t.entry_size; i++) {
            // Sized for the larger RELA form, so it holds a REL entry as well.
            std::uint8_t entry[C::rela_size];
            if (!elf_copy_out(t.address + i * static_cast<std::uint32_t>(t.entry_size), entry,
                              t.entry_size)) {
                return ERR_IO;
            }
            // The whole table is offered for each copied buffer; elf_relocate picks out the
            // entries whose word lies inside it. The copy in kernel memory is left unrelocated.
            int error = elf_relocate<C>(no_symbol, nullptr, entry, t.kind, ctx.offset, address,
                                        buffer, length);
            if (error != 0) {
                return error;
            }
        }
    }
    return 0;
}

// Copies `length` bytes from `address` and relocates them (a kernel's pointers get the offset).
template <typename C>
bool read_relocated(const elf_load_context<C> &ctx, std::uint32_t address, std::uint8_t *buffer,
                    std::size_t length, const std::size_t *pointers, std::size_t pointer_count) {
    if (!elf_copy_out(address, buffer, length)) {
        return false;
    }
    int error = relocate_pointers(ctx, address, buffer, length);
    if (error == ERR_OPNOTSUPP) {
        // A kernel's pointers already hold link addresses, so only the offset is missing.
        // `pointers` gives their byte positions in the buffer.
        for (std::size_t i = 0; i < pointer_count; i++) {
            C::write_word(buffer + pointers[i], C::read_word(buffer + pointers[i]) + ctx.offset);
        }
        return true;
    }
    return error == 0;
}

// The module name a file stands for when its image names none: its last path component
// without the extension, or "bad" when that is all extension.
void fallback_module_name(const char *path, char *name, std::size_t size) {
    // "/boot/kernel/if_em.ko" gives "if_em", and a path without a slash is used from its start.
    const char *base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    const char *dot = strrchr(base, '.');
    std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - base) : strlen(base);
    // Covers a name such as ".ko", which would otherwise leave an empty module name.
    if (dot == base) {
        strlcpy(name, "bad", size);
        return;
    }
    // Cuts a long name so that the terminator still fits; size must be at least 1.
    if (length >= size) {
        length = size - 1;
    }
    memcpy(name, base, length);
    name[length] = '\0';
}

// Reads the module metadata set of the image into the file's modules and dependencies.
template <typename C>
void read_module_metadata(const elf_load_context<C> &ctx, loaded_file *file) {
    std::uint8_t start[C::sym_size];
    std::uint8_t stop[C::sym_size];
    // The set is an array of pointers to records, delimited by these two symbols. An image without
    // them has no metadata, and no fallback module is added for it.
    if (lookup_symbol(ctx, "__start_set_modmetadata_set", start) != 0 ||
        lookup_symbol(ctx, "__stop_set_modmetadata_set", stop) != 0) {
        return;
    }
    std::uint32_t from = kernel_address(ctx, C::read_word(start + C::st_value));
    std::uint32_t to = kernel_address(ctx, C::read_word(stop + C::st_value));
    // Rejects a reversed range and one larger than the image, which also bounds the number of
    // passes below.
    if (to < from || to - from > file->size) {
        return;
    }
    // Two 32-bit fields followed by two pointers: 16 bytes for elf32, 24 for elf64. The pointers
    // are to the data and to the name.
    constexpr std::size_t record_size = 8 + 2 * C::word;
    constexpr std::size_t record_pointers[] = {8, 8 + C::word};
    constexpr std::size_t pointer_at[] = {0};
    int versions = 0;
    // Comparing the remaining distance avoids computing p + C::word beyond the end, and a trailing
    // partial pointer is ignored.
    for (std::uint32_t p = from; to - p >= C::word; p += C::word) {
        std::uint8_t pointer[C::word];
        std::uint8_t record[record_size];
        // Two hops: the set entry is relocated first to find the record, then the record's own
        // pointers are relocated before they are followed.
        if (!read_relocated(ctx, p, pointer, C::word, pointer_at, 1)) {
            return;
        }
        auto record_address = static_cast<std::uint32_t>(C::read_word(pointer));
        if (!read_relocated(ctx, record_address, record, record_size, record_pointers, 2)) {
            return;
        }
        std::uint32_t kind = le32dec(record + 4);
        auto data = static_cast<std::uint32_t>(C::read_word(record + 8));
        char name[NAME_SIZE];
        // A kernel's dependencies are skipped, as are other record kinds and records whose name
        // cannot be read; the walk then goes on to the next record.
        if ((kind != KIND_DEPENDENCY && kind != KIND_VERSION) ||
            (kind == KIND_DEPENDENCY && ctx.kernel) ||
            !kernel_string(static_cast<std::uint32_t>(C::read_word(record + 8 + C::word)), name,
                           sizeof name)) {
            continue;
        }
        if (elf_add_metadata(file, kind, name, data) && kind == KIND_VERSION) {
            versions++;
        }
    }
    // The set held no usable version record, so the file is registered as version 1 under a name
    // taken from its path.
    if (versions == 0) {
        char name[NAME_SIZE];
        fallback_module_name(file->name, name, sizeof name);
        (void)add_module(file, name, 1, nullptr);
    }
}

// Reads the dynamic section's tables and the hash table's counts; false when any is missing
// or larger than the image.
template <typename C>
bool read_dynamic(elf_load_context<C> &ctx, const std::uint8_t *phdr, std::uint32_t image_size) {
    std::uint64_t filesz = C::read_word(phdr + C::p_filesz);
    // With filesz bounded by the image size, the entry count is bounded too.
    if (filesz > image_size) {
        return false;
    }
    std::uint64_t count = filesz / C::dyn_size;
    // Reads the copy in kernel memory, not the file, so the segments must have been loaded first.
    std::uint32_t at = kernel_address(ctx, C::read_word(phdr + C::p_vaddr));
    for (std::uint64_t i = 0; i < count; i++) {
        std::uint8_t entry[C::dyn_size];
        if (!elf_copy_out(at + static_cast<std::uint32_t>(i * C::dyn_size), entry, sizeof entry)) {
            return false;
        }
        std::uint64_t tag = C::read_word(entry);
        std::uint64_t value = C::read_word(entry + C::word);
        // The null tag ends the table early; without one, the segment's file size ends it.
        if (tag == DT_NULL) {
            break;
        }
        switch (tag) {
        case DT_HASH:
            // Table addresses are turned into kernel addresses here, once, so users of ctx must
            // not add the offset again. The size tags below are stored as they are.
            ctx.hash = kernel_address(ctx, value);
            break;
        case DT_STRTAB:
            ctx.strtab = kernel_address(ctx, value);
            break;
        case DT_SYMTAB:
            ctx.symtab = kernel_address(ctx, value);
            break;
        case DT_REL:
            ctx.rel = kernel_address(ctx, value);
            break;
        case DT_RELA:
            ctx.rela = kernel_address(ctx, value);
            break;
        case DT_STRSZ:
            ctx.strsz = static_cast<std::uint32_t>(value);
            break;
        case DT_RELSZ:
            ctx.relsz = static_cast<std::uint32_t>(value);
            break;
        case DT_RELASZ:
            ctx.relasz = static_cast<std::uint32_t>(value);
            break;
        default:
            break;
        }
    }
    // Relocation tables are optional, but a symbol lookup needs all four of these.
    if (ctx.hash == 0 || ctx.symtab == 0 || ctx.strtab == 0 || ctx.strsz == 0) {
        return false;
    }
    bool ok = true;
    // The two words at the head of the hash table. The chain count equals the number of symbols,
    // so it also serves as the bound on symbol indices.
    ctx.bucket_count = copy_out_word32(ctx.hash, &ok);
    ctx.chain_count = copy_out_word32(ctx.hash + 4, &ok);
    // The tables lie inside the image, which bounds the work of every lookup and relocation.
    return ok && ctx.relsz <= image_size && ctx.relasz <= image_size &&
           ctx.chain_count <= image_size / C::sym_size;
}

// Appends the symbol and string tables behind the image, each after its size word; returns
// the new end, or `last` unchanged when there is nothing to append or it could not be read.
template <typename C>
std::uint64_t load_symbols(elf_load_context<C> &ctx, const std::uint8_t *header, loaded_file *file,
                           std::uint64_t last) {
    std::uint64_t shoff = C::read_word(header + e_shoff<C>);
    std::uint16_t shnum = le16dec(header + e_shnum<C>);
    std::uint16_t shentsize = le16dec(header + e_shentsize<C>);
    // A file without section headers is normal, so this returns without a message.
    if (shnum == 0 || shentsize == 0 || shoff == 0) {
        return last;
    }
    // The entry size must match exactly, because entries are later indexed by C::shdr_size.
    if (shentsize != C::shdr_size ||
        lseek(ctx.fd, static_cast<off_t>(shoff), SEEK_FROM_START) < 0) {
        printf("\n%s_loadimage: failed to read section headers", C::prefix);
        return last;
    }
    std::size_t table_size = std::size_t{shnum} * shentsize;
    auto *shdr = static_cast<std::uint8_t *>(malloc(table_size));
    // A short read counts as failure, so that no header is taken from unfilled memory.
    if (shdr == nullptr || read(ctx.fd, shdr, table_size) != static_cast<ssize_t>(table_size)) {
        printf("\n%s_loadimage: failed to read section headers", C::prefix);
        free(shdr);
        return last;
    }
    // load_image has already checked that the program headers lie within the first page, so this
    // must not be called before that check.
    const std::uint8_t *phdr = ctx.first_page + C::read_word(header + e_phoff<C>);
    std::uint16_t phnum = le16dec(header + e_phnum<C>);
    const std::uint8_t *symtab = nullptr;
    const std::uint8_t *strtab = nullptr;
    for (std::uint16_t i = 0; i < shnum; i++) {
        const std::uint8_t *s = shdr + std::size_t{i} * C::shdr_size;
        if (le32dec(s + C::sh_type) != SHT_SYMTAB) {
            continue;
        }
        std::uint64_t offset = C::read_word(s + C::sh_offset);
        std::uint64_t size = C::read_word(s + C::sh_size);
        bool loaded = false;
        // A symbol table inside a loadable segment is already in memory and must not be appended
        // again. The test compares offset - p_offset with p_filesz - size, so neither side can
        // wrap.
        for (std::uint16_t j = 0; j < phnum; j++) {
            const std::uint8_t *p = phdr + std::size_t{j} * C::phdr_size;
            std::uint64_t p_offset = C::read_word(p + C::p_offset);
            std::uint64_t p_filesz = C::read_word(p + C::p_filesz);
            if (le32dec(p) == PT_LOAD && offset >= p_offset && size <= p_filesz &&
                offset - p_offset <= p_filesz - size) {
                loaded = true;
            }
        }
        if (loaded) {
            continue;
        }
        std::uint32_t link = le32dec(s + C::sh_link);
        // If several tables qualify, the last one is kept. Its sh_link names the string table that
        // belongs to it, and a link out of range yields null.
        symtab = s;
        strtab = link < shnum ? shdr + std::size_t{link} * C::shdr_size : nullptr;
    }
    if (symtab == nullptr || strtab == nullptr) {
        free(shdr);
        return last;
    }
    printf("syms=[");
    // Kept so that a failure can give back the old end, leaving anything already copied outside
    // the recorded image.
    std::uint64_t symbols_start = last;
    const std::uint8_t *const tables[] = {symtab, strtab};
    for (const std::uint8_t *s : tables) {
        std::uint64_t size = C::read_word(s + C::sh_size);
        std::uint8_t size_word[C::word];
        // The size word goes in front of the data and holds the exact size, without the padding
        // added afterwards.
        C::write_word(size_word, size);
        (void)platform_ops.copyin(size_word, static_cast<std::uint32_t>(last), C::word);
        last += C::word;
        if (s == strtab) {
            printf("+");
        }
        printf("0x%lx+0x%lx", static_cast<unsigned long>(C::word),
               static_cast<unsigned long>(size));
        if (lseek(ctx.fd, static_cast<off_t>(C::read_word(s + C::sh_offset)), SEEK_FROM_START) <
            0) {
            printf("\n%s_loadimage: could not seek for symbols - skipped!", C::prefix);
            free(shdr);
            return symbols_start;
        }
        // A size beyond 32 bits is turned into a read failure before the cast could shorten it.
        ssize_t got = size > 0xFFFFFFFF
                          ? -1
                          : platform_ops.readin(ctx.fd, static_cast<std::uint32_t>(last),
                                                static_cast<std::size_t>(size));
        if (got < 0 || static_cast<std::uint64_t>(got) != size) {
            printf("\n%s_loadimage: could not read symbols - skipped! (%ju != %ju)", C::prefix,
                   static_cast<std::uintmax_t>(got < 0 ? 0 : got),
                   static_cast<std::uintmax_t>(size));
            free(shdr);
            return symbols_start;
        }
        // Pads to a word so that the next size word is aligned: with 8-byte words, a table at
        // 0x1008 of 0x1B bytes ends at 0x1023, and the next begins at 0x1028.
        last = (last + size + C::word - 1) & ~std::uint64_t{C::word - 1};
    }
    printf("]");
    // The recorded range starts at the first size word and ends after the padding of the string
    // table. It is added only once both tables are in.
    std::uint8_t word[C::word];
    C::write_word(word, symbols_start);
    add_file_meta(file, MD_SYMTAB_START, C::word, word);
    C::write_word(word, last);
    add_file_meta(file, MD_SYMTAB_END, C::word, word);
    free(shdr);
    return last;
}

// Loads the segments, the symbols and the metadata; false (the file's size left 0) on failure.
template <typename C>
bool load_image(elf_load_context<C> &ctx, std::uint64_t d, loaded_file *file) {
    const std::uint8_t *header = ctx.first_page;
    // A kernel is linked at a high address, so its base is subtracted: d 0xC0400000 gives an
    // offset of -0xC0000000. A module is linked near zero, so its load address is added.
    ctx.offset = ctx.kernel ? std::uint64_t{0} - (d & C::kernel_mask) : d;
    std::uint64_t phoff = C::read_word(header + e_phoff<C>);
    std::uint16_t phnum = le16dec(header + e_phnum<C>);
    // phoff is checked first so that the subtraction cannot wrap. With 4096 bytes read and phoff
    // 64, ten 56-byte headers need 560 of the remaining 4032.
    if (phoff > ctx.first_page_size ||
        std::uint64_t{phnum} * C::phdr_size > ctx.first_page_size - phoff) {
        printf("%s_loadimage: program header not within first page\n", C::prefix);
        return false;
    }
    const std::uint8_t *phdr = ctx.first_page + phoff;
    std::uint64_t lowest = ~std::uint64_t{0};
    std::uint64_t highest = 0;
    const std::uint8_t *dynamic = nullptr;
    for (std::uint16_t i = 0; i < phnum; i++) {
        const std::uint8_t *p = phdr + std::size_t{i} * C::phdr_size;
        std::uint32_t type = le32dec(p);
        if (type == PT_DYNAMIC && dynamic == nullptr) {
            dynamic = p;
        }
        if (type != PT_LOAD) {
            continue;
        }
        std::uint64_t offset = C::read_word(p + C::p_offset);
        std::uint64_t filesz = C::read_word(p + C::p_filesz);
        std::uint64_t memsz = C::read_word(p + C::p_memsz);
        // The read-only or writable distinction affects only the progress text, not how the
        // segment is loaded.
        if ((le32dec(p + C::p_flags) & PF_W) == 0) {
            printf("text=0x%lx ", static_cast<unsigned long>(filesz));
        } else {
            printf("data=0x%lx", static_cast<unsigned long>(filesz));
            if (memsz > filesz) {
                printf("+0x%lx", static_cast<unsigned long>(memsz - filesz));
            }
            printf(" ");
        }
        std::uint64_t start = C::read_word(p + C::p_vaddr) + ctx.offset;
        auto dest = static_cast<std::uint32_t>(start);
        std::uint64_t in_page = 0;
        // The part of the segment already held in first_page. For offset 0 and filesz 0x5000 with
        // a full page, 0x1000 bytes come from the buffer and 0x4000 are read from the file; for
        // offset 0x1800 the whole segment is read.
        if (offset < ctx.first_page_size) {
            in_page = ctx.first_page_size - offset < filesz ? ctx.first_page_size - offset : filesz;
        }
        // Both sizes are narrowed to 32 bits or size_t below, so larger ones are refused first.
        bool ok = filesz <= 0xFFFFFFFF && memsz <= 0xFFFFFFFF;
        if (ok && in_page > 0) {
            ok = platform_ops.copyin(ctx.first_page + offset, dest, in_page) ==
                 static_cast<ssize_t>(in_page);
        }
        if (ok && filesz > in_page) {
            ok = lseek(ctx.fd, static_cast<off_t>(offset + in_page), SEEK_FROM_START) >= 0 &&
                 kernel_read(ctx.fd, dest + static_cast<std::uint32_t>(in_page),
                             static_cast<std::size_t>(filesz - in_page));
        }
        // Memory beyond the file data, usually bss, must start out as zero; nothing has cleared it
        // before this point.
        if (ok && memsz > filesz) {
            ok = kernel_zero(dest + static_cast<std::uint32_t>(filesz),
                             static_cast<std::size_t>(memsz - filesz));
        }
        if (!ok) {
            printf("\n%s_loadimage: read failed\n", C::prefix);
            return false;
        }
        // Segments may come in any order, so the image bounds are gathered as a minimum and a
        // maximum.
        lowest = start < lowest ? start : lowest;
        highest = start + memsz > highest ? start + memsz : highest;
    }
    // No loadable segment was found, so there is no image to describe.
    if (highest == 0) {
        printf("\n");
        return false;
    }
    // Rounds the end up to 4 bytes before anything is appended: 0x401235 becomes 0x401238.
    std::uint64_t last = (highest + 3) & ~std::uint64_t{3};
    last = load_symbols(ctx, header, file, last);
    printf("\n");
    // The size must be set before read_dynamic and read_module_metadata, which use it as their
    // upper bound. It includes the appended symbol tables.
    file->address = static_cast<std::uint32_t>(lowest);
    file->size = static_cast<std::uint32_t>(last - lowest);
    if (dynamic == nullptr) {
        return true;
    }
    std::uint8_t word[C::word];
    // Records the address as linked, without the load offset.
    C::write_word(word, C::read_word(dynamic + C::p_vaddr));
    add_file_meta(file, MD_DYNAMIC, C::word, word);
    // Metadata is optional: if the dynamic tables are incomplete, the image still counts as
    // loaded.
    if (read_dynamic(ctx, dynamic, file->size)) {
        read_module_metadata(ctx, file);
    }
    return true;
}

// Runs the whole load for one class. Failures are collected in `error` so that the buffer, the
// descriptor and the file entry are released in one place; *result is written only on success.
template <typename C>
int elf_loadfile(const char *name, std::uint64_t destination, loaded_file **result) {
    if (name == nullptr) {
        return ERR_FTYPE;
    }
    elf_load_context<C> ctx{};
    ctx.fd = open(name, OPEN_READ);
    if (ctx.fd < 0) {
        return errnum;
    }
    ctx.first_page = static_cast<std::uint8_t *>(malloc(PAGE_SIZE));
    if (ctx.first_page == nullptr) {
        close(ctx.fd);
        return ERR_NOMEM;
    }
    loaded_file *file = nullptr;
    int error = 0;
    ssize_t got = read(ctx.fd, ctx.first_page, PAGE_SIZE);
    const std::uint8_t *h = ctx.first_page;
    std::uint16_t type = 0;
    // The file must be longer than the bare header. The length is tested first, so the header
    // fields are looked at only when they were read.
    if (got <= static_cast<ssize_t>(C::header_size) || !elf_header_usable<C>(h)) {
        error = ERR_FTYPE;
    } else {
        ctx.first_page_size = static_cast<std::size_t>(got);
        type = le16dec(h + E_TYPE);
        if (type == ET_DYN) {
            error = elf_module_allowed(C::prefix, "loadfile");
        } else if (type == ET_EXEC) {
            ctx.kernel = true;
            // A kernel chooses its own place, so the caller's destination is ignored: entry
            // 0xC0412345 gives 0xC0412000.
            destination = C::read_word(h + E_ENTRY) & ~std::uint64_t{0xFFF};
            // The kernel has to be the first file loaded.
            if (loaded_files != nullptr) {
                printf("%s_loadfile: kernel already loaded\n", C::prefix);
                error = ERR_PERM;
            } else if (destination == 0) {
                printf("%s_loadfile: not a kernel (maybe static binary?)\n", C::prefix);
                error = ERR_PERM;
            }
        } else {
            error = ERR_FTYPE;
        }
    }
    if (error == 0) {
        // Rounds a module up to the next page, 0x801234 to 0x802000. A kernel's address is already
        // aligned and does not change.
        destination = (destination + PAGE_SIZE - 1) & ~std::uint64_t{PAGE_SIZE - 1};
        file = elf_new_file(C::prefix, "loadfile", name,
                            ctx.kernel ? ELF_KERNEL_TYPE : ELF_MODULE_TYPE);
        if (file == nullptr) {
            error = ERR_PERM;
        }
    }
    if (error == 0) {
        if (ctx.kernel) {
            (void)setenv("kernelname", name, 1);
        }
        printf("%s ", name);
        // Address 0 is treated as a failed load even if the segments were read.
        if (!load_image(ctx, destination, file) || file->size == 0 || file->address == 0) {
            error = ERR_IO;
        } else {
            // h points into first_page, so this has to come before the buffer is freed.
            add_file_meta(file, MD_ELF_HEADER, C::header_size, h);
        }
    }
    free(ctx.first_page);
    close(ctx.fd);
    if (error != 0) {
        discard_loaded_file(file);
        return error;
    }
    *result = file;
    return 0;
}

} // namespace

int elf32_loadfile(const char *name, std::uint64_t destination, loaded_file **result) {
    return elf_loadfile<elf32_class>(name, destination, result);
}

int elf64_loadfile(const char *name, std::uint64_t destination, loaded_file **result) {
    return elf_loadfile<elf64_class>(name, destination, result);
}

} // namespace ldr
