// Simulated physical memory and the doors that map loader pointers into it.
#include "sim/memory.h"

#include <sys/mman.h>

#include "sim/memory_map.h"
#include "sim/sim.h"
#include "sys/boot/i386/libi386/doors.h"

namespace sim {

namespace {
std::uint8_t *memory_base;
std::uint64_t memory_bytes;
} // namespace

void memory_create(std::uint64_t size) {
    if (memory_base != nullptr)
        munmap(memory_base, memory_bytes);
    // Untouched pages cost nothing, so even gigabytes of simulated memory are cheap.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    memory_base = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(p);
    memory_bytes = memory_base == nullptr ? 0 : size;
}

std::uint64_t memory_size() {
    return memory_bytes;
}

std::uint8_t *phys(std::uint64_t address, std::uint64_t length) {
    if (address > memory_bytes || length > memory_bytes - address)
        return nullptr;
    return memory_base + address;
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
    return memory_base + address;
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
    const std::uint8_t *base = sim::phys(0, 0);
    auto p = reinterpret_cast<std::uintptr_t>(ptr);
    auto b = reinterpret_cast<std::uintptr_t>(base);
    if (base == nullptr || p < b || p - b >= sim::memory_size() || p - b >= NO_PHYS_ADDRESS)
        return NO_PHYS_ADDRESS;
    return static_cast<std::uint32_t>(p - b);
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

void *image_end() {
    sim::ensure_started();
    return sim::phys(sim::IMAGE_END, 0);
}

} // namespace ldr
