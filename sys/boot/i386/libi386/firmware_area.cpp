// Bounded access to the firmware's tables in physical memory.
#include "sys/boot/i386/libi386/firmware_area.h"

#include <cstdint>

#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

const std::uint8_t *firmware_bytes(std::uint32_t phys, std::uint32_t length) {
    if (length == 0 || phys > 0xFFFFFFFF - (length - 1))
        return nullptr;
    auto *first = static_cast<const std::uint8_t *>(ptr_of_phys(phys));
    auto *last = static_cast<const std::uint8_t *>(ptr_of_phys(phys + (length - 1)));
    if (first == nullptr || last == nullptr)
        return nullptr;
    // Both ends in memory but not in one piece: a hole lies between them.
    if (reinterpret_cast<std::uintptr_t>(last) - reinterpret_cast<std::uintptr_t>(first) !=
        length - 1)
        return nullptr;
    return first;
}

bool checksum_is_zero(const std::uint8_t *bytes, std::uint32_t length) {
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < length; i++)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum == 0;
}

} // namespace ldr
