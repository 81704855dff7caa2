// The boot monitor's exit service and the ways a run ends (exec is in exec.cpp).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sim/output.h"
#include "sim/sim.h"
#include "sim/terminal.h"
#include "sim/video.h"

namespace sim {

namespace {
void (*run_end_hook)(int status);
} // namespace

void on_run_end(void (*hook)(int status)) {
    run_end_hook = hook;
}

void end_run(int status) {
    if (run_end_hook != nullptr)
        run_end_hook(status);
    video_finish();
    output_flush();
    terminal_restore();
    std::fflush(nullptr);
    std::exit(status);
}

void firmware_misuse(const char *fmt, ...) {
    output_flush();
    std::fprintf(stderr, "sim: LOADER BUG: ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    end_run(EXIT_FIRMWARE_MISUSE);
}

} // namespace sim

namespace ldr {

void monitor_exit(int code) {
    sim::end_run(code);
}

} // namespace ldr
