// The simulated PC behind the doors of the hosted target: how a run starts and ends, and what
// tests and the other simulated devices reach of it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

// Exit statuses of a run, besides the codes the loader passes to the monitor's exit service
// (reboot 0, panic 1) and the kernel entry (0).
inline constexpr int EXIT_USAGE = 2;             // bad command line, a file that cannot be opened
inline constexpr int EXIT_IDLE = 3;              // scripted keys used up, keyboard polled too long
inline constexpr int EXIT_FIRMWARE_MISUSE = 4;   // the loader handed the BIOS an impossible buffer
inline constexpr int EXIT_MALFORMED_HANDOFF = 5; // the kernel would find a malformed handoff

// Starts the machine from a command line (argv[0] is the program name). Returns -1 when the
// loader is to be run, else the status the program ends with (--help, a bad option).
int start_from_command_line(int argc, char **argv);

// A hard disk held in host memory: `bytes` first, zeros after them up to `disk_bytes`. The
// bytes are read where they are, so they must outlive the run.
struct memory_disk {
    std::string_view bytes;
    std::uint64_t disk_bytes;
};

// Starts the machine for a unit test or a fuzzing harness from options (without program name),
// with `disks` attached after those the options name. Output of both consoles is captured in
// memory unless --video-out or --serial-out say otherwise. Returns 0, or EXIT_USAGE with the
// message on stderr. `firmware_area`, when not empty, is the BIOS area from 0xE0000 (zeros after
// it, cut at 128 KB), as --firmware-image gives it from a file; it too must outlive the run.
// A door used before any start starts the defaults. Starting again makes a fresh machine.
int start(std::initializer_list<const char *> options,
          std::initializer_list<memory_disk> disks = {}, std::string_view firmware_area = {});
void ensure_started();

// The argument block of the earlier boot stage, placed in simulated memory.
ldr::handover_args *handover_block();

// What the captured consoles showed so far (transcript form), for unit tests.
std::string captured_output();

// The register blocks the firmware received, in call order, while `keep` is set (tests).
struct firmware_log {
    bool keep = false;
    std::vector<ldr::bios_call_regs> received;
};
firmware_log &firmware_calls();

// Types keys after those already scripted, in the --input format.
void type_keys(std::string_view script);

// Ends the run: flushes the consoles, restores the terminal, exits with `status`.
[[noreturn]] void end_run(int status);

// A harness that runs the loader many times in one process ends each run here instead of in
// exit: end_run calls `hook`, which must not return (it jumps back into the harness). Null
// restores the exit.
void on_run_end(void (*hook)(int status));

// Reports a firmware call the loader got wrong (on stderr, loudly) and ends the run with
// EXIT_FIRMWARE_MISUSE.
[[noreturn]] void firmware_misuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace sim
