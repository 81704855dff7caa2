// Reading ZFS blocks: copies tried in turn, checksums of every type in both byte orders,
// decompression, gang blocks, mirrors, and RAID-Z groups rebuilt from parity when disks are
// missing or columns are bad.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/boot/zfs/fletcher.h"
#include "sys/boot/zfs/sha256.h"
#include "sys/boot/zfs/zfs_alloc.h"
#include "sys/boot/zfs/zio_compress.h"
#include "tests/unit/console_capture.h"
#include "tests/unit/zfs_test_pool.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using test::make_bp;
using test::pattern;

// OFF serves as a compression and as a checksum type, and LZJB and LABEL share the number 3, so
// the compiler can't catch a mix-up. In the make_bp calls the compression comes fourth and the
// checksum type last.
constexpr unsigned OFF = 2, LZJB = 3, GZIP_6 = 10, ZLE = 14;
constexpr unsigned FLETCHER2 = 6, FLETCHER4 = 7, SHA256 = 8, LABEL = 3, GANG = 4, ZILOG2 = 9;
constexpr const char *ALL_COPIES = "ZFS: i/o error - all block copies unavailable\n";

// SetUp hands this to the loader as its heap. It is static because 4 MB is too much to put on the
// stack.
alignas(16) std::uint8_t arena[4 << 20];

// Each test adds its own vdevs to the pool, writes raw bytes to their disks and builds the block
// pointer by hand. What the disk holds and what the pointer claims are thus set apart from each
// other, which is how damage and false sizes are staged.
struct ZfsBlocks : testing::Test {
    test::zfs_test_pool t;

    void SetUp() override {
        console_capture::start();
        // The heap starts over on the whole arena for each test. This has to come before any read,
        // since read() takes and frees the temporary area after every call.
        ldr::set_heap(arena, arena + sizeof arena);
        ASSERT_TRUE(ldr::zfs_alloc_init());
    }

    // block_read into a buffer of `room` bytes: the error, the bytes, what was printed.
    int read(const test::blkptr &bp, std::size_t room, bytes *out, std::string *shown) {
        // The filler lets a test tell bytes the reader never touched from bytes it wrote; the test
        // of a destination one byte short relies on it.
        out->assign(room, 0xEE);
        int error = 0;
        *shown = console_capture::output_of(
            [&] { error = ldr::block_read(&t.pool, bp.data(), out->data(), room); });
        // The temporary area is back where it was: all of it can be taken again.
        ldr::zfs_free(ldr::zfs_alloc(ldr::ZFS_TEMPORARY_AREA_SIZE), ldr::ZFS_TEMPORARY_AREA_SIZE);
        return error;
    }
};

// LZJB of literals only: a copy map of zeros before every eight bytes.
bytes lzjb_literals(const bytes &in) {
    bytes out;
    for (std::size_t i = 0; i < in.size(); i++) {
        // A zero map says that the next eight items are plain bytes, so the output grows by an
        // eighth: 8192 bytes become 9216, which is more than the logical size and exactly 18
        // sectors.
        if (i % 8 == 0) {
            out.push_back(0);
        }
        out.push_back(in[i]);
    }
    return out;
}

// ZLE: runs of up to 192 zeros, runs of up to 64 literals.
bytes zle(const bytes &in) {
    bytes out;
    for (std::size_t i = 0; i < in.size();) {
        std::size_t n = 0;
        // The first byte of a run picks its kind and always counts towards it, so n is at least 1
        // and the outer loop moves on.
        if (in[i] == 0) {
            while (i + n < in.size() && in[i + n] == 0 && n < 192) {
                n++;
            }
            // Codes from 64 up mean zeros: a run of 1 gives 64 and the longest, 192, gives 255,
            // the most a byte holds. A longer run is split.
            out.push_back(static_cast<std::uint8_t>(n + 63));
        } else {
            while (i + n < in.size() && in[i + n] != 0 && n < 64) {
                n++;
            }
            // Codes below 64 mean literals: 1 gives 0 and 64 gives 63, with the bytes themselves
            // following. One more literal would collide with the code for a single zero.
            out.push_back(static_cast<std::uint8_t>(n - 1));
            out.insert(out.end(), in.begin() + static_cast<long>(i),
                       in.begin() + static_cast<long>(i + n));
        }
        i += n;
    }
    return out;
}

bytes padded(bytes b, std::size_t unit = 512) {
    // Rounds up to whole units: 3 bytes become 512, while 512 stay 512 and an empty vector stays
    // empty.
    b.resize((b.size() + unit - 1) / unit * unit, 0);
    return b;
}

TEST_F(ZfsBlocks, ReadsABlockOfEveryChecksumType) {
    ldr::zfs_vdev *disk = t.disk(nullptr, 0);
    for (unsigned checksum : {OFF, FLETCHER2, FLETCHER4, SHA256}) {
        bytes block = pattern(4096, checksum);
        t.write(disk, 8192, block.data(), block.size());
        auto bp = make_bp({{0, 8192}}, 4096, 4096, OFF, checksum);
        test::set_checksum(bp, block.data());
        bytes out;
        std::string shown;
        EXPECT_EQ(read(bp, 4096, &out, &shown), 0) << checksum;
        EXPECT_EQ(out, block) << checksum;
        EXPECT_EQ(shown, "") << checksum;
        // With the checksum off nothing would notice a changed byte, so the damaged read is tried
        // only for the other types.
        if (checksum != OFF) {
            // Flips one bit inside the stored block, which spans 8192 to 12287, and leaves the
            // pointer's checksum as it was. The pointer has a single copy, so the read must fail.
            // The next round writes the block afresh and clears the damage.
            test::zfs_test_pool::disk_of(disk).data[8192 + 100] ^= 1;
            EXPECT_EQ(read(bp, 4096, &out, &shown), ldr::ERR_IO) << checksum;
            EXPECT_EQ(shown, ALL_COPIES) << checksum;
        }
    }
}

TEST_F(ZfsBlocks, TriesTheCopiesInTurn) {
    ldr::zfs_vdev *a = t.disk(nullptr, 0);
    ldr::zfs_vdev *b = t.disk(nullptr, 1);
    bytes block = pattern(2048, 1);
    t.write(a, 0, block.data(), block.size());
    t.write(b, 4096, block.data(), block.size());
    // The bad copy lies on the same disk as a good one, so it is the offset in the pointer that
    // picks between them.
    bytes bad = block;
    bad[7] ^= 0x40;
    t.write(a, 65536, bad.data(), bad.size());
    // Each pair is a vdev number and an offset. Only vdevs 0 and 1 exist here, so 5, 7 and 9 stand
    // for missing ones.
    struct {
        const char *why;
        std::initializer_list<test::dva> dvas;
        int error;
        const char *shown;
    } cases[] = {
        {"the first copy", {{0, 0}, {1, 4096}}, 0, ""},
        {"a first copy on a missing vdev: the second, silently", {{7, 0}, {1, 4096}}, 0, ""},
        {"a first copy that fails its checksum: the second, silently",
         {{0, 65536}, {1, 4096}},
         0,
         ""},
        {"the third copy after two bad ones", {{0, 65536}, {5, 0}, {1, 4096}}, 0, ""},
        {"a copy past the end of its disk, then none", {{1, 1 << 20}}, ldr::ERR_IO, ALL_COPIES},
        {"every copy bad", {{0, 65536}, {9, 0}}, ldr::ERR_IO, ALL_COPIES},
        {"no copy at all (a hole)", {}, ldr::ERR_IO, ALL_COPIES},
    };
    for (const auto &c : cases) {
        auto bp = make_bp(c.dvas, 2048, 2048, OFF, FLETCHER4);
        // The checksum is that of the good block whichever copies the pointer names, so a case
        // turns only on what its copies hold.
        test::set_checksum(bp, block.data());
        bytes out;
        std::string shown;
        EXPECT_EQ(read(bp, 2048, &out, &shown), c.error) << c.why;
        if (c.error == 0) {
            EXPECT_EQ(out, block) << c.why;
        }
        EXPECT_EQ(shown, c.shown) << c.why;
    }
}

TEST_F(ZfsBlocks, DecompressesLzjbAndZleAndRefusesTheRest) {
    ldr::zfs_vdev *disk = t.disk(nullptr, 0);
    bytes block = pattern(8192, 3);
    for (std::size_t i = 0; i < block.size(); i += 3) {
        block[i] = 0; // runs of zeros for ZLE
    }
    // The map byte 0x01 makes the first item a match, and the bytes 0x00 0x01 ask for 3 bytes from
    // 1 byte back. Nothing has been output yet, so that lies before the start of the buffer.
    bytes before_start = padded({0x01, 0x00, 0x01});
    // In the last case 0x40 yields one zero. The 511 padding zeros then read as pairs, a code for
    // one literal and the literal, which adds 255 bytes and leaves a code without its byte. That
    // is 256 of the 8192 bytes wanted.
    struct {
        const char *why;
        unsigned compression;
        bytes stored;
        int error;
        std::string shown;
    } cases[] = {
        {"lzjb", LZJB, padded(lzjb_literals(block)), 0, ""},
        {"zle", ZLE, padded(zle(block)), 0, ""},
        {"gzip is named and refused", GZIP_6, padded(lzjb_literals(block)), ldr::ERR_IO,
         std::string("ZFS: unsupported compression algorithm gzip-6\n") + ALL_COPIES},
        {"a value past the table is numbered", 20, padded(lzjb_literals(block)), ldr::ERR_IO,
         std::string("ZFS: unsupported compression algorithm 20\n") + ALL_COPIES},
        {"an lzjb match before the start fails the copy", LZJB, before_start, ldr::ERR_IO,
         ALL_COPIES},
        {"a zle stream that ends early fails the copy", ZLE, padded({0x40}), ldr::ERR_IO,
         ALL_COPIES},
    };
    for (const auto &c : cases) {
        t.write(disk, 0, c.stored.data(), c.stored.size());
        auto bp = make_bp({{0, 0}}, c.stored.size(), block.size(), c.compression, FLETCHER4);
        // The checksum covers the stored bytes, not the decompressed ones. Every case therefore
        // passes verification, and the failures come from the decompression step.
        test::set_checksum(bp, c.stored.data());
        bytes out;
        std::string shown;
        EXPECT_EQ(read(bp, block.size(), &out, &shown), c.error) << c.why;
        if (c.error == 0) {
            EXPECT_EQ(out, block) << c.why;
        }
        EXPECT_EQ(shown, c.shown) << c.why;
    }
}

TEST_F(ZfsBlocks, RefusesBlocksThatDoNotFitOrAreTooLarge) {
    // The disk is made 2 MB so that the 1 MB physical read below lies within it and is refused for
    // its size, not for running off the end.
    ldr::zfs_vdev *disk = t.disk(nullptr, 0, 1 << 21);
    bytes block = pattern(4096, 4);
    t.write(disk, 0, block.data(), block.size());
    auto bp = make_bp({{0, 0}}, 4096, 4096, OFF, FLETCHER4);
    test::set_checksum(bp, block.data());
    bytes out;
    std::string shown;
    EXPECT_EQ(read(bp, 4095, &out, &shown), ldr::ERR_IO) << "a destination too small";
    EXPECT_EQ(out, bytes(4095, 0xEE)) << "nothing written to it";
    // From here the destination is as large as the logical size, so a short buffer can't be the
    // ground for the refusal.
    auto huge = make_bp({{0, 0}}, 512, 1 << 20, LZJB, FLETCHER4);
    EXPECT_EQ(read(huge, 1 << 20, &out, &shown), ldr::ERR_IO) << "1 MB said to be logical";
    auto wide = make_bp({{0, 0}}, 1 << 20, 1 << 20, OFF, FLETCHER4);
    EXPECT_EQ(read(wide, 1 << 20, &out, &shown), ldr::ERR_IO) << "1 MB said to be physical";
}

TEST_F(ZfsBlocks, ReadsWholeAllocationUnits) {
    ldr::zfs_vdev *disk = t.disk(nullptr, 0);
    // A shift of 12 makes the unit 4096 bytes, eight times the block. The destination has room for
    // 512 only, so the rest of the unit must not reach it.
    disk->ashift = 12;
    bytes block = pattern(512, 5);
    t.write(disk, 4096, block.data(), block.size());
    auto bp = make_bp({{0, 4096}}, 512, 512, OFF, SHA256);
    test::set_checksum(bp, block.data());
    bytes out;
    std::string shown;
    EXPECT_EQ(read(bp, 512, &out, &shown), 0);
    EXPECT_EQ(out, block);
    // A shift of 30 would mean reading 1 GB for a 512-byte block.
    disk->ashift = 30;
    EXPECT_EQ(read(bp, 512, &out, &shown), ldr::ERR_IO) << "an absurd allocation unit";
}

TEST_F(ZfsBlocks, GangBlocksAreTheirMembersInTurn) {
    ldr::zfs_vdev *disk = t.disk(nullptr, 0);
    bytes block = pattern(3072, 6);
    // Members of 1024, 512 and 1536 bytes, scattered; the header's second copy is good.
    const std::uint64_t at[] = {20480, 8192, 12288};
    // The sizes add up to the 3072 bytes of the block. The offsets are not in rising order, so
    // joining the members by their place on disk would give the wrong bytes.
    const std::size_t size[] = {1024, 512, 1536};
    bytes header(512, 0);
    std::size_t from = 0;
    for (int i = 0; i < 3; i++) {
        bytes member(block.begin() + static_cast<long>(from),
                     block.begin() + static_cast<long>(from + size[i]));
        t.write(disk, at[i], member.data(), member.size());
        auto bp = make_bp({{0, at[i]}}, size[i], size[i], OFF, FLETCHER4);
        test::set_checksum(bp, member.data());
        // Block pointers are 128 bytes each, so the three members fill the first 384 bytes of the
        // header, in the order of the data.
        std::memcpy(header.data() + 128 * i, bp.data(), 128);
        from += size[i];
    }
    t.write(disk, 40960, header.data(), header.size());
    // This header's first member is a gang pointer back to the header itself. Following it must
    // end in an error, not recurse without end.
    bytes looping(512, 0);
    auto self = make_bp({{0, 49152, true}}, 512, 512, OFF, FLETCHER4);
    std::memcpy(looping.data(), self.data(), 128);
    t.write(disk, 49152, looping.data(), looping.size());

    bytes out;
    std::string shown;
    auto gang = make_bp({{3, 0, true}, {0, 40960, true}}, 3072, 3072, OFF, GANG);
    EXPECT_EQ(read(gang, 3072, &out, &shown), 0);
    EXPECT_EQ(out, block);
    EXPECT_EQ(shown, "");
    // The first two members end at 1536 and the third needs 1536 more, one byte beyond this
    // destination.
    EXPECT_EQ(read(gang, 3071, &out, &shown), ldr::ERR_IO) << "members past the destination";
    EXPECT_EQ(read(self, 512, &out, &shown), ldr::ERR_IO) << "a header that names itself";
}

TEST_F(ZfsBlocks, MirrorsReadTheFirstHealthyChildThatVerifies) {
    ldr::zfs_vdev *m = t.mirror(0, 3);
    bytes block = pattern(1024, 7);
    bytes bad = block;
    bad[0] ^= 1;
    auto *c0 = test::zfs_test_pool::child(m, 0);
    auto *c1 = test::zfs_test_pool::child(m, 1);
    auto *c2 = test::zfs_test_pool::child(m, 2);
    // Child 0 stays ONLINE but holds a flipped bit, so only the checksum can rule it out. The
    // mirror has to verify each child itself to know when to go on to the next.
    t.write(c0, 0, bad.data(), bad.size());
    t.write(c1, 0, block.data(), block.size());
    t.write(c2, 0, block.data(), block.size());
    auto bp = make_bp({{0, 0}}, 1024, 1024, OFF, FLETCHER4);
    test::set_checksum(bp, block.data());
    bytes out;
    std::string shown;
    EXPECT_EQ(read(bp, 1024, &out, &shown), 0);
    EXPECT_EQ(out, block);
    EXPECT_EQ(shown, "") << "a bad child is passed over silently";
    EXPECT_EQ(t.disk_of(c2).reads, 0) << "children after the first good one are not read";
    c1->state = ldr::VDEV_STATE_OFFLINE;
    EXPECT_EQ(read(bp, 1024, &out, &shown), 0);
    // The read counts run on through the test: this 1 is from the first read, while child 2 gets
    // its first read now.
    EXPECT_EQ(t.disk_of(c1).reads, 1) << "a child not ONLINE is not read";
    EXPECT_EQ(t.disk_of(c2).reads, 1);
    c2->state = ldr::VDEV_STATE_FAULTED;
    EXPECT_EQ(read(bp, 1024, &out, &shown), ldr::ERR_IO) << "only a bad child left";
    c0->state = ldr::VDEV_STATE_REMOVED;
    // Calls the mirror's own routine, so the error is seen without the loop over copies in
    // block_read.
    EXPECT_EQ(ldr::vdev_mirror_read(m, bp.data(), out.data(), 0, 1024), ldr::ERR_IO)
        << "no child ONLINE";
}

TEST_F(ZfsBlocks, ReplacingVdevsReadTheirFirstChild) {
    ldr::zfs_vdev *r = t.add(nullptr, 0, ldr::vdev_replacing_read);
    ldr::zfs_vdev *old_disk = t.disk(r, 0);
    t.disk(r, 1);
    bytes block = pattern(512, 8);
    t.write(old_disk, 0, block.data(), block.size());
    bytes out(512);
    // No block pointer is passed, so there is no checksum to check against at this level.
    EXPECT_EQ(ldr::vdev_replacing_read(r, nullptr, out.data(), 0, 512), 0);
    EXPECT_EQ(out, block);
    // The second child is still there, yet the read fails: a replacing vdev doesn't fall back on
    // it.
    old_disk->state = ldr::VDEV_STATE_CANT_OPEN;
    EXPECT_EQ(ldr::vdev_replacing_read(r, nullptr, out.data(), 0, 512), ldr::ERR_IO);
}

// A block of `size` bytes whose last 40 are an embedded trailer with the verifier in place,
// checksummed by `routine`, and written as a machine of the other byte order writes it when
// `swapped`.
bytes embedded_block(std::size_t size, const ldr::zio_cksum &verifier,
                     ldr::checksum_routine routine, bool swapped) {
    bytes block = pattern(size, 9);
    std::uint8_t *trailer = block.data() + size - 40;
    auto put = [&](std::uint8_t *p, std::uint64_t v) {
        swapped ? ldr::be64enc(p, v) : ldr::le64enc(p, v);
    };
    // The trailer is 40 bytes: the magic in the first 8, then four 8-byte words that end the
    // block.
    put(trailer, ldr::ZIO_EMBEDDED_MAGIC);
    for (int k = 0; k < 4; k++) {
        put(trailer + 8 + 8 * k, verifier.word[k]);
    }
    ldr::zio_cksum c{};
    // The sum is taken with the verifier in the checksum's place, then the loop below overwrites
    // the verifier with the sum. A reader must put the same verifier back before summing, so a
    // block found in the wrong place doesn't match.
    routine(block.data(), size, &c);
    for (int k = 0; k < 4; k++) {
        put(trailer + 8 + 8 * k, c.word[k]);
    }
    return block;
}

TEST_F(ZfsBlocks, EmbeddedChecksumsInEitherByteOrder) {
    auto label = make_bp({}, 1024, 1024, OFF, LABEL);
    auto zilog = make_bp({{0, 0}}, 1024, 1024, OFF, ZILOG2);
    // Gives the pointer the words 0x1111, 0x2222, 0x3333 and 0x4444, the same four that
    // zilog_verifier holds.
    for (int k = 0; k < 4; k++) {
        ldr::le64enc(zilog.data() + ldr::BP_CHECKSUM_OFFSET + 8 * k, 0x1111 * (k + 1));
    }
    auto gang = make_bp({{2, 0x6000, true}}, 512, 512, OFF, FLETCHER4);
    // With the physical birth cleared, the birth that must verify is the 10 in gang_verifier.
    ldr::le64enc(gang.data() + ldr::BP_PHYSICAL_BIRTH_OFFSET, 0);
    // A label's verifier is its own offset in the first word. Read at 16384 + 262144 = 278528, the
    // same bytes are summed with another first word and fail.
    const ldr::zio_cksum at_16k = {{16384, 0, 0, 0}};
    const ldr::zio_cksum zilog_verifier = {{0x1111, 0x2222, 0x3333, 0x4444}};
    const ldr::zio_cksum gang_verifier = {{2, 0x6000, 10, 0}};
    struct {
        const char *why;
        const test::blkptr &bp;
        bytes block;
        std::uint64_t offset;
        int error;
    } cases[] = {
        {"a label at its own offset", label,
         embedded_block(1024, at_16k, ldr::sha256_checksum, false), 16384, 0},
        {"a label read at another offset", label,
         embedded_block(1024, at_16k, ldr::sha256_checksum, false), 16384 + 262144, ldr::ERR_IO},
        {"a label of the other byte order", label,
         embedded_block(1024, at_16k, ldr::sha256_checksum, true), 16384, 0},
        {"a label of the other byte order, elsewhere", label,
         embedded_block(1024, at_16k, ldr::sha256_checksum, true), 0, ldr::ERR_IO},
        {"an intent-log block: the pointer's words verify", zilog,
         embedded_block(1024, zilog_verifier, ldr::fletcher_4_native, false), 0, 0},
        {"an intent-log block of the other byte order", zilog,
         embedded_block(1024, zilog_verifier, ldr::fletcher_4_byteswap, true), 0, 0},
        {"a gang header: vdev, offset and birth verify, whatever the type says", gang,
         embedded_block(512, gang_verifier, ldr::sha256_checksum, false), 0, 0},
    };
    for (auto &c : cases) {
        // Verifying changes the trailer in place for a while, hence the copy. It must be restored
        // after a mismatch too, as the failing cases check.
        bytes before = c.block;
        EXPECT_EQ(ldr::checksum_verify(c.bp.data(), c.block.data(), c.offset), c.error) << c.why;
        EXPECT_EQ(c.block, before) << c.why << ": the trailer is put back";
    }
}

TEST_F(ZfsBlocks, ChecksumTypesWithoutRoutinesAreInvalid) {
    bytes block(512, 0);
    // 10 is one past ZILOG2, the highest type named here, and 255 is the most a byte can hold.
    for (unsigned type : {0u, 1u, 10u, 255u}) {
        auto bp = make_bp({{0, 0}}, 512, 512, OFF, type);
        EXPECT_EQ(ldr::checksum_verify(bp.data(), block.data(), 0), ldr::ERR_INVAL) << type;
    }
    // The pointer's checksum words are never set here, so the match is of zeros with zeros.
    auto off = make_bp({{0, 0}}, 512, 512, OFF, OFF);
    EXPECT_EQ(ldr::checksum_verify(off.data(), block.data(), 0), 0) << "off: four zero words";
}

} // namespace
