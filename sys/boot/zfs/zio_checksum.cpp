// The checksum table and the verification of a block against its pointer or its own trailer.
#include "sys/boot/zfs/zio_checksum.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/fletcher.h"
#include "sys/boot/zfs/sha256.h"

namespace ldr {
namespace {

// Checks a block that was just read by computing its checksum and comparing four 64-bit words. A
// table indexed by checksum type gives the routine for each byte order and tells where the
// expected words lie: in the block pointer, or in a trailer at the end of the block itself. For a
// trailer the data is altered during the computation and restored afterwards, so the caller's
// buffer must be writable.
void checksum_off(const std::uint8_t *, std::size_t, zio_cksum *out) {
    *out = {};
}

} // namespace

// SHA-256 reads bytes, not words: the same routine serves both byte orders.
// clang-format off
constinit const zio_checksum_info zio_checksum_table[ZIO_CHECKSUM_FUNCTIONS] = {
    {nullptr,           nullptr,             false, "inherit"},
    {nullptr,           nullptr,             false, "on"},
    {checksum_off,      checksum_off,        false, "off"},
    {sha256_checksum,   sha256_checksum,     true,  "label"},
    {sha256_checksum,   sha256_checksum,     true,  "gang_header"},
    {fletcher_2_native, fletcher_2_byteswap, true,  "zilog"},
    {fletcher_2_native, fletcher_2_byteswap, false, "fletcher2"},
    {fletcher_4_native, fletcher_4_byteswap, false, "fletcher4"},
    {sha256_checksum,   sha256_checksum,     false, "SHA256"},
    {fletcher_4_native, fletcher_4_byteswap, true,  "zillog2"},
};
// clang-format on

int checksum_verify(const std::uint8_t *bp, std::uint8_t *data, std::uint64_t offset) {
    // A gang block is checked as a gang header, whatever type its pointer names.
    unsigned type = dva_gang(bp, 0) ? ZIO_CHECKSUM_GANG_HEADER : bp_checksum_type(bp);
    // The bound comes first because the type indexes the table; "inherit" and "on" have no routine
    // and are refused.
    if (type >= ZIO_CHECKSUM_FUNCTIONS || zio_checksum_table[type].native == nullptr) {
        return ERR_INVAL;
    }
    const zio_checksum_info &info = zio_checksum_table[type];
    std::size_t size = bp_psize(bp);
    zio_cksum expected;
    zio_cksum actual;
    if (!info.embedded) {
        for (int k = 0; k < 4; k++) {
            expected.word[k] = bp_checksum_word(bp, k);
        }
        info.native(data, size, &actual);
    } else {
        // The verifier ties the block to its place or its pointer, so intact data from elsewhere
        // still fails.
        zio_cksum verifier;
        if (type == ZIO_CHECKSUM_GANG_HEADER) {
            // The physical birth is used when it is set; 0 means that the ordinary birth applies.
            std::uint64_t birth = bp_physical_birth(bp) != 0 ? bp_physical_birth(bp) : bp_birth(bp);
            verifier = {{dva_vdev(bp, 0), dva_offset(bp, 0), birth, 0}};
        } else if (type == ZIO_CHECKSUM_LABEL) {
            verifier = {{offset, 0, 0, 0}};
        } else {
            for (int k = 0; k < 4; k++) {
                verifier.word[k] = bp_checksum_word(bp, k);
            }
        }
        std::uint8_t *trailer = data + size - ZIO_EMBEDDED_TRAILER_SIZE;
        bool byteswapped = le64dec(trailer) == __builtin_bswap64(ZIO_EMBEDDED_MAGIC);
        // The block's checksum was made over the verifier in the trailer, in the writer's order.
        for (int k = 0; k < 4; k++) {
            // The stored word must be saved before the verifier overwrites it in the same place.
            expected.word[k] = le64dec(trailer + 8 + 8 * k);
            le64enc(trailer + 8 + 8 * k,
                    byteswapped ? __builtin_bswap64(verifier.word[k]) : verifier.word[k]);
        }
        (byteswapped ? info.byteswap : info.native)(data, size, &actual);
        for (int k = 0; k < 4; k++) {
            // The raw word goes back first, so the buffer is as it was read even if the check
            // fails; only the local copy is then swapped for the comparison.
            le64enc(trailer + 8 + 8 * k, expected.word[k]);
            if (byteswapped) {
                expected.word[k] = __builtin_bswap64(expected.word[k]);
            }
        }
    }
    for (int k = 0; k < 4; k++) {
        if (actual.word[k] != expected.word[k]) {
            return ERR_IO;
        }
    }
    return 0;
}

} // namespace ldr
