// The handoff to the kernel: the environment image and the module-information stream laid out
// behind the loaded files, and for an i386 kernel the boot-device word and bootinfo, prepared
// by the exec operations just before the kernel is entered.
#pragma once

#include <cstdint>

namespace ldr {

// What an i386 kernel is entered with, besides its entry address.
struct bootinfo32_words {
    std::uint32_t howto; // with HOWTO_BOOTINFO
    std::uint32_t bootdev;
    std::uint32_t bootinfo; // physical address
    std::uint32_t modulep;
    std::uint32_t kernend;
};

// What an amd64 kernel is entered with.
struct bootinfo64_words {
    std::uint32_t modulep;
    std::uint64_t kernend;
};

// Prepare the handoff for the kernel (the first loaded file) with its argument text (null for
// none): 0, or ERR_INVAL (no usable root device, no long mode) or ERR_FBIG (no room below the
// loader's heap) after printing why. Panics when no kernel file is loaded.
[[nodiscard]] int bootinfo32_load(const char *args, bootinfo32_words &out);
[[nodiscard]] int bootinfo64_load(const char *args, bootinfo64_words &out);

// Whether the processor can run an amd64 kernel: CPUID, one of the three vendors that build
// long mode as the kernel expects, and the long-mode feature bit.
[[nodiscard]] bool long_mode_supported();

} // namespace ldr
