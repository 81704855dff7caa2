// The BIOS view of memory: the E820 address map, the base and extended sizes derived from it,
// and the memory services that report them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/memory.h"
#include "sys/boot/i386/libi386/doors.h"

namespace sim {

struct e820_entry {
    std::uint64_t base;
    std::uint64_t length;
    std::uint32_t type;
    std::uint32_t attributes;
    bool has_attributes; // returned in the 24-byte form when the caller's buffer allows
};

inline constexpr std::uint32_t E820_USABLE = 1;
inline constexpr std::uint32_t E820_RESERVED = 2;

// The map SeaBIOS reports on QEMU's default PC with `memory` bytes of RAM.
std::vector<e820_entry> default_e820_map(std::uint64_t memory);

// Parses "base:length:type[:attributes]" entries separated by commas or line ends ('#' starts
// a comment). Returns false with a message in `error`.
[[nodiscard]] bool parse_e820_list(std::string_view text, std::vector<e820_entry> &map,
                                   std::string &error);

// Settles the map of the configured machine; returns its memory below 4 GB (the simulated
// memory must back it).
std::vector<memory_range> memory_map_start();

// Conventional memory at 0 and memory from 1 MB, as the BIOS reports them.
std::uint32_t base_memory_bytes();
std::uint32_t extended_memory_bytes();

// BIOS services.
void int12_base_memory(ldr::bios_call_regs &regs);
void int15_e820(ldr::bios_call_regs &regs);
void int15_e801(ldr::bios_call_regs &regs);
void int15_88(ldr::bios_call_regs &regs);

} // namespace sim
