// The boot-flag variables: one "YES" per flag the earlier stage set.
#include "sys/boot/i386/libi386/boot_flags.h"

#include "lib/libstand/environment.h"

namespace ldr {

constinit const boot_flag_variable boot_flag_variables[] = {
    {"boot_askname", BOOT_ASKNAME}, {"boot_cdrom", BOOT_CDROM},
    {"boot_ddb", BOOT_DDB},         {"boot_dfltroot", BOOT_DFLTROOT},
    {"boot_gdb", BOOT_GDB},         {"boot_multicons", BOOT_MULTICONS},
    {"boot_mute", BOOT_MUTE},       {"boot_pause", BOOT_PAUSE},
    {"boot_serial", BOOT_SERIAL},   {"boot_single", BOOT_SINGLE},
    {"boot_verbose", BOOT_VERBOSE},
};
constinit const std::size_t boot_flag_variable_count =
    sizeof(boot_flag_variables) / sizeof(boot_flag_variables[0]);

void boot_flags_to_variables(std::uint32_t flags) {
    for (const boot_flag_variable &v : boot_flag_variables)
        if (flags & v.bit)
            (void)setenv(v.name, "YES", 1);
}

} // namespace ldr
