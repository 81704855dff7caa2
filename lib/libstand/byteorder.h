// Explicit byte-order access to on-disk and on-wire fields held in byte buffers. The caller
// checks the buffer's length first; these never look at alignment.
#pragma once

#include <cstdint>

namespace ldr {

// The lowest byte comes first: 34 12 gives 0x1234.
constexpr std::uint16_t le16dec(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr std::uint32_t le32dec(const std::uint8_t *p) {
    // Each half is widened to unsigned 32 bits before the shift, so a high half of 0x8000 or more
    // never reaches the sign bit of an int.
    return static_cast<std::uint32_t>(le16dec(p)) | static_cast<std::uint32_t>(le16dec(p + 2))
                                                        << 16;
}

constexpr std::uint64_t le64dec(const std::uint8_t *p) {
    // Widening must come before the shift, since shifting a 32-bit value by 32 is undefined.
    return static_cast<std::uint64_t>(le32dec(p)) | static_cast<std::uint64_t>(le32dec(p + 4))
                                                        << 32;
}

constexpr std::uint16_t be16dec(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Built from two big-endian halves, the first being the high one: 0A 00 00 01 gives 0x0A000001 on
// a host of either byte order.
constexpr std::uint32_t be32dec(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(be16dec(p)) << 16 |
           static_cast<std::uint32_t>(be16dec(p + 2));
}

constexpr std::uint64_t be64dec(const std::uint8_t *p) {
    return static_cast<std::uint64_t>(be32dec(p)) << 32 |
           static_cast<std::uint64_t>(be32dec(p + 4));
}

constexpr void le16enc(std::uint8_t *p, std::uint16_t v) {
    // The cast keeps the low 8 bits, so 0x1234 is stored as 34 12.
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void le32enc(std::uint8_t *p, std::uint32_t v) {
    le16enc(p, static_cast<std::uint16_t>(v));
    le16enc(p + 2, static_cast<std::uint16_t>(v >> 16));
}

constexpr void le64enc(std::uint8_t *p, std::uint64_t v) {
    le32enc(p, static_cast<std::uint32_t>(v));
    le32enc(p + 4, static_cast<std::uint32_t>(v >> 32));
}

constexpr void be16enc(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// The high half goes first, so be32dec reads back the same value: 300 is stored as 00 00 01 2C.
constexpr void be32enc(std::uint8_t *p, std::uint32_t v) {
    be16enc(p, static_cast<std::uint16_t>(v >> 16));
    be16enc(p + 2, static_cast<std::uint16_t>(v));
}

constexpr void be64enc(std::uint8_t *p, std::uint64_t v) {
    be32enc(p, static_cast<std::uint32_t>(v >> 32));
    be32enc(p + 4, static_cast<std::uint32_t>(v));
}

} // namespace ldr
