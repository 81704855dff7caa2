// The watch runs on its own thread and acts only while the loader is outside every door and has
// made no visit for a while, so it never meets the machine's state half changed.
#include "sim/watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim/config.h"
#include "sim/key_stream.h"
#include "sim/output.h"
#include "sim/sim.h"
#include "sim/terminal.h"
#include "sim/video.h"

namespace sim {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(100);
// At the terminal a person expects Ctrl-] to work at once.
constexpr auto TERMINAL_QUIET = std::chrono::milliseconds(200);

std::atomic<std::uint64_t> visits;
std::atomic<int> inside;

[[noreturn]] void stop(int status) {
    video_finish();
    output_flush();
    terminal_restore();
    std::fflush(nullptr);
    // The loader's thread still runs: no destructors under its feet.
    std::_Exit(status);
}

void watch(bool terminal, std::chrono::duration<double> scripted_quiet) {
    std::uint64_t seen = visits.load();
    auto quiet_since = clock_type::now();
    for (;;) {
        std::this_thread::sleep_for(LOOK_INTERVAL);
        auto now = clock_type::now();
        std::uint64_t v = visits.load();
        if (v != seen || inside.load() != 0) {
            seen = v;
            quiet_since = now;
            continue;
        }
        if (terminal) {
            if (now - quiet_since >= TERMINAL_QUIET && terminal_quit_typed())
                stop(0);
        } else if (now - quiet_since >= scripted_quiet) {
            output_flush();
            std::fprintf(stderr,
                         "sim: the loader has touched no device for %.0f s (--idle-limit); "
                         "ending the run\n",
                         config().idle_limit_seconds);
            stop(EXIT_IDLE);
        }
    }
}

} // namespace

void watchdog_start() {
    std::thread(watch, key_stream_from_terminal(),
                std::chrono::duration<double>(config().idle_limit_seconds))
        .detach();
}

bool inside_door() {
    return inside.load() != 0;
}

door_visit::door_visit() {
    inside++;
    visits++;
}

door_visit::~door_visit() {
    inside--;
}

} // namespace sim
