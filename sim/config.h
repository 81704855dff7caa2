// The machine as the command line describes it; the devices read it when the machine starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/cdrom.h"
#include "sim/disk.h"
#include "sim/memory_map.h"
#include "sim/pxe_firmware.h"

namespace sim {

struct pci_device_spec {
    std::uint32_t class_code; // class, subclass, interface
    std::uint16_t vendor;
    std::uint16_t device_id;
};

// A Plug and Play device, an ISA card or a PnP BIOS node: its compressed identifier, the ANSI
// name and the compatible identifier of its resource data.
struct pnp_device_spec {
    std::uint8_t identifier[4] = {};
    std::string name;
    bool has_compatible = false;
    std::uint8_t compatible[4] = {};
};

struct machine_config {
    std::uint64_t memory_bytes = 128 << 20;
    // The earlier stage's argument block.
    std::uint32_t howto = 0;
    std::uint32_t bootdev = 0;
    std::uint32_t kind = 0;
    std::uint64_t pool_guid = 0;                // words 3 (low half) and 4 (high half)
    std::optional<std::uint8_t> bootinfo_drive; // a bootinfo record is passed when set
    // Set by --howto, and by --bootdev, --kind or --cdrom: otherwise the first hard disk with
    // a boot partition hands over its disk stage's words (disk_stage_start).
    bool howto_given = false;
    bool boot_device_given = false;
    // Consoles and keyboard. An empty output name is standard output; capture keeps both
    // streams in memory (unit tests).
    std::optional<std::string> input;
    // No --input was given: standard input, not being a terminal, is the script.
    bool input_is_piped = false;
    std::string video_out;
    std::string serial_out;
    bool capture = false;
    double idle_limit_seconds = 60;
    bool endless_enter = false; // past the script, Enter whenever the loader waits for a key
    std::uint32_t serial_speed = 9600;
    // Firmware and processor.
    std::vector<e820_entry> e820; // empty: the default map for the memory size
    bool e820_enabled = true;
    bool e820_20_bytes = false;
    bool long_mode = true;
    bool cpuid = true;                // the flags register's identification bit toggles
    std::string cpu_vendor;           // empty: the host processor's
    std::string handoff_json;         // where exec also writes the decoded handoff as JSON
    std::string handoff_dump;         // where exec also writes the memory the decoder read
    std::vector<std::string> smbios;  // --smbios, in order
    std::string firmware_image;       // the BIOS area from a file
    std::string_view firmware_area;   // or from memory (a fuzzing harness's input)
    std::vector<pci_device_spec> pci; // empty: QEMU's default PC
    std::optional<pnp_device_spec> isa_pnp_card;
    // The PnP BIOS: its nodes (none: the node functions are not supported, as on SeaBIOS), the
    // ISA configuration call (0 not supported, -1 no ISA bus, else the read port it names),
    // and the error of the node after the listed ones (0: the last listed node is the last).
    std::vector<pnp_device_spec> pnp_bios_nodes;
    int pnp_bios_isa_port = 0;
    std::uint16_t pnp_bios_node_error = 0;
    std::string ebda_image; // the first 1 KB of the EBDA from a file
    bool trace_firmware = false;
    bool charge_firmware = false; // tally what the calls would cost on SeaBIOS
    bool firmware_stats = false;  // print the tally at the end of the run
    // Drives, in command-line order (hard disks and floppies mixed).
    std::vector<disk_spec> disks;
    std::optional<cdrom_spec> cdrom;
    bool disk_stats = false;
    pxe_spec pxe;
};

machine_config &config();

} // namespace sim
