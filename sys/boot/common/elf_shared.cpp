// What the ELF executable and object loaders share: the registry record of a new file, the
// check that a kernel is there for a module, the module metadata records, and the relocation
// of single words.
#include "lib/libstand/stand.h"
#include "sys/boot/common/elf_load.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

// Supplies the steps that the ELF loaders share, from the kernel check to the patching of words.
// The kernel check looks only at the head of loaded_files, so a kernel must stand there before a
// module is accepted. Metadata is fetched from loaded memory through this copy helper, which
// treats a short count as failure. Relocation works instead on the caller's own buffer, which may
// hold just part of the image.
bool elf_copy_out(std::uint32_t source, void *buffer, std::size_t length) {
    return platform_ops.copyout(source, buffer, length) == static_cast<ssize_t>(length);
}

int elf_module_allowed(const char *prefix, const char *loader) {
    if (loaded_files == nullptr) {
        printf("%s_%s: can't load module before kernel\n", prefix, loader);
        return ERR_PERM;
    }
    if (strcmp(loaded_files->type, ELF_KERNEL_TYPE) != 0) {
        printf("%s_%s: can't load module with kernel type '%s'\n", prefix, loader,
               loaded_files->type);
        return ERR_PERM;
    }
    return 0;
}

loaded_file *elf_new_file(const char *prefix, const char *loader, const char *name,
                          const char *type) {
    loaded_file *file = new_loaded_file();
    if (file != nullptr) {
        file->name = strdup(name);
        file->type = strdup(type);
    }
    // A failed strdup leaves the record half filled, so it is discarded whole and the caller sees
    // only null.
    if (file == nullptr || file->name == nullptr || file->type == nullptr) {
        printf("%s_%s: cannot allocate module info\n", prefix, loader);
        discard_loaded_file(file);
        return nullptr;
    }
    return file;
}

bool elf_add_metadata(loaded_file *file, std::uint32_t kind, const char *name, std::uint32_t data) {
    if (kind == KIND_DEPENDENCY) {
        std::size_t length = strlen(name) + 1;
        std::uint8_t depends[VERSION_RANGE_SIZE + 256];
        // The terminating NUL counts, so 255 characters is the longest name that fits behind the
        // version range.
        if (length > sizeof depends - VERSION_RANGE_SIZE ||
            !elf_copy_out(data, depends, VERSION_RANGE_SIZE)) {
            return false;
        }
        memcpy(depends + VERSION_RANGE_SIZE, name, length);
        add_file_meta(file, MD_DEPENDS, VERSION_RANGE_SIZE + length, depends);
        return true;
    }
    // Every kind but KIND_DEPENDENCY lands here, with data the address of a little-endian version:
    // bytes 02 00 00 00 register version 2.
    std::uint8_t version[4];
    if (!elf_copy_out(data, version, sizeof version)) {
        return false;
    }
    (void)add_module(file, name, static_cast<std::int32_t>(le32dec(version)), nullptr);
    return true;
}

template <typename C>
int elf_relocate(elf_symbol_resolver resolve, void *context, const std::uint8_t *entry, int kind,
                 std::uint64_t base, std::uint32_t address, std::uint8_t *buffer,
                 std::size_t length) {
    if (kind != ELF_REL && kind != ELF_RELA) {
        return ERR_INVAL;
    }
    std::uint64_t r_offset = C::read_word(entry);
    std::uint64_t info = C::read_word(entry + C::word);
    // The buffer's first byte stands for address: base 0x200000, r_offset 0x1010 and address
    // 0x201000 give offset 0x10.
    auto at = static_cast<std::uint32_t>(base + r_offset - address);
    // The first test keeps the unsigned subtraction from wrapping. An entry whose word is not
    // wholly inside the buffer is skipped and counts as success.
    if (length < C::word || at > length - C::word) {
        return 0;
    }
    std::uint8_t *target = buffer + at;
    // REL keeps its addend in the word being patched, so it is read before the write, and applying
    // an entry twice would add the base twice.
    std::uint64_t addend =
        kind == ELF_REL ? C::read_word(target) : C::read_word(entry + 2 * C::word);
    switch (C::rel_type(info)) {
    case R_RELATIVE:
        C::write_word(target, base + addend);
        return 0;
    case R_RELATIVE_ABSOLUTE: {
        std::uint32_t symbol = resolve(context, C::rel_symbol(info));
        // Zero from the resolver means not found; the word stays unpatched.
        if (symbol == 0) {
            return ERR_SRCH;
        }
        C::write_word(target, symbol + addend);
        return 0;
    }
    default:
        printf("\nunhandled relocation type %u\n", C::rel_type(info));
        return ERR_FTYPE;
    }
}

template int elf_relocate<elf32_class>(elf_symbol_resolver, void *, const std::uint8_t *, int,
                                       std::uint64_t, std::uint32_t, std::uint8_t *, std::size_t);
template int elf_relocate<elf64_class>(elf_symbol_resolver, void *, const std::uint8_t *, int,
                                       std::uint64_t, std::uint32_t, std::uint8_t *, std::size_t);

} // namespace ldr
