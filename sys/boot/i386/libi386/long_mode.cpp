// The long-mode check of an amd64 kernel's entry: the processor must have CPUID, come from one
// of the three vendors whose long mode the trampoline is written for, and report long mode.
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/bootinfo.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

constexpr std::uint32_t EXTENDED_FUNCTIONS = 0x80000000;
constexpr std::uint32_t EXTENDED_FEATURES = 0x80000001;
constexpr std::uint32_t LONG_MODE = 1u << 29; // edx of the extended features

constexpr const char *LONG_MODE_VENDORS[] = {"GenuineIntel", "AuthenticAMD", "CentaurHauls"};

} // namespace

bool long_mode_supported() {
    if (!cpu_id_flag_toggles())
        return false;
    std::uint32_t regs[4];
    cpuid(0, regs);
    // The vendor string is ebx, edx, ecx.
    char vendor[13];
    memcpy(vendor, &regs[1], 4);
    memcpy(vendor + 4, &regs[3], 4);
    memcpy(vendor + 8, &regs[2], 4);
    vendor[12] = '\0';
    bool known = false;
    for (const char *v : LONG_MODE_VENDORS)
        known = known || strcmp(vendor, v) == 0;
    if (!known)
        return false;
    cpuid(EXTENDED_FUNCTIONS, regs);
    if (regs[0] <= EXTENDED_FUNCTIONS)
        return false;
    cpuid(EXTENDED_FEATURES, regs);
    return (regs[3] & LONG_MODE) != 0;
}

} // namespace ldr
