// The ELF loaders' entries in the format table (executables and relocatable objects), and what
// the executable and object loaders share: the header check, the registry record, the module
// metadata records and the relocation of single words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "sys/boot/common/elf_class.h"
#include "sys/boot/common/modules.h"

namespace ldr {

int elf32_loadfile(const char *name, std::uint64_t destination, loaded_file **result);
int elf64_loadfile(const char *name, std::uint64_t destination, loaded_file **result);
int elf32_obj_loadfile(const char *name, std::uint64_t destination, loaded_file **result);
int elf64_obj_loadfile(const char *name, std::uint64_t destination, loaded_file **result);

// Starting a kernel: the platform's i386 and amd64 entries; an object module cannot be started
// (ERR_FTYPE).
int elf32_exec(loaded_file *kernel);
int elf64_exec(loaded_file *kernel);
int elf_obj_exec(loaded_file *kernel);

// Module metadata record kinds the loaders read.
inline constexpr std::uint32_t KIND_DEPENDENCY = 1;
inline constexpr std::uint32_t KIND_VERSION = 3;

// Whether `h` begins an ELF file of class C that the loaders read: little-endian, version 1,
// the class's machine.
template <typename C>
bool elf_header_usable(const std::uint8_t *h) {
    for (int i = 0; i < 4; i++) {
        if (h[i] != ELF_MAGIC[i]) {
            return false;
        }
    }
    return h[4] == C::ident_class && h[5] == 1 && h[6] == 1 && le32dec(h + E_VERSION) == 1 &&
           le16dec(h + E_MACHINE) == C::machine;
}

// Copies `length` bytes out of kernel memory; false unless all came.
[[nodiscard]] bool elf_copy_out(std::uint32_t source, void *buffer, std::size_t length);

// 0 when a module may be loaded (an ELF kernel is loaded), else ERR_PERM after the message of
// loader `prefix`_`loader` ("elf32", "obj_loadfile").
[[nodiscard]] int elf_module_allowed(const char *prefix, const char *loader);

// A new, unregistered record for file `name` of loader type `type`; null after the loader's
// message when memory runs out.
[[nodiscard]] loaded_file *elf_new_file(const char *prefix, const char *loader, const char *name,
                                        const char *type);

// Records a metadata record of kind KIND_DEPENDENCY or KIND_VERSION for module `name`, whose
// data (a version range, a version) lies at kernel address `data`; false when it cannot be read.
[[nodiscard]] bool elf_add_metadata(loaded_file *file, std::uint32_t kind, const char *name,
                                    std::uint32_t data);

// The kernel address of a symbol by index, or 0 when it cannot be resolved.
using elf_symbol_resolver = std::uint32_t (*)(void *context, std::uint32_t symbol);

// Applies one REL or RELA entry (ELF_REL, ELF_RELA) of class C to `buffer`, which was copied
// from kernel address `address`, if the word it names lies inside the buffer. 0, ERR_INVAL for
// an unknown kind, ERR_SRCH when the symbol cannot be resolved, ERR_FTYPE for another type.
template <typename C>
[[nodiscard]] int elf_relocate(elf_symbol_resolver resolve, void *context,
                               const std::uint8_t *entry, int kind, std::uint64_t base,
                               std::uint32_t address, std::uint8_t *buffer, std::size_t length);

} // namespace ldr
