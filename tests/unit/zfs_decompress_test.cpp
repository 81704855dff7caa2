// LZJB and ZLE decompression of ZFS blocks: streams decode to exactly the block, and a stream
// that points outside either buffer fails instead of reading or writing there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/libstand/stand.h"
#include "sys/boot/zfs/zio_compress.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Decodes `stream` into a block of `size` bytes held in a buffer with a guard on each side, so
// that a write outside the block shows.
int decode(ldr::decompress_routine routine, const bytes &stream, std::size_t size, bytes *out,
           int level = 64) {
    // Only a byte that differs from this value counts as a stray write, so 0xA5 written into a
    // guard would pass unseen.
    constexpr std::uint8_t GUARD = 0xA5;
    constexpr std::size_t SIDE = 64;
    bytes buffer(size + 2 * SIDE, GUARD);
    // A heap copy of exactly the stream's size, so that a read past it is seen.
    auto *source = new std::uint8_t[stream.empty() ? 1 : stream.size()];
    std::copy(stream.begin(), stream.end(), source);
    // The routine is given the middle of the buffer, so byte SIDE of the buffer is byte 0 of the
    // block.
    int error = routine(source, buffer.data() + SIDE, stream.size(), size, level);
    delete[] source;
    // The guards are checked whatever the routine returned, because a refused stream must not
    // write outside the block either.
    for (std::size_t i = 0; i < SIDE; i++) {
        EXPECT_EQ(buffer[i], GUARD) << "written before the block";
        EXPECT_EQ(buffer[SIDE + size + i], GUARD) << "written after the block";
    }
    // The block is handed back on failure too. Bytes the routine left alone still hold 0xA5, so an
    // expected zero has to be written by the decoder.
    out->assign(buffer.begin() + SIDE, buffer.begin() + SIDE + static_cast<long>(size));
    return error;
}

bytes text(const std::string &s) {
    return bytes(s.begin(), s.end());
}

TEST(ZfsLzjb, DecodesLiteralsAndMatches) {
    // A map byte is read from its lowest bit up, a set bit marking a match: 0x02 makes item 1 the
    // match and 0x04 item 2. In the row that runs out of room, 0xFC gives a length of 63 + 3 = 66,
    // of which the five bytes left in the block are written.
    struct {
        const char *why;
        bytes stream;
        bytes expected;
    } cases[] = {
        {"a map of literals only",
         {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
         text("abcdefgh")},
        {"a new map after eight items",
         {0x00, '1', '2', '3', '4', '5', '6', '7', '8', 0x00, '9'},
         text("123456789")},
        // Item 2 is a match of length 3 from 2 back: "ab" + "aba".
        {"a match copies from earlier output", {0x04, 'a', 'b', 0x00, 0x02}, text("ababa")},
        // 0x04 0x01: length (0x04 >> 2) + 3 = 4, distance 1.
        {"an overlapping match repeats a byte", {0x02, 'z', 0x04, 0x01}, text("zzzzz")},
        {"a match longer than the room left stops at the end",
         {0x02, 'q', 0xFC, 0x01},
         text("qqqqqq")},
        {"the longest distance reaches 1023 bytes back", {}, {}},
    };
    for (auto &c : cases) {
        // Only the longest-distance row has an empty stream; it is too long for the table, so both
        // its stream and its block are built here.
        if (c.stream.empty()) {
            // 1023 literals (128 maps of 8, less one), then a match of 1023 back.
            bytes block;
            for (int i = 0; i < 1023; i++) {
                if (i % 8 == 0) {
                    // Item 1016 opens the last map. Literals 1016 to 1022 use bits 0 to 6, and bit
                    // 7 (0x80) marks item 1023 as the match.
                    c.stream.push_back(i == 1016 ? 0x80 : 0x00);
                }
                c.stream.push_back(static_cast<std::uint8_t>(i * 7));
                block.push_back(static_cast<std::uint8_t>(i * 7));
            }
            // 0x03 0xFF splits into length (0x03 >> 2) + 3 = 3 and distance 3 * 256 + 255 = 1023,
            // the low two bits of the first byte being the high bits of the distance.
            c.stream.push_back(0x03);
            c.stream.push_back(0xFF);
            // With 1023 bytes written, 1023 back is byte 0, so the match yields the first three
            // bytes: 0, 7 and 14.
            block.push_back(block[0]);
            block.push_back(block[1]);
            block.push_back(block[2]);
            c.expected = block;
        }
        bytes out;
        EXPECT_EQ(decode(ldr::lzjb_decompress, c.stream, c.expected.size(), &out), 0) << c.why;
        EXPECT_EQ(out, c.expected) << c.why;
    }
}

TEST(ZfsLzjb, RefusesStreamsOutsideTheirBuffers) {
    // The first two rows ask for distance 1 with no output yet and distance 2 with one byte of it.
    // In the third, the map promises eight literals and two follow; in the fourth, the second byte
    // of the match is absent.
    struct {
        const char *why;
        bytes stream;
        std::size_t size;
    } cases[] = {
        {"a first match before the start of the output", {0x01, 0x00, 0x01}, 8},
        {"a match reaching one byte before the start", {0x02, 'a', 0x00, 0x02}, 8},
        {"a stream that ends before the block is full", {0x00, 'a', 'b'}, 8},
        {"a stream that ends inside a match", {0x02, 'a', 0x00}, 8},
        {"an empty stream for a block", {}, 1},
    };
    for (const auto &c : cases) {
        bytes out;
        EXPECT_EQ(decode(ldr::lzjb_decompress, c.stream, c.size, &out), ldr::ERR_IO) << c.why;
    }
}

TEST(ZfsZle, DecodesLiteralRunsAndZeroRuns) {
    // With the default level of 64, a length byte n below 64 is followed by n + 1 literals, and
    // any other makes n - 63 zeros: 0x40 gives 1, 0x41 gives 2 and 0xFF gives 192.
    struct {
        const char *why;
        bytes stream;
        bytes expected;
    } cases[] = {
        {"a literal run of length byte + 1", {0x02, 'x', 'y', 'z'}, text("xyz")},
        {"a length byte above 63 makes zeros", {0x40}, bytes(1, 0)},
        {"the longest run of zeros", {0xFF}, bytes(192, 0)},
        {"the longest literal run", {}, {}},
        {"literals, zeros, literals", {0x00, 'a', 0x41, 0x00, 'b'}, {'a', 0, 0, 'b'}},
    };
    for (auto &c : cases) {
        if (c.stream.empty()) {
            // 63 is the last length byte that means literals. The 64 bytes after it are all
            // nonzero, so a run of zeros made by mistake would show.
            c.stream.push_back(63);
            for (int i = 0; i < 64; i++) {
                c.stream.push_back(static_cast<std::uint8_t>(i + 1));
                c.expected.push_back(static_cast<std::uint8_t>(i + 1));
            }
        }
        bytes out;
        EXPECT_EQ(decode(ldr::zle_decompress, c.stream, c.expected.size(), &out), 0) << c.why;
        EXPECT_EQ(out, c.expected) << c.why;
    }
}

TEST(ZfsZle, RefusesStreamsThatDoNotFillTheBlockExactly) {
    // Runs are not cut at the end of the block as LZJB matches are: 0xFF makes 192 zeros for 100
    // bytes and is refused. A block left short is refused as well, as with 0x41, which makes two
    // zeros where three are wanted.
    struct {
        const char *why;
        bytes stream;
        std::size_t size;
    } cases[] = {
        {"a run of zeros past the end of the block", {0xFF}, 100},
        {"literals past the end of the block", {0x05, 1, 2, 3, 4, 5, 6}, 4},
        {"literals past the end of the stream", {0x05, 1, 2}, 6},
        {"a stream that ends before the block is full", {0x41}, 3},
        {"an empty stream for a block", {}, 1},
    };
    for (const auto &c : cases) {
        bytes out;
        EXPECT_EQ(decode(ldr::zle_decompress, c.stream, c.size, &out), ldr::ERR_IO) << c.why;
    }
}

} // namespace
