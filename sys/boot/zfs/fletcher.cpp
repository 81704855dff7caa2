// Fletcher-2 and Fletcher-4, with 64-bit sums that wrap as the format's do.
#include "sys/boot/zfs/fletcher.h"

#include "lib/libstand/byteorder.h"

namespace ldr {
namespace {

// The reader is a template argument, so both byte orders share one loop. Even and odd words have
// separate sums, and b0 and b1 add the already updated a0 and a1: the words 1, 2, 3, 4 give a0 =
// 4, a1 = 6, b0 = 5, b1 = 8.
template <std::uint64_t (*read64)(const std::uint8_t *)>
void fletcher_2(const std::uint8_t *data, std::size_t size, zio_cksum *out) {
    std::uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    for (std::size_t i = 0; i + 16 <= size; i += 16) {
        a0 += read64(data + i);
        a1 += read64(data + i + 8);
        b0 += a0;
        b1 += a1;
    }
    *out = {{a0, a1, b0, b1}};
}

// Each sum adds the one before it after that one's update, so the four statements must keep their
// order. The words 1, 2 give a = 3, b = 4, c = 5, d = 6.
template <std::uint32_t (*read32)(const std::uint8_t *)>
void fletcher_4(const std::uint8_t *data, std::size_t size, zio_cksum *out) {
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        a += read32(data + i);
        b += a;
        c += b;
        d += c;
    }
    *out = {{a, b, c, d}};
}

} // namespace

void fletcher_2_native(const std::uint8_t *data, std::size_t size, zio_cksum *out) {
    fletcher_2<le64dec>(data, size, out);
}

void fletcher_2_byteswap(const std::uint8_t *data, std::size_t size, zio_cksum *out) {
    fletcher_2<be64dec>(data, size, out);
}

void fletcher_4_native(const std::uint8_t *data, std::size_t size, zio_cksum *out) {
    fletcher_4<le32dec>(data, size, out);
}

void fletcher_4_byteswap(const std::uint8_t *data, std::size_t size, zio_cksum *out) {
    fletcher_4<be32dec>(data, size, out);
}

} // namespace ldr
