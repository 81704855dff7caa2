// The file formats a file is offered to, in this order.
#include "sys/boot/common/elf_load.h"
#include "sys/boot/common/modules.h"

namespace ldr {

namespace {

constinit const image_format elf32_format = {elf32_loadfile, elf32_exec};
constinit const image_format elf32_obj_format = {elf32_obj_loadfile, elf_obj_exec};
constinit const image_format elf64_format = {elf64_loadfile, elf64_exec};
constinit const image_format elf64_obj_format = {elf64_obj_loadfile, elf_obj_exec};

} // namespace

constinit const image_format *const image_formats[] = {&elf32_format, &elf32_obj_format,
                                                       &elf64_format, &elf64_obj_format};
constinit const std::size_t image_format_count = sizeof image_formats / sizeof image_formats[0];

} // namespace ldr
