// The runtime's conversions and the string functions with logic of their own.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// `used` counts from the start of the text, with blanks, sign and prefix: " \t-0x10" uses 7. A 0
// means the end pointer is the text itself.
struct strtoll_case {
    const char *why;
    const char *text;
    int base;
    long long want;
    int used; // characters consumed
};

TEST(strtol, bases_prefixes_and_ends) {
    const strtoll_case cases[] = {
        {"decimal", "1234", 10, 1234, 4},
        {"base 0 reads 0x as hexadecimal", "0x1F", 0, 31, 4},
        {"base 0 reads a leading 0 as octal", "017", 0, 15, 3},
        {"base 0 reads other digits as decimal", "17", 0, 17, 2},
        {"base 16 accepts the 0X prefix", "0Xff", 16, 255, 4},
        {"base 16 without prefix", "ff", 16, 255, 2},
        {"base 36 uses every letter", "zZ", 36, 1295, 2},
        {"blanks and sign before the number", " \t-0x10", 0, -16, 7},
        {"a plus sign", "+42", 10, 42, 3},
        {"stops at the first non-digit", "12ab", 10, 12, 2},
        {"an 8 ends an octal number", "0789", 0, 7, 2},
        {"0x without a hex digit is the number 0", "0xg", 0, 0, 1},
        {"no digits: nothing consumed", "  abc", 10, 0, 0},
        {"a lone sign: nothing consumed", " -", 10, 0, 0},
        {"an invalid base converts nothing", "11", 1, 0, 0},
        {"largest value", "9223372036854775807", 10, INT64_MAX, 19},
        {"smallest value", "-9223372036854775808", 10, INT64_MIN, 20},
        {"too large saturates", "9223372036854775808", 10, INT64_MAX, 19},
        {"too small saturates", "-99999999999999999999", 10, INT64_MIN, 21},
    };
    for (const strtoll_case &c : cases) {
        // Starting from null makes the subtraction depend on strtoll setting the pointer in every
        // case, also when it converts nothing. Saturated numbers still use up their digits: 20
        // nines and the sign make 21.
        char *end = nullptr;
        EXPECT_EQ(ldr::strtoll(c.text, &end, c.base), c.want) << c.why;
        EXPECT_EQ(end - c.text, c.used) << c.why;
    }
}

TEST(strtol, unsigned_and_narrow_forms) {
    char *end = nullptr;
    EXPECT_EQ(ldr::strtoull("18446744073709551615", &end, 10), UINT64_MAX);
    // One more than UINT64_MAX. The end pointer tested next comes from this call, so the scan must
    // go on to the last digit after the overflow.
    EXPECT_EQ(ldr::strtoull("18446744073709551616", &end, 10), UINT64_MAX) << "saturates";
    EXPECT_EQ(*end, '\0') << "all digits consumed";
    EXPECT_EQ(ldr::strtoull("-1", nullptr, 10), UINT64_MAX) << "a minus negates";
    EXPECT_EQ(ldr::strtoul("0x7fffffff", nullptr, 0), 0x7fffffffUL);
    EXPECT_EQ(ldr::strtol("-2147483648", nullptr, 10), INT32_MIN);
    EXPECT_EQ(ldr::strtol("0755", nullptr, 0), 0755);
}

TEST(string, memmove_overlaps_either_way) {
    char up[] = "abcdefgh";
    // The destination lies above the source, so the bytes at the end must be saved first: copied
    // one by one from the front, they would be read back after being overwritten and give
    // "abababah".
    ldr::memmove(up + 2, up, 5);
    EXPECT_STREQ(up, "ababcdeh");
    char down[] = "abcdefgh";
    // Here the destination lies below the source, and the order that works is from the front. The
    // final "fgh" is outside the five bytes written and stays.
    ldr::memmove(down, down + 3, 5);
    EXPECT_STREQ(down, "defghfgh");
}

TEST(string, copies_of_every_alignment_and_length) {
    unsigned char src[64];
    for (int i = 0; i < 64; ++i) {
        // 7 * i + 1 gives 64 different byte values, none of them 0, so a shifted copy shows, and
        // so does one byte too many in the zeroed target.
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    for (int offset = 0; offset < 8; ++offset) {
        for (std::size_t len = 0; len < 40; ++len) {
            unsigned char dst[64] = {};
            ldr::memcpy(dst + offset, src + 3, len);
            EXPECT_EQ(std::memcmp(dst + offset, src + 3, len), 0) << offset << " " << len;
            EXPECT_EQ(dst[offset + len], 0) << "nothing past the end";
        }
    }
}

TEST(string, fills_of_every_alignment_and_length) {
    for (int offset = 0; offset < 8; ++offset) {
        for (std::size_t len = 0; len < 40; ++len) {
            unsigned char buf[64] = {};
            // memset uses the low byte of its argument: 0x1A5 fills with 0xA5. Counting over the
            // whole buffer also finds bytes written before the offset.
            ldr::memset(buf + offset, 0x1A5, len);
            EXPECT_EQ(std::count(buf, buf + 64, 0xA5), static_cast<long>(len))
                << offset << " " << len;
            EXPECT_EQ(buf[offset + len], 0) << "nothing past the end";
        }
    }
}

TEST(string, bounded_copies_and_comparisons) {
    char buf[6];
    // The result is the length of the source, 9, not of the copy, so a caller can see the cut.
    // Five characters and the terminator fill the buffer.
    EXPECT_EQ(ldr::strlcpy(buf, "truncated", sizeof buf), 9u);
    EXPECT_STREQ(buf, "trunc");
    char pad[6] = "xxxxx";
    ldr::strncpy(pad, "ab", 5);
    // Six bytes are compared: five from strncpy and the terminator pad already had.
    EXPECT_EQ(std::memcmp(pad, "ab\0\0\0", 6), 0) << "the rest is zero-filled";
    EXPECT_EQ(ldr::strncasecmp("LoAdEr", "loadex", 5), 0);
    EXPECT_LT(ldr::strcasecmp("abc", "ABD"), 0);
    // 0xE9 is 233 against 97 for 'a'; as a signed byte it would be -23 and sort first.
    EXPECT_GT(ldr::strcmp("\xe9", "a"), 0) << "bytes compare unsigned";
    const char *hay = "kernel.old/kernel";
    EXPECT_EQ(ldr::strstr(hay, "/kern"), hay + 10);
    EXPECT_EQ(ldr::strstr(hay, ""), hay);
    EXPECT_EQ(ldr::strstr(hay, "kernels"), nullptr);
    EXPECT_EQ(ldr::strrchr(hay, 'k'), hay + 11);
    // The terminator can be searched for too: 17 characters put it at index 17.
    EXPECT_EQ(ldr::strchr(hay, '\0'), hay + 17);
}

constexpr std::uint8_t FIELD[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// The decoders are constexpr, so a wrong byte order stops the build before a test runs.
static_assert(ldr::le16dec(FIELD) == 0x0201);
static_assert(ldr::le32dec(FIELD) == 0x04030201);
static_assert(ldr::le64dec(FIELD) == 0x0807060504030201);
static_assert(ldr::be16dec(FIELD) == 0x0102);
static_assert(ldr::be32dec(FIELD) == 0x01020304);
static_assert(ldr::be64dec(FIELD) == 0x0102030405060708);

TEST(byteorder, encoders_round_trip_at_any_offset) {
    std::uint8_t buf[11] = {};
    // Bytes 1-8 take the value, so it starts off its natural alignment.
    ldr::le64enc(buf + 1, 0x8877665544332211);
    EXPECT_EQ(buf[1], 0x11);
    EXPECT_EQ(buf[8], 0x88);
    EXPECT_EQ(ldr::le64dec(buf + 1), 0x8877665544332211u);
    ldr::be32enc(buf + 3, 0xA1B2C3D4);
    EXPECT_EQ(buf[3], 0xA1);
    EXPECT_EQ(ldr::be32dec(buf + 3), 0xA1B2C3D4u);
    ldr::le16enc(buf, 0xBEEF);
    ldr::be16enc(buf + 9, 0xBEEF);
    EXPECT_EQ(ldr::le16dec(buf), 0xBEEF);
    EXPECT_EQ(buf[9], 0xBE);
    ldr::le32enc(buf, 0xFFFFFFFE);
    EXPECT_EQ(ldr::le32dec(buf), 0xFFFFFFFEu);
    ldr::be64enc(buf, 0x0102030405060708);
    EXPECT_EQ(ldr::be64dec(buf), 0x0102030405060708u);
}

} // namespace
