// ZLE decompression: runs of literal bytes and runs of zeros, each introduced by one length
// byte.
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/zio_compress.h"

namespace ldr {

int zle_decompress(const std::uint8_t *src, std::uint8_t *dst, std::size_t src_len,
                   std::size_t dst_len, int level) {
    std::size_t in = 0;
    std::size_t out = 0;
    const std::size_t literal_max = static_cast<std::size_t>(level);
    while (in < src_len && out < dst_len) {
        std::size_t length = static_cast<std::size_t>(src[in++]) + 1;
        if (length <= literal_max) {
            if (length > src_len - in || length > dst_len - out) {
                return ERR_IO;
            }
            memcpy(dst + out, src + in, length);
            in += length;
        } else {
            length -= literal_max;
            if (length > dst_len - out) {
                return ERR_IO; // a run of zeros past the end of the block
            }
            memset(dst + out, 0, length);
        }
        out += length;
    }
    return out == dst_len ? 0 : ERR_IO;
}

} // namespace ldr
