// Starting the machine: configuration, memory, devices, and the earlier stage's arguments.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/bios_data_area.h"
#include "sim/cdrom.h"
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/disk.h"
#include "sim/firmware_costs.h"
#include "sim/firmware_tables.h"
#include "sim/input_file.h"
#include "sim/key_stream.h"
#include "sim/memory.h"
#include "sim/memory_map.h"
#include "sim/options.h"
#include "sim/output.h"
#include "sim/pnp_bios.h"
#include "sim/pxe_firmware.h"
#include "sim/services.h"
#include "sim/sim.h"
#include "sim/uart.h"
#include "sim/video.h"
#include "sim/watchdog.h"

namespace sim {

namespace {

// Builds the simulated machine from one shared configuration, filled either from the command line
// or from a caller's option list and memory disks. Both ways reset the configuration, parse the
// options and then run the same start sequence: memory, clock, devices, and last the arguments the
// loader finds in memory. Once a machine is started, the remaining functions give access to its
// arguments, output and keys.
constexpr std::uint32_t BOOTINFO_SIZE = 136;
bool started;

// Each device readies itself from the configuration, in this order, once memory exists; false
// with a message in `error` when it cannot.
using device_start = bool (*)(std::string &error);
constexpr device_start devices[] = {
    bios_data_area_start, pxe_start,      smbios_tables_start, acpi_tables_start,
    firmware_image_start, pnp_bios_start, disks_attach,        disk_stage_start,
    cdrom_attach,         output_start,   key_stream_start,    uart_start,
    firmware_tally_start, video_start,
};

void place_arguments() {
    const machine_config &c = config();
    // Stays 0 without a bootinfo drive, and goes out as the last word either way.
    std::uint32_t bootinfo_address = 0;
    if (c.bootinfo_drive) {
        bootinfo_address = BOOTINFO_ADDRESS;
        write32(BOOTINFO_ADDRESS, 1); // version
        write32(BOOTINFO_ADDRESS + 48, BOOTINFO_SIZE);
        write8(BOOTINFO_ADDRESS + 53, *c.bootinfo_drive);
    }
    // Word 3 is the PXENV+ address of a network start, else with word 4 the pool's identity.
    const std::uint32_t pxe = pxe_entry_structure();
    // Counted from 0, words 3 and 4 carry the low and high halves of the pool's identity:
    // 0x1122334455667788 gives 0x55667788, then 0x11223344.
    const std::uint32_t words[] = {c.howto,
                                   c.bootdev,
                                   c.kind,
                                   pxe != 0 ? pxe : static_cast<std::uint32_t>(c.pool_guid),
                                   pxe != 0 ? 0 : static_cast<std::uint32_t>(c.pool_guid >> 32),
                                   bootinfo_address};
    static_assert(std::size(words) == HANDOVER_WORDS);
    for (std::uint32_t i = 0; i < HANDOVER_WORDS; i++)
        write32(HANDOVER_ADDRESS + 4 * i, words[i]);
}

// Builds the configured machine; false with a message in `error`.
bool start_machine(std::string &error) {
    machine_config &c = config();
    bool terminal = !c.capture && !c.input && isatty(STDIN_FILENO);
    // Standard input that can hold a script is one; anything else (/dev/null) types nothing.
    if (!c.capture && !c.input && !terminal && is_script_source(STDIN_FILENO)) {
        // The key stream takes this name as standard input. The flag beside it selects the
        // idle-limit message that speaks of standard input ending.
        c.input = "-";
        c.input_is_piped = true;
    }
    std::vector<memory_range> memory = memory_map_start();
    if (base_memory_bytes() < IMAGE_END) {
        error = "--e820: the map gives " + std::to_string(base_memory_bytes() >> 10) +
                " KB of memory at address 0, where the loader's image needs " +
                std::to_string(IMAGE_END >> 10) + " KB";
        return false;
    }
    // Below the machine's size all is memory whatever the map says: the firmware area and the
    // video memory lie there.
    memory.push_back({0, c.memory_bytes});
    memory_create(memory);
    if (phys(0, c.memory_bytes) == nullptr) {
        error = "cannot reserve " + std::to_string(c.memory_bytes >> 20) +
                " MB of simulated memory in one piece";
        return false;
    }
    started = true;
    // The argument is false only when a person types at a terminal; scripted, captured and keyless
    // runs all pass true.
    clock_start(!terminal);
    forget_far_entries();
    // Stops at the first device that fails, leaving its message in the error for the caller to
    // print.
    for (device_start start : devices)
        if (!start(error))
            return false;
    place_arguments();
    return true;
}

} // namespace

// Built on first use and returned by reference, so assigning a fresh machine_config to the result
// resets the settings for everyone.
machine_config &config() {
    static machine_config c;
    return c;
}

// Returns -1 when the machine is ready to run; any other value is the exit status to end with, 0
// after printing the help.
int start_from_command_line(int argc, char **argv) {
    const char *program = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    config() = machine_config{};
    bool help;
    std::string error;
    if (!parse_options(argc - 1, argv + 1, help, error)) {
        std::fprintf(stderr, "%s: %s\nusage: %s [option ...]; %s --help lists the options\n",
                     program, error.c_str(), program, program);
        return EXIT_USAGE;
    }
    if (help) {
        print_help(program);
        return 0;
    }
    if (!start_machine(error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return EXIT_USAGE;
    }
    watchdog_start();
    return -1;
}

int start(std::initializer_list<const char *> options, std::initializer_list<memory_disk> disks,
          std::string_view firmware_area) {
    config() = machine_config{};
    // Set before the start sequence, which then neither looks for a terminal nor takes standard
    // input as a script.
    config().capture = true;
    config().firmware_area = firmware_area;
    std::vector<const char *> argv(options);
    bool help;
    std::string error;
    // The result is looked at only after the memory disks are added, and a failed parse then skips
    // the start.
    bool parsed = parse_options(static_cast<int>(argv.size()), argv.data(), help, error);
    for (const memory_disk &d : disks) {
        disk_spec spec;
        spec.path = "(memory)";
        spec.in_memory = true;
        spec.memory_bytes = d.bytes;
        spec.memory_disk_bytes = d.disk_bytes;
        // Appended after parsing, so memory disks follow any disks the options named.
        config().disks.push_back(spec);
    }
    if (!parsed || !start_machine(error)) {
        std::fprintf(stderr, "sim: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    return 0;
}

// Builds a machine with no options if none was started yet, and ends the run if that fails.
void ensure_started() {
    if (!started && start({}) != 0)
        end_run(EXIT_USAGE);
}

ldr::handover_args *handover_block() {
    return static_cast<ldr::handover_args *>(ldr::ptr_of_phys(HANDOVER_ADDRESS));
}

std::string captured_output() {
    // Flushed first so that output still held back is part of the result.
    output_flush();
    return output_captured();
}

void type_keys(std::string_view script) {
    ensure_started();
    std::vector<key_event> events;
    std::string error;
    // The whole script is parsed before any key joins the stream, so a bad line adds nothing. The
    // text "ls" with a line end becomes three events: l, s and Enter.
    if (!parse_key_script(script, events, error)) {
        std::fprintf(stderr, "sim: %s\n", error.c_str());
        end_run(EXIT_USAGE);
    }
    key_stream_append(events);
}

} // namespace sim
