// The processor: a 64-bit capable PC processor, or one without long mode (--no-long-mode).
#include <cstring>

#include "sim/config.h"
#include "sim/sim.h"

namespace {

constexpr std::uint32_t LONG_MODE = 1u << 29; // extended function 0x80000001, edx
constexpr std::uint32_t NO_EXECUTE = 1u << 20;
constexpr std::uint32_t SYSCALL = 1u << 11;

// Twelve bytes of text as CPUID returns them, four per register in the order given.
void text_words(const char *text, std::uint32_t *a, std::uint32_t *b, std::uint32_t *c) {
    std::memcpy(a, text, 4);
    std::memcpy(b, text + 4, 4);
    std::memcpy(c, text + 8, 4);
}

} // namespace

namespace ldr {

bool cpu_id_flag_toggles() {
    return true;
}

void cpuid(std::uint32_t function, std::uint32_t out[4]) {
    sim::ensure_started();
    static constexpr char BRAND[48] = "Brantix simulated x86-64 processor";
    out[0] = out[1] = out[2] = out[3] = 0;
    switch (function) {
    case 0:
        out[0] = 1;
        text_words("GenuineIntel", &out[1], &out[3], &out[2]);
        break;
    case 1:
        out[0] = 0x000306A9; // family 6
        out[1] = 0x00000800; // CLFLUSH line size 64
        out[2] = 0x80002201; // SSE3, SSSE3, CX16, hypervisor
        out[3] =
            0x078BFBFF; // FPU, PSE, TSC, MSR, PAE, CX8, APIC, SEP, PGE, CMOV, PAT, MMX, SSE, SSE2
        break;
    case 0x80000000:
        out[0] = 0x80000004;
        break;
    case 0x80000001:
        out[3] = NO_EXECUTE | SYSCALL | (sim::config().long_mode ? LONG_MODE : 0);
        out[2] = 0x00000001; // LAHF in long mode
        break;
    case 0x80000002:
    case 0x80000003:
    case 0x80000004: {
        const char *part = BRAND + (function - 0x80000002) * 16;
        std::memcpy(out, part, 16);
        break;
    }
    }
}

} // namespace ldr
