// Simulated physical memory and the doors that map loader pointers into it.
#include "sim/memory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <limits>

#include "sim/memory_map.h"
#include "sim/sim.h"
#include "sys/boot/i386/libi386/doors.h"

namespace sim {

namespace {

constexpr std::uint64_t PAGE = 4096;
constexpr std::uint64_t FOUR_GB = 0x100000000;
// The memory from address 0 goes here in the host when it fits (up to about 256 MB with the
// sanitizer, whose shadow lies above), so that a loader address is the PC's (physical less the
// loader base) plus 0x10000000: a positive number of the same form. Anywhere else works too.
constexpr std::uintptr_t PREFERRED_HOST_ADDRESS = 0x10000000 - LOADER_BASE;

// One run of simulated memory and where it lies in the host.
struct memory_run {
    std::uint64_t base;
    std::uint64_t end;
    std::uint8_t *host;
};

std::vector<memory_run> runs;

// Inaccessible pages on either side of every run: a loader pointer that runs off simulated
// memory faults at once instead of reading whatever the host keeps next to it.
constexpr std::uint64_t GUARD_BYTES = 64 * 1024;

// `size` bytes of zeroed memory at host address `at` exactly, or anywhere when `at` is 0, between
// guards; null when the host has no room. Untouched pages cost nothing, so even gigabytes are
// cheap.
std::uint8_t *map_memory(std::uintptr_t at, std::uint64_t size) {
    if (size > std::numeric_limits<std::size_t>::max() - 2 * GUARD_BYTES ||
        (at != 0 && at < GUARD_BYTES))
        return nullptr;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (at != 0 ? MAP_FIXED_NOREPLACE : 0);
    auto mapped = static_cast<std::size_t>(size + 2 * GUARD_BYTES);
    void *p = mmap(at != 0 ? reinterpret_cast<void *>(at - GUARD_BYTES) : nullptr, mapped,
                   PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::uint8_t *host = static_cast<std::uint8_t *>(p) + GUARD_BYTES;
    if (mprotect(host, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE) != 0) {
        munmap(p, mapped);
        return nullptr;
    }
    // The loader's heap poisons what is no caller's; whatever an earlier machine's heap left
    // poisoned here must not outlive it.
    ASAN_UNPOISON_MEMORY_REGION(host, size);
    return host;
}

void memory_drop() {
    for (const memory_run &r : runs)
        if (r.host != nullptr)
            munmap(r.host - GUARD_BYTES, r.end - r.base + 2 * GUARD_BYTES);
    runs.clear();
}

} // namespace

void memory_create(std::vector<memory_range> ranges) {
    memory_drop();
    for (memory_range &r : ranges) {
        r.base &= ~(PAGE - 1);
        r.end = r.end < FOUR_GB ? (r.end + PAGE - 1) & ~(PAGE - 1) : FOUR_GB;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const memory_range &a, const memory_range &b) { return a.base < b.base; });
    for (const memory_range &r : ranges) {
        if (r.base >= r.end)
            continue;
        if (!runs.empty() && r.base <= runs.back().end) {
            runs.back().end = r.end > runs.back().end ? r.end : runs.back().end;
            continue;
        }
        runs.push_back({r.base, r.end, nullptr});
    }
    for (memory_run &r : runs) {
        std::uintptr_t at = r.base == 0 ? PREFERRED_HOST_ADDRESS : 0;
        std::uint64_t size = r.end - r.base;
        r.host = map_memory(at, size);
        if (r.host == nullptr && at != 0)
            r.host = map_memory(0, size);
        // A 32-bit host has no room for some maps' claims (RAM up to 4 GB): such a run is backed
        // as far as fits at its place, and the rest of it is no memory.
        while (r.host == nullptr && (size = (size / 2) & ~(PAGE - 1)) >= PAGE)
            r.host = map_memory(at, size);
        r.end = r.base + size;
    }
    std::erase_if(runs, [](const memory_run &r) { return r.host == nullptr; });
}

std::uint8_t *phys(std::uint64_t address, std::uint64_t length) {
    for (const memory_run &r : runs)
        if (address >= r.base && address <= r.end && length <= r.end - address)
            return r.host + (address - r.base);
    return nullptr;
}

std::uint8_t *firmware_buffer(std::uint32_t segment, std::uint32_t offset, std::uint32_t length,
                              const char *service) {
    std::uint32_t address = (segment & 0xFFFF) * 16 + (offset & 0xFFFF);
    std::uint32_t top = base_memory_bytes();
    if (address < LOADER_BASE || address > top || length > top - address)
        firmware_misuse("%s: buffer %04X:%04X (physical 0x%X, %u bytes) is not in the loader's "
                        "low memory (0x%X-0x%X); a pointer with no physical address, or one "
                        "above 1 MB?",
                        service, segment & 0xFFFF, offset & 0xFFFF, address, length, LOADER_BASE,
                        top);
    return phys(address, length);
}

std::uint8_t read8(std::uint32_t address) {
    const std::uint8_t *p = phys(address, 1);
    return p == nullptr ? 0 : p[0];
}

std::uint16_t read16(std::uint32_t address) {
    return static_cast<std::uint16_t>(read8(address) | read8(address + 1) << 8);
}

std::uint32_t read32(std::uint32_t address) {
    return read16(address) | static_cast<std::uint32_t>(read16(address + 2)) << 16;
}

void write8(std::uint32_t address, std::uint8_t value) {
    if (std::uint8_t *p = phys(address, 1))
        p[0] = value;
}

void write16(std::uint32_t address, std::uint16_t value) {
    write8(address, static_cast<std::uint8_t>(value));
    write8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void write32(std::uint32_t address, std::uint32_t value) {
    write16(address, static_cast<std::uint16_t>(value));
    write16(address + 2, static_cast<std::uint16_t>(value >> 16));
}

} // namespace sim

namespace ldr {

std::uint32_t phys_of(const void *ptr) {
    sim::ensure_started();
    auto p = reinterpret_cast<std::uintptr_t>(ptr);
    for (const sim::memory_run &r : sim::runs) {
        auto host = reinterpret_cast<std::uintptr_t>(r.host);
        if (p >= host && p - host < r.end - r.base) {
            std::uint64_t address = r.base + (p - host);
            return address < NO_PHYS_ADDRESS ? static_cast<std::uint32_t>(address)
                                             : NO_PHYS_ADDRESS;
        }
    }
    return NO_PHYS_ADDRESS;
}

void *ptr_of_phys(std::uint32_t phys) {
    sim::ensure_started();
    return sim::phys(phys, 1);
}

void *low_memory_area() {
    sim::ensure_started();
    return sim::phys(sim::LOW_MEMORY_BASE, LOW_MEMORY_SIZE);
}

std::size_t low_memory_size() {
    return LOW_MEMORY_SIZE;
}

amd64_trampoline_data *amd64_trampoline() {
    sim::ensure_started();
    return reinterpret_cast<amd64_trampoline_data *>(
        sim::phys(sim::TRAMPOLINE_DATA, sizeof(amd64_trampoline_data)));
}

std::uint32_t amd64_trampoline_entry() {
    return sim::TRAMPOLINE_CODE;
}

void *image_end() {
    sim::ensure_started();
    return sim::phys(sim::IMAGE_END, 0);
}

} // namespace ldr
