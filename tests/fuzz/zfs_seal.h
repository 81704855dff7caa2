// The embedded checksums of ZFS labels, made for bytes a test or a fuzz input gives, so that
// the loader parses what they say: the trailer ZFS writes after an nvlist area or an uberblock
// slot, the SHA-256 of its bytes with their device offset in the checksum's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/libstand/byteorder.h"
#include "sys/boot/zfs/sha256.h"

namespace fuzz {

inline constexpr std::size_t ZFS_LABEL_BYTES = 256 * 1024;

// Seals the `size` bytes at `area`, which lie at `offset` on the device.
inline void zfs_seal(std::uint8_t *area, std::size_t size, std::uint64_t offset) {
    std::uint8_t *trailer = area + size - 40;
    ldr::le64enc(trailer, 0x0210da7ab10c7a11);
    std::memset(trailer + 8, 0, 32);
    ldr::le64enc(trailer + 8, offset);
    ldr::zio_cksum sum;
    ldr::sha256_checksum(area, size, &sum);
    for (int i = 0; i < 4; i++)
        ldr::le64enc(trailer + 8 + 8 * i, sum.word[i]);
}

// Seals the first label at the start of `disk` (ZFS_LABEL_BYTES long at least): its nvlist
// area and each 1 KiB slot of its uberblock ring.
inline void zfs_seal_label(std::uint8_t *disk) {
    zfs_seal(disk + 16 * 1024, 112 * 1024, 16 * 1024);
    for (std::size_t slot = 128 * 1024; slot < ZFS_LABEL_BYTES; slot += 1024)
        zfs_seal(disk + slot, 1024, slot);
}

} // namespace fuzz
