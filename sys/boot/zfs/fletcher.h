// Fletcher-2 and Fletcher-4 checksums of ZFS blocks, each in the native form (words read
// little-endian) and the byte-swapped form (words read big-endian) for blocks written on a
// machine of the other byte order.
#pragma once

#include "sys/boot/zfs/zio_checksum.h"

namespace ldr {

// Over pairs of 64-bit words; a trailing part shorter than 16 bytes is not summed.
void fletcher_2_native(const std::uint8_t *data, std::size_t size, zio_cksum *out);
void fletcher_2_byteswap(const std::uint8_t *data, std::size_t size, zio_cksum *out);
// Over 32-bit words; a trailing part shorter than 4 bytes is not summed.
void fletcher_4_native(const std::uint8_t *data, std::size_t size, zio_cksum *out);
void fletcher_4_byteswap(const std::uint8_t *data, std::size_t size, zio_cksum *out);

} // namespace ldr
