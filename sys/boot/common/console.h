// The console layer: every character of output and input goes through one table of console
// drivers, several of which may be active at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

inline constexpr std::uint32_t CONSOLE_PRESENT_INPUT = 0x1;
inline constexpr std::uint32_t CONSOLE_PRESENT_OUTPUT = 0x2;
inline constexpr std::uint32_t CONSOLE_ACTIVE_INPUT = 0x4;
inline constexpr std::uint32_t CONSOLE_ACTIVE_OUTPUT = 0x8;

struct console_driver {
    const char *name;
    const char *description; // shown in the "Consoles: " line
    std::uint32_t flags;
    void (*probe)(console_driver *console); // sets the present bits
    int (*init)(int argument);              // 0: only when not done yet; returns 0
    void (*out)(int c);
    int (*in)(); // the next key (keys.h), or -1 when none is waiting
    int (*ready)();
};

// The console table, in the order that probing, output and listings follow.
extern console_driver *const console_table[];
extern const std::size_t console_count;

// The probe of a console that is always there: sets both present bits.
void console_always_present(console_driver *console);

// Index of the console with exactly this name, or -1.
[[nodiscard]] int console_find(const char *name);

// Probes every console, activates those "console" names (or the default one), prints the
// "Consoles: " line and creates "console" with its set hook.
void console_probe_all();

} // namespace ldr
