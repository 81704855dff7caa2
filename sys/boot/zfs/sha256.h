// SHA-256 (FIPS 180-2) of ZFS blocks and labels, freestanding.
#pragma once

#include "sys/boot/zfs/zio_checksum.h"

namespace ldr {

inline constexpr std::size_t SHA256_DIGEST_SIZE = 32;

void sha256(const std::uint8_t *data, std::size_t size, std::uint8_t digest[SHA256_DIGEST_SIZE]);

// The checksum words of the hash: word k is the big-endian value of digest bytes 8k to 8k+7.
// The hash reads bytes, so it serves blocks of either byte order alike.
void sha256_checksum(const std::uint8_t *data, std::size_t size, zio_cksum *out);

} // namespace ldr
