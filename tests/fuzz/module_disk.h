// The disk of the kernel and module targets: the fuzz carrier with the ELF fixtures in place, an
// i386 kernel and foo.ko in /boot/kernel (the default module path), and the modules of the
// fixture's hints with their linker.hints in /boot/hinted; an input then replaces one file.
#pragma once

#include <string_view>

namespace fuzz {

// The disk with `input` as the file at `path` (/boot/input.ko, empty otherwise, or one of the
// files above).
std::string_view module_disk(const char *path, std::string_view input);

} // namespace fuzz
