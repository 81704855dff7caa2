// The pool reader's own SHA-256 against OpenSSL's libcrypto, over messages whose lengths meet
// every edge of the padding, and the checksum words made of the digest.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "lib/libstand/byteorder.h"
#include "sys/boot/zfs/sha256.h"

namespace {

std::vector<std::uint8_t> message(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    for (auto &b : bytes) {
        state = state * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

std::vector<std::uint8_t> libcrypto_sha256(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr),
              1);
    digest.resize(size);
    return digest;
}

std::vector<std::uint8_t> own_sha256(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::uint8_t> digest(ldr::SHA256_DIGEST_SIZE);
    ldr::sha256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

TEST(ZfsSha256, MatchesLibcryptoAtEveryPaddingEdge) {
    // The marker and length fit the last block up to 55 bytes; from 56 they need one more.
    const std::size_t sizes[] = {0,   1,   3,   55,   56,    63,     64,     65,
                                 119, 120, 128, 1000, 40960, 114688, 131072, 1048576 + 7};
    for (std::size_t size : sizes) {
        auto bytes = message(size);
        EXPECT_EQ(own_sha256(bytes), libcrypto_sha256(bytes)) << size << " bytes";
    }
}

TEST(ZfsSha256, ChecksumWordsAreTheDigestReadBigEndian) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    ldr::zio_cksum c{};
    ldr::sha256_checksum(abc, sizeof abc, &c);
    // FIPS 180-2's first example.
    EXPECT_EQ(c.word[0], 0xba7816bf8f01cfeaULL);
    EXPECT_EQ(c.word[1], 0x414140de5dae2223ULL);
    EXPECT_EQ(c.word[2], 0xb00361a396177a9cULL);
    EXPECT_EQ(c.word[3], 0xb410ff61f20015adULL);
    auto digest = libcrypto_sha256({abc, abc + sizeof abc});
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(c.word[k], ldr::be64dec(digest.data() + 8 * k)) << "word " << k;
    }
}

} // namespace
