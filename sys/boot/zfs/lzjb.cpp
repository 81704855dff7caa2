// LZJB decompression: a copy map byte before every eight items, each item a literal byte or a
// two-byte match (length and distance back into the output).
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/zio_compress.h"

namespace ldr {
namespace {
constexpr int MATCH_BITS = 6;
constexpr int MATCH_MIN = 3;
constexpr unsigned OFFSET_MASK = (1u << (16 - MATCH_BITS)) - 1;
} // namespace

int lzjb_decompress(const std::uint8_t *src, std::uint8_t *dst, std::size_t src_len,
                    std::size_t dst_len, int) {
    std::size_t in = 0;
    std::size_t out = 0;
    unsigned copymask = 1u << 7;
    unsigned copymap = 0;
    while (out < dst_len) {
        if ((copymask <<= 1) == 1u << 8) {
            if (in >= src_len) {
                return ERR_IO;
            }
            copymask = 1;
            copymap = src[in++];
        }
        if ((copymap & copymask) == 0) {
            if (in >= src_len) {
                return ERR_IO;
            }
            dst[out++] = src[in++];
            continue;
        }
        if (src_len - in < 2) {
            return ERR_IO;
        }
        std::size_t length = (src[in] >> (8 - MATCH_BITS)) + MATCH_MIN;
        std::size_t distance = ((src[in] << 8) | src[in + 1]) & OFFSET_MASK;
        in += 2;
        if (distance > out) {
            return ERR_IO; // a match before the start of the block
        }
        // Byte by byte: a match may overlap the bytes it makes.
        for (std::size_t from = out - distance; length > 0 && out < dst_len; length--) {
            dst[out++] = dst[from++];
        }
    }
    return 0;
}

} // namespace ldr
