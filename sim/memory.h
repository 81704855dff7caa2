// Simulated physical memory: host mappings of the machine's memory, the loader's pretend image in
// low memory and the checks every firmware buffer passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/memory_layout.h"

namespace sim {

// Where things lie in low memory, around the bare PC's layout: the earlier stage's argument
// block below the loader, and the loader's pretend image from LOADER_BASE laid out as the bare
// one, its code and data, then the low-memory area (firmware buffers) and the stack.
inline constexpr std::uint32_t HANDOVER_ADDRESS = 0x9000;
inline constexpr std::uint32_t LOW_MEMORY_BASE = 0x20000;
inline constexpr std::uint32_t IMAGE_END = LOW_MEMORY_BASE + LOW_MEMORY_SIZE + LOADER_STACK_SIZE;
static_assert(IMAGE_END <= LOADER_LIMIT);
inline constexpr std::uint32_t ONE_MB = 0x100000;
// The amd64 trampoline of the pretend image: its entry, which the exec service knows, and the
// data it would switch to long mode with.
inline constexpr std::uint32_t TRAMPOLINE_CODE = 0xB000;
inline constexpr std::uint32_t TRAMPOLINE_DATA = 0xC000;
static_assert(TRAMPOLINE_DATA % alignof(ldr::amd64_trampoline_data) == 0);
static_assert(TRAMPOLINE_DATA + sizeof(ldr::amd64_trampoline_data) <= LOW_MEMORY_BASE);

// Physical addresses from `base` up to, not including, `end`.
struct memory_range {
    std::uint64_t base;
    std::uint64_t end;
};

// Backs the ranges below 4 GB with zeroed simulated memory, one host mapping for each run of
// ranges that touch (any earlier memory is dropped); addresses between runs are no memory, and
// so is the end of a run too large for the host.
void memory_create(std::vector<memory_range> ranges);

// Host pointer to `length` bytes at physical `address`, or nullptr when they are not all in
// one run of simulated memory.
[[nodiscard]] std::uint8_t *phys(std::uint64_t address, std::uint64_t length = 1);

// Host pointer to a buffer the firmware reads or writes, given as real-mode segment:offset.
// A buffer outside the loader's low memory (below the top of base memory) is a loader bug: it
// is reported with `service` naming the call, and the run ends.
std::uint8_t *firmware_buffer(std::uint32_t segment, std::uint32_t offset, std::uint32_t length,
                              const char *service);

// Little-endian access to simulated memory; addresses outside it read 0 and ignore writes.
std::uint8_t read8(std::uint32_t address);
std::uint16_t read16(std::uint32_t address);
std::uint32_t read32(std::uint32_t address);
void write8(std::uint32_t address, std::uint8_t value);
void write16(std::uint32_t address, std::uint16_t value);
void write32(std::uint32_t address, std::uint32_t value);

} // namespace sim
