// For tests that look at what the loader prints: the simulated PC with the video console
// active, its screen kept in memory (or shown on standard error, where death tests read it).
#pragma once

#include <string>

#include "sim/sim.h"
#include "sys/boot/i386/libi386/console_drivers.h"

namespace console_capture {

// Starts the machine with only the video console active, as start-up leaves a plain PC.
inline void start(bool screen_on_stderr = false) {
    if (screen_on_stderr)
        (void)sim::start({"--video-out", "/dev/stderr"});
    else
        (void)sim::start({});
    ldr::vidconsole.flags = ldr::CONSOLE_PRESENT_INPUT | ldr::CONSOLE_PRESENT_OUTPUT |
                            ldr::CONSOLE_ACTIVE_INPUT | ldr::CONSOLE_ACTIVE_OUTPUT;
    ldr::vidconsole.init(1);
}

// For a death test's statement: its panic shows on standard error, and a key waits for the
// panic's "press a key", so the run ends as a panic does (nothing else may write there).
inline void screen_on_stderr() {
    start(true);
    sim::type_keys("x");
}

// What the screen showed while body ran, one "\n" per line end.
template <typename F>
std::string output_of(F body) {
    std::string before = sim::captured_output();
    body();
    return sim::captured_output().substr(before.size());
}

} // namespace console_capture
