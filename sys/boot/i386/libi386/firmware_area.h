// Direct reads of the firmware's tables in physical memory (SMBIOS, ACPI), bounded by what is
// memory: a table that claims more than there is gets refused, not read past.
#pragma once

#include <cstdint>

namespace ldr {

// The `length` bytes at physical `phys` as one loader range, or null when any of them lies
// outside memory (or past 4 GB).
const std::uint8_t *firmware_bytes(std::uint32_t phys, std::uint32_t length);

// Whether the `length` bytes at `bytes` sum to 0 modulo 256.
bool checksum_is_zero(const std::uint8_t *bytes, std::uint32_t length);

} // namespace ldr
