// The processor: the host's own, as CPUID describes it, unless the command line gives another
// vendor string (--cpu-vendor), one without CPUID (--no-cpuid) or without long mode
// (--no-long-mode).
#include <cpuid.h>

#include <cstring>

#include "sim/config.h"
#include "sim/sim.h"

namespace {

constexpr std::uint32_t LONG_MODE = 1u << 29; // extended function 0x80000001, edx

} // namespace

namespace ldr {

bool cpu_id_flag_toggles() {
    sim::ensure_started();
    return sim::config().cpuid;
}

void cpuid(std::uint32_t function, std::uint32_t out[4]) {
    sim::ensure_started();
    __cpuid_count(function, 0, out[0], out[1], out[2], out[3]);
    const sim::machine_config &c = sim::config();
    if (function == 0 && !c.cpu_vendor.empty()) {
        // The vendor string is ebx, edx, ecx, four characters each.
        char text[12] = {};
        std::memcpy(text, c.cpu_vendor.data(), c.cpu_vendor.size() < 12 ? c.cpu_vendor.size() : 12);
        std::memcpy(&out[1], text, 4);
        std::memcpy(&out[3], text + 4, 4);
        std::memcpy(&out[2], text + 8, 4);
    }
    if (function == 0x80000001 && !c.long_mode)
        out[3] &= ~LONG_MODE;
}

} // namespace ldr
