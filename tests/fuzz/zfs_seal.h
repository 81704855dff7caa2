// What the ZFS fuzz targets share: the first label of a disk taken from the input, with the
// embedded checksums of its nvlist area and uberblock slots made for the input's bytes (so that
// the loader parses what the input says), and the walk of the first pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/libstand/byteorder.h"
#include "sys/boot/zfs/sha256.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/medium_walk.h"

namespace fuzz {

inline constexpr std::size_t ZFS_LABEL_BYTES = 256 * 1024;

// Seals the label at the start of `disk` (at least ZFS_LABEL_BYTES long): the nvlist area and
// each 1 KiB uberblock slot get the trailer ZFS writes, the SHA-256 of their bytes with their
// device offset in the checksum's place.
inline void zfs_seal_label(std::uint8_t *disk) {
    constexpr std::size_t NVLIST_OFFSET = 16 * 1024;
    constexpr std::size_t NVLIST_SIZE = 112 * 1024;
    constexpr std::size_t RING_OFFSET = 128 * 1024;
    constexpr std::size_t SLOT_SIZE = 1024;
    auto seal = [](std::uint8_t *area, std::size_t size, std::uint64_t offset) {
        std::uint8_t *trailer = area + size - 40;
        ldr::le64enc(trailer, 0x0210da7ab10c7a11);
        std::memset(trailer + 8, 0, 32);
        ldr::le64enc(trailer + 8, offset);
        ldr::zio_cksum sum;
        ldr::sha256_checksum(area, size, &sum);
        for (int i = 0; i < 4; i++)
            ldr::le64enc(trailer + 8 + 8 * i, sum.word[i]);
    };
    seal(disk + NVLIST_OFFSET, NVLIST_SIZE, NVLIST_OFFSET);
    for (std::size_t slot = RING_OFFSET; slot < ZFS_LABEL_BYTES; slot += SLOT_SIZE)
        seal(disk + slot, SLOT_SIZE, slot);
}

// The body of a ZFS target's run: the pools as lsdev -v shows them, then the files of zfs0:.
inline void zfs_list_and_walk(void *) {
    (void)command("lsdev -v");
    list_and_read(const_cast<char *>("zfs0:"));
}

} // namespace fuzz
