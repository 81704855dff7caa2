// The ELF loaders' entries in the format table (executables and relocatable objects), and the
// relocation of single words that the executable and object loaders share.
#pragma once

#include <cstddef>
#include <cstdint>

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
