// The low-memory allocator: a bump pointer over the platform's area below 1 MB.
#include "sys/boot/i386/libi386/low_memory.h"

#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

// Hands out zeroed, aligned pieces of one fixed area by advancing low_memory_used, which moves
// only when a request succeeds.
constexpr std::size_t ALIGNMENT = 16;

constinit std::size_t low_memory_used = 0;

} // namespace

void *low_memory_alloc(std::size_t size) {
    unsigned char *area = static_cast<unsigned char *>(low_memory_area());
    std::size_t available = low_memory_size();
    if (area == nullptr)
        return nullptr;
    // Alignment is judged on the physical address: an area at 0x9004 with 10 bytes used gives 14,
    // so start becomes 12, at 0x9010.
    std::size_t misalignment = (phys_of(area) + low_memory_used) % ALIGNMENT;
    std::size_t start = low_memory_used + (misalignment != 0 ? ALIGNMENT - misalignment : 0);
    if (start > available || size > available - start)
        return nullptr;
    low_memory_used = start + size;
    return memset(area + start, 0, size);
}

} // namespace ldr
