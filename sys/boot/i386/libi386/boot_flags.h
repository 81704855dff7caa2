// The boot flags of the earlier stage and the environment variables that stand for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

inline constexpr std::uint32_t BOOT_ASKNAME = 0x1;
inline constexpr std::uint32_t BOOT_SINGLE = 0x2;
inline constexpr std::uint32_t BOOT_DFLTROOT = 0x20;
inline constexpr std::uint32_t BOOT_DDB = 0x40;
inline constexpr std::uint32_t BOOT_VERBOSE = 0x800;
inline constexpr std::uint32_t BOOT_SERIAL = 0x1000;
inline constexpr std::uint32_t BOOT_CDROM = 0x2000;
inline constexpr std::uint32_t BOOT_GDB = 0x8000;
inline constexpr std::uint32_t BOOT_MUTE = 0x10000;
inline constexpr std::uint32_t BOOT_PAUSE = 0x100000;
inline constexpr std::uint32_t BOOT_MULTICONS = 0x20000000;

struct boot_flag_variable {
    const char *name;
    std::uint32_t bit;
};

// Every boot flag with its variable, in the order the variables are set.
extern const boot_flag_variable boot_flag_variables[];
extern const std::size_t boot_flag_variable_count;

// Sets the variable of every flag that is set to "YES".
void boot_flags_to_variables(std::uint32_t flags);

// The kernel's boot flags: the letters of option groups in `args` (null for none), the
// boot-flag variables that are set, and the consoles "console" names.
[[nodiscard]] std::uint32_t boot_flags_from_args(const char *args);

} // namespace ldr
