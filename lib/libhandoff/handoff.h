// The handoff decoder: what a kernel receives from the loader, read from memory the way the
// kernel reads it and shown as text or JSON from one walk. It is freestanding (no C library, no
// allocation; a compiler may still call memcpy and memset, and a 32-bit build needs libgcc's
// 64-bit division), so that the simulated PC's exec service and a test kernel on a real machine
// print the same thing for the same handoff. Sources: lib/libhandoff/*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace handoff {

// Physical memory as the kernel sees it.
struct memory_reader {
    void *context;
    // Copies `length` bytes at physical `address` into `buffer`; false when any of them is not
    // memory.
    bool (*read)(void *context, std::uint64_t address, void *buffer, std::size_t length);
};

// Where the output goes, in pieces of any length.
struct text_writer {
    void *context;
    void (*write)(void *context, const char *text, std::size_t length);
};

enum class output_form { text, json };

// How the kernel was entered, as it finds itself on entry.
struct kernel_entry {
    bool amd64;
    // i386: the physical entry address; amd64: the 64-bit address the kernel started at.
    std::uint64_t entry;
    // i386: the eight words on the stack; amd64: the two (stream start, kernel end).
    std::uint32_t words[8];
    // amd64 only: the level-4 page table (control register 3) and the descriptor-table register.
    std::uint64_t level4_table;
    std::uint64_t gdt_base;
    std::uint16_t gdt_limit;
};

// Reads the whole handoff through `memory` and writes it to `out`. Returns the number of faults
// found, 0 for a well-formed handoff; each fault is shown where it was found. Reads nothing
// outside the records it follows and ends on any stream, however damaged.
int decode_handoff(const kernel_entry &entry, const memory_reader &memory, const text_writer &out,
                   output_form form);

} // namespace handoff
