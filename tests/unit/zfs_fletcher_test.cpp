// Fletcher-2 and Fletcher-4 of ZFS blocks: the sums as the format defines them, in both byte
// orders.
#include <gtest/gtest.h>

#include <vector>

#include "lib/libstand/byteorder.h"
#include "sys/boot/zfs/fletcher.h"

namespace {

using words = std::vector<std::uint64_t>;

// Each word is cut to its low 32 bits; inputs use the 64-bit type so that both Fletcher tests can
// share one table type.
std::vector<std::uint8_t> le32_words(const words &w) {
    std::vector<std::uint8_t> bytes(w.size() * 4);
    for (std::size_t i = 0; i < w.size(); i++) {
        ldr::le32enc(bytes.data() + 4 * i, static_cast<std::uint32_t>(w[i]));
    }
    return bytes;
}

std::vector<std::uint8_t> le64_words(const words &w) {
    std::vector<std::uint8_t> bytes(w.size() * 8);
    for (std::size_t i = 0; i < w.size(); i++) {
        ldr::le64enc(bytes.data() + 8 * i, w[i]);
    }
    return bytes;
}

// The same words written on the other byte order.
std::vector<std::uint8_t> reversed_words(std::vector<std::uint8_t> bytes, std::size_t width) {
    // Only whole words are reversed; a tail shorter than `width` stays as it is.
    for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
        for (std::size_t j = 0; j < width / 2; j++) {
            std::swap(bytes[i + j], bytes[i + width - 1 - j]);
        }
    }
    return bytes;
}

words sum(ldr::checksum_routine routine, const std::vector<std::uint8_t> &bytes, std::size_t size) {
    // The sums start from zero and are returned as a vector, so that one comparison covers all
    // four.
    ldr::zio_cksum c{};
    routine(bytes.data(), size, &c);
    return {c.word[0], c.word[1], c.word[2], c.word[3]};
}

constexpr std::uint64_t M32 = 0xFFFFFFFF;
constexpr std::uint64_t M64 = ~std::uint64_t{0};

TEST(ZfsFletcher, FourSumsOverThirtyTwoBitWords) {
    // For {1, 2, 3} the first sum runs 1, 3, 6, the second adds those to 1, 4, 10, the third to 1,
    // 5, 15 and the fourth to 1, 6, 21. The row of all ones passes 32 bits, so it needs 64-bit
    // sums.
    struct {
        const char *why;
        words input;
        words expected;
    } cases[] = {
        {"nothing to sum", {}, {0, 0, 0, 0}},
        {"each sum runs over the one before", {1, 2, 3}, {6, 10, 15, 21}},
        {"words of all ones keep their 32 bits",
         {M32, M32, M32, M32},
         {4 * M32, 10 * M32, 20 * M32, 35 * M32}},
        {"a later word weighs less in the higher sums", {0, 0, 0, 1}, {1, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        auto le = le32_words(c.input);
        EXPECT_EQ(sum(ldr::fletcher_4_native, le, le.size()), c.expected) << c.why;
        // Swapped input through the byte-swapping routine must give the same sums as the native
        // pair.
        EXPECT_EQ(sum(ldr::fletcher_4_byteswap, reversed_words(le, 4), le.size()), c.expected)
            << c.why << " (byte-swapped)";
    }
}

TEST(ZfsFletcher, TwoPairsOfSixtyFourBitSums) {
    // For {1, 2, 3, 4} the plain sums are 1 + 3 = 4 and 2 + 4 = 6, and the running ones 1 + 4 = 5
    // and 2 + 6 = 8. In the wrapping row M64 acts as -1, giving -2 and -3.
    struct {
        const char *why;
        words input;
        words expected;
    } cases[] = {
        {"nothing to sum", {}, {0, 0, 0, 0}},
        {"even and odd words make their own sums", {1, 2, 3, 4}, {4, 6, 5, 8}},
        {"sums wrap at 64 bits", {M64, 1, M64, 1}, {M64 - 1, 2, M64 - 2, 3}},
    };
    for (const auto &c : cases) {
        auto le = le64_words(c.input);
        EXPECT_EQ(sum(ldr::fletcher_2_native, le, le.size()), c.expected) << c.why;
        EXPECT_EQ(sum(ldr::fletcher_2_byteswap, reversed_words(le, 8), le.size()), c.expected)
            << c.why << " (byte-swapped)";
    }
}

TEST(ZfsFletcher, ATailShorterThanAWordIsNotSummed) {
    // Seven bytes hold one whole 32-bit word, so the 7 is left out.
    auto four = le32_words({5, 7});
    EXPECT_EQ(sum(ldr::fletcher_4_native, four, 7), (words{5, 5, 5, 5}));
    // Fletcher-2 takes its words in pairs of 16 bytes, so of 24 bytes the last word, 9, is not
    // summed although it is complete.
    auto two = le64_words({5, 7, 9});
    EXPECT_EQ(sum(ldr::fletcher_2_native, two, 24), (words{5, 7, 5, 7}));
}

} // namespace
