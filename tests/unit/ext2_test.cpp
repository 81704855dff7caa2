// The ext2 reader on images made by mke2fs from one tree: every block size, inode size and
// revision reads back the tree byte for byte; damaged images give error numbers, never a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/libstand/file.h"
#include "memory_device.h"
#include "reader_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = LDR_FIXTURE_DIR;
const fs::path tree = fixtures / "ext2-tree";

using test::host_bytes;

// Each TEST_P below runs once for each image named in the instantiation, with a newly read copy of
// it.
struct Ext2 : testing::TestWithParam<const char *> {
    // Holds the image in memory and records the transfers made on it, which the layout and
    // run-length tests inspect.
    test::memory_medium medium;

    void SetUp() override { load(GetParam()); }

    void load(const std::string &image) {
        medium.bytes = host_bytes(fixtures / (image + ".img"));
        // A fatal failure here returns only from load, but as it happens during SetUp the test
        // body is skipped as well.
        ASSERT_FALSE(medium.bytes.empty()) << image;
    }

    // Gives a descriptor, or the error number negated, which is how the lookup tests compare it.
    int open(const std::string &path) {
        return test::open_on(medium, ldr::ext2fs_ops, path.c_str());
    }

    std::vector<std::uint8_t> contents(const std::string &path, std::size_t piece) {
        return test::read_back(medium, ldr::ext2fs_ops, path, piece);
    }

    std::set<std::string> listing(const std::string &path) {
        return test::names_in(medium, ldr::ext2fs_ops, path);
    }
};

TEST_P(Ext2, EveryFileReadsBackAsWritten) {
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(tree)) {
        // symlink_status does not follow links, so they are left out here instead of being counted
        // as the files they point to; they have a test of their own.
        if (!fs::is_regular_file(entry.symlink_status())) {
            continue;
        }
        // The relative path has no leading slash, so one is put in front to start the lookup at
        // the image's root.
        std::string path = "/";
        path += fs::relative(entry.path(), tree).string();
        SCOPED_TRACE(path);
        // The comparisons below go through EXPECT_TRUE, so a mismatch does not print two whole
        // files.
        std::vector<std::uint8_t> want = host_bytes(entry.path());
        // Odd pieces go through the read-ahead buffer, large ones straight to the reader.
        EXPECT_TRUE(contents(path, 77) == want);
        // Above this size a file needs at least two 64 KB reads, so the second one has to carry on
        // where the first stopped.
        if (want.size() > 100000) {
            EXPECT_TRUE(contents(path, 65536) == want);
        }
        files++;
    }
    // Guards against passing on a tree that is missing or mostly empty, where the loop would have
    // little or nothing to compare.
    EXPECT_GT(files, 120u);
}

TEST_P(Ext2, LargeReadsReachTheDeviceAsRuns) {
    // medium.bin's blocks lie one after another but for the indirect blocks between them.
    const std::size_t size = fs::file_size(tree / "medium.bin");
    int fd = open("/medium.bin");
    ASSERT_GE(fd, 0);
    // Drops the transfers made while opening, such as those for the superblock and the directory,
    // so only the file's own reads are counted.
    medium.transfers.clear();
    std::vector<std::uint8_t> buffer(65536);
    std::size_t total = 0;
    // The loop ends on an error as well as at the end of the file; the total compared afterwards
    // tells the two apart.
    for (ldr::ssize_t n; (n = ldr::read(fd, buffer.data(), buffer.size())) > 0;) {
        total += static_cast<std::size_t>(n);
    }
    ldr::close(fd);
    EXPECT_EQ(total, size);
    std::size_t largest = 0;
    for (const test::transfer &t : medium.transfers) {
        largest = std::max(largest, t.size);
    }
    // Equality works both ways: with 1 KB blocks, 64 neighbouring blocks must go out as one
    // 65536-byte request, and no request may exceed what the caller asked for.
    EXPECT_EQ(largest, buffer.size()) << "a run as long as the read";
    // Per 64 KB read, a run or two and the odd indirect block; one request per block would
    // be 300 (1 KB blocks) to 75 (4 KB).
    EXPECT_LE(medium.transfers.size(), 3 * (size / buffer.size() + 1));
}

TEST_P(Ext2, DirectoriesListWhatTheTreeHolds) {
    for (const char *dir : {"", "/dir", "/dir/sub", "/many"}) {
        SCOPED_TRACE(dir);
        // The host's directory iterator leaves out these two entries, but ext2 stores them in each
        // directory and the reader lists them.
        std::set<std::string> want = {".", ".."};
        for (const auto &entry : fs::directory_iterator(tree.string() + dir)) {
            want.insert(entry.path().filename().string());
        }
        // mke2fs creates lost+found in the root itself, so it is in the image but not in the
        // source tree.
        if (*dir == '\0') {
            want.insert("lost+found");
        }
        EXPECT_EQ(listing(std::string(dir) + "/"), want);
    }
}

TEST_P(Ext2, StatReportsTypeOwnerAndSize) {
    ldr::file_stat st = {};
    int fd = open("/medium.bin");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    // Only the type bits are compared, so the permissions the fixture was built with do not
    // matter.
    EXPECT_EQ(st.mode & ldr::MODE_TYPE_MASK, ldr::MODE_REGULAR);
    EXPECT_EQ(st.size, static_cast<std::int64_t>(fs::file_size(tree / "medium.bin")));
    EXPECT_EQ(st.uid, 0u);
    ldr::close(fd);
    fd = open("/dir");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    EXPECT_EQ(st.mode & ldr::MODE_TYPE_MASK, ldr::MODE_DIRECTORY);
    ldr::close(fd);
}

TEST_P(Ext2, SymbolicLinksResolve) {
    std::vector<std::uint8_t> hello = host_bytes(tree / "hello.txt");
    std::vector<std::uint8_t> deep = host_bytes(tree / "dir/sub/deep.txt");
    EXPECT_TRUE(contents("/fastlink", 512) == hello);           // text in the inode
    EXPECT_TRUE(contents("/slowlink", 512) == deep);            // text in a data block
    EXPECT_TRUE(contents("/dir/abslink", 512) == deep);         // from the root
    EXPECT_TRUE(contents("dir/sub/uplink", 512) == hello);      // relative to its directory
    EXPECT_TRUE(contents("//dir//sub//deep.txt", 512) == deep); // slashes run together
}

TEST_P(Ext2, SeekFromTheEndReachesIt) {
    int fd = open("/hello.txt");
    ASSERT_GE(fd, 0);
    // lseek returns the new position, so seeking to the end yields the file's size. A read from
    // there returns 0, the mark of the end, and not an error.
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_END),
              static_cast<ldr::off_t>(fs::file_size(tree / "hello.txt")));
    char c;
    EXPECT_EQ(ldr::read(fd, &c, 1), 0);
    // A position before the start is refused with -1.
    EXPECT_EQ(ldr::lseek(fd, -1, ldr::SEEK_FROM_START), -1);
    ldr::close(fd);
}

struct lookup_case {
    const char *path;
    // Stored as a positive number; the test negates it to match what open gives.
    int error;
    const char *why;
};

// A cycle of links has to end in an error and not run on, and here it is the same "no entry" error
// as for a missing name. A link to a file followed by more path fails just as the file itself
// would.
const lookup_case lookup_cases[] = {
    {"/missing", ldr::ERR_NOENT, "no such entry"},
    {"/hello.txt/more", ldr::ERR_NOTDIR, "a file in the middle of the path"},
    {"/loop1", ldr::ERR_NOENT, "links that never end"},
    {"/dir/sub/uplink/x", ldr::ERR_NOTDIR, "a link to a file, then more path"},
};

TEST_P(Ext2, LookupsFailWithTheirErrors) {
    for (const lookup_case &c : lookup_cases) {
        EXPECT_EQ(open(c.path), -c.error) << c.path << ": " << c.why;
    }
    // An ext2 name has at most 255 bytes, so 256 can match no entry; the answer is the ordinary
    // "no entry" error.
    std::string long_name = "/" + std::string(256, 'x');
    EXPECT_EQ(open(long_name), -ldr::ERR_NOENT);
}

// Each value is a fixture's name without ".img"; adding one here runs all the Ext2 tests on that
// image.
INSTANTIATE_TEST_SUITE_P(Images, Ext2,
                         testing::Values("ext2-r0-1k", "ext2-1k-128", "ext2-1k-256", "ext2-2k-128",
                                         "ext2-2k-256", "ext2-4k-128", "ext2-4k-256"));

// Uses a single image because storing a type in directory entries is an optional ext2 feature,
// which an image need not have.
TEST(Ext2Types, ReaddirReportsEntryTypes) {
    test::memory_medium medium;
    medium.bytes = host_bytes(fixtures / "ext2-1k-128.img");
    int fd = test::open_on(medium, ldr::ext2fs_ops, "/");
    ASSERT_GE(fd, 0);
    std::map<std::string, int> types;
    while (ldr::dir_entry *e = ldr::readdir(fd)) {
        // The name and type are copied into the map at once, so nothing relies on the entry after
        // the next readdir.
        types[e->name] = e->type;
    }
    EXPECT_EQ(types["dir"], ldr::DIRENT_DIRECTORY);
    EXPECT_EQ(types["hello.txt"], ldr::DIRENT_REGULAR);
    EXPECT_EQ(types["fastlink"], ldr::DIRENT_LINK);
}

TEST(Ext2Layout, GroupDescriptorsFollowTheSuperblock) {
    // 1 KB blocks: superblock in block 1, descriptors in block 2; 4 KB: both in block 0's
    // neighbourhood, descriptors from byte 4096.
    for (auto [image, byte] : {std::pair{"ext2-1k-128", 2048u}, std::pair{"ext2-2k-128", 2048u},
                               std::pair{"ext2-4k-256", 4096u}}) {
        // A new medium for each image starts with an empty record, so transfers 0 and 1 are the
        // first two reads that opening makes.
        test::memory_medium medium;
        medium.bytes = host_bytes(fixtures / (std::string(image) + ".img"));
        int fd = test::open_on(medium, ldr::ext2fs_ops, "/");
        ASSERT_GE(fd, 0) << image;
        // Fatal because the next lines index the first two transfers.
        ASSERT_GE(medium.transfers.size(), 2u);
        // Transfers are counted in 512-byte sectors: the superblock at byte 1024 is sector 2 for
        // any block size, and descriptors at byte 4096 are sector 8.
        EXPECT_EQ(medium.transfers[0].block * 512, 1024u) << image;
        EXPECT_EQ(medium.transfers[1].block * 512, byte) << image;
        ldr::close(fd);
    }
}

TEST(Ext2Layout, OtherMediaAreNotExt2) {
    test::memory_medium medium;
    medium.bytes.assign(1 << 20, 0);
    EXPECT_EQ(test::open_on(medium, ldr::ext2fs_ops, "/"), -ldr::ERR_INVAL);
    // The superblock takes bytes 1024 to 2047, so 1500 bytes leave only 476 of it.
    medium.bytes.resize(1500); // the superblock is cut short
    EXPECT_EQ(test::open_on(medium, ldr::ext2fs_ops, "/"), -ldr::ERR_INVAL);
}

struct damage_case {
    const char *image;
    const char *path;
    bool read; // the damage shows when reading, not at open
    // Compared with the negated result of open when read is false, and with ldr::errnum after the
    // read when it is true.
    int error;
};

// The same damage can show at different stages: with "reclen-zero", opening /hello.txt fails
// because the lookup walks the root directory, while "/" itself opens and fails only when its
// entries are read.
const damage_case damage_cases[] = {
    {"reclen-zero", "/hello.txt", false, ldr::ERR_IO},
    {"reclen-zero", "/", true, ldr::ERR_IO},
    {"reclen-past-block", "/hello.txt", false, ldr::ERR_IO},
    {"inode-past-end", "/hello.txt", false, ldr::ERR_IO},
    {"pointer-past-end", "/hello.txt", true, ldr::ERR_IO},
    {"indirect-past-end", "/medium.bin", true, ldr::ERR_IO},
    {"entry-past-end", "/medium.bin", true, ldr::ERR_IO},
    {"huge-directory", "/dir/missing", false, ldr::ERR_IO},
    {"huge-link", "/fastlink", false, ldr::ERR_NOENT},
    {"fast-link-too-long", "/fastlink", false, ldr::ERR_IO},
    {"inode-table-past-end", "/hello.txt", false, ldr::ERR_IO},
    {"no-blocks-per-group", "/hello.txt", false, ldr::ERR_INVAL},
    {"block-size-too-big", "/hello.txt", false, ldr::ERR_INVAL},
};

TEST(Ext2Damage, DamagedImagesGiveErrors) {
    for (const damage_case &c : damage_cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.path);
        test::memory_medium medium;
        medium.bytes = host_bytes(fixtures / (std::string("ext2-bad-") + c.image + ".img"));
        ASSERT_FALSE(medium.bytes.empty());
        int fd = test::open_on(medium, ldr::ext2fs_ops, c.path);
        if (!c.read) {
            EXPECT_EQ(fd, -c.error);
        } else {
            ASSERT_GE(fd, 0);
            // Larger than medium.bin, so a single read asks for the whole file and must come to
            // the damaged block.
            std::vector<std::uint8_t> buffer(1 << 20);
            // readdir returns null both at the end and on an error, so only errnum separates the
            // two. It is cleared first because a value left by an earlier case could make this one
            // pass.
            ldr::errnum = 0;
            ldr::ssize_t n = 0;
            if (std::string(c.path) == "/") {
                while (ldr::readdir(fd) != nullptr) {
                }
            } else {
                n = ldr::read(fd, buffer.data(), buffer.size());
            }
            // For the directory n was never assigned and stays 0; its failure shows in errnum
            // alone.
            EXPECT_EQ(n, std::string(c.path) == "/" ? 0 : -1);
            EXPECT_EQ(ldr::errnum, c.error);
            ldr::close(fd);
        }
        // Damage is found quickly, not after scanning the medium.
        EXPECT_LT(medium.transfers.size(), 100u);
    }
}

} // namespace
