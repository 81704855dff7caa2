// The UFS reader on images made by makefs from one tree: UFS1 and UFS2 with every block size
// read the tree back byte for byte and agree with sleuthkit's icat wherever sleuthkit reads the
// image; holes read as zeros; the superblock search takes a UFS2 superblock only where it says
// it lies; contiguous blocks reach the device as one request; writes change existing blocks
// only; damaged images give error numbers, never a hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/libstand/file.h"
#include "memory_device.h"
#include "reader_files.h"

namespace {

namespace fs = std::filesystem;

// The build supplies LDR_FIXTURE_DIR. The two trees below are made from this path, so it must stay
// first: globals of one file are initialised in the order they stand.
const fs::path fixtures = LDR_FIXTURE_DIR;
const fs::path tree = fixtures / "ufs-tree";
const fs::path small_tree = fixtures / "ufs-small-tree";

using bytes = std::vector<std::uint8_t>;

using test::host_bytes;

// What a shell command prints on its standard output.
bytes command_output(const std::string &command) {
    bytes out;
    std::FILE *p = popen(command.c_str(), "r");
    // A command that cannot be started gives no bytes, which then differ from any non-empty file.
    if (p == nullptr) {
        return out;
    }
    char buffer[65536];
    // fread returns 0 at the end of the pipe or on an error; either ends the loop. Bytes are kept
    // as they come, zeros included.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
        out.insert(out.end(), buffer, buffer + n);
    }
    pclose(p);
    return out;
}

// Gives a descriptor, or the error number negated, which is the form the lookup tests compare.
int open_ufs(test::memory_medium &medium, const std::string &path) {
    return test::open_on(medium, ldr::ufs_ops, path.c_str());
}

// `piece` is the size of one read; tests vary it to take different paths through the open-file
// layer.
bytes contents(test::memory_medium &medium, const std::string &path, std::size_t piece) {
    return test::read_back(medium, ldr::ufs_ops, path, piece);
}

// `length` bytes at `offset` of a file.
bytes piece_of(test::memory_medium &medium, const std::string &path, ldr::off_t offset,
               std::size_t length) {
    int fd = open_ufs(medium, path);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(ldr::lseek(fd, offset, ldr::SEEK_FROM_START), offset);
    bytes out(length);
    ldr::ssize_t n = ldr::read(fd, out.data(), length);
    // The buffer is cut to the count read: a short read gives fewer bytes and an error none, so a
    // comparison with == checks the length as well.
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    ldr::close(fd);
    return out;
}

struct image_case {
    const char *name;
    const fs::path *tree;
    bool sleuthkit; // sleuthkit reads it too: NAME.fls lists its files
};

// Googletest finds this overload by argument-dependent lookup and prints the image's name for a
// parameter instead of the raw bytes of the struct.
void PrintTo(const image_case &c, std::ostream *os) {
    *os << c.name;
}

// The two UFS2 images marked true have a superblock at 65536, where sleuthkit looks. A row added
// here runs through all the Ufs tests, so its tree must hold the names they use: hello.txt,
// medium.bin, dir, boot, names and the links.
const image_case images[] = {
    {"ufs1-4k", &tree, true},          {"ufs1-8k", &tree, true},
    {"ufs1-16k", &tree, true},         {"ufs1-32k", &tree, true},
    {"ufs1-64k", &tree, true},         {"ufs2-4k", &tree, false},
    {"ufs2-8k", &tree, false},         {"ufs2-16k", &tree, false},
    {"ufs2-32k", &tree, false},        {"ufs2-64k", &tree, true},
    {"ufs1-small", &small_tree, true}, {"ufs2-sb65536", &small_tree, true},
};

struct Ufs : testing::TestWithParam<image_case> {
    test::memory_medium medium;
    fs::path image;
    fs::path source;

    // The image is loaded afresh for each test, so a test starts with its own bytes and an own
    // record of transfers. A fatal failure here keeps the test body from running on an empty
    // medium.
    void SetUp() override {
        image = fixtures / (std::string(GetParam().name) + ".img");
        source = *GetParam().tree;
        medium.bytes = host_bytes(image);
        ASSERT_FALSE(medium.bytes.empty()) << image;
    }

    int open(const std::string &path) { return open_ufs(medium, path); }

    std::set<std::string> listing(const std::string &path) {
        return test::names_in(medium, ldr::ufs_ops, path);
    }
};

TEST_P(Ufs, EveryFileReadsBackAsWritten) {
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(source)) {
        // symlink_status looks at the entry itself, so symbolic links are left out here;
        // SymbolicLinksResolve reads them.
        if (!fs::is_regular_file(entry.symlink_status())) {
            continue;
        }
        std::string path = "/" + fs::relative(entry.path(), source).string();
        SCOPED_TRACE(path);
        bytes want = host_bytes(entry.path());
        // Odd pieces go through the read-ahead buffer, large ones straight to the reader.
        EXPECT_TRUE(contents(medium, path, 77) == want);
        if (want.size() > 100000) {
            EXPECT_TRUE(contents(medium, path, 65536) == want);
            EXPECT_TRUE(contents(medium, path, want.size()) == want);
        }
        files++;
    }
    // Without this, a tree with no files in it would pass.
    EXPECT_GE(files, 10u);
}

TEST_P(Ufs, DirectoriesListWhatTheTreeHolds) {
    for (const char *dir : {"", "/dir", "/dir/sub", "/boot"}) {
        SCOPED_TRACE(dir);
        // The host's iterator leaves out the two dot entries, which a UFS directory holds, so they
        // are put in by hand. A set makes the order of the entries irrelevant.
        std::set<std::string> want = {".", ".."};
        for (const auto &entry : fs::directory_iterator(source.string() + dir)) {
            want.insert(entry.path().filename().string());
        }
        // The added slash turns "" into "/" and gives the other paths a trailing slash, which the
        // reader has to accept.
        EXPECT_EQ(listing(std::string(dir) + "/"), want);
    }
}

TEST_P(Ufs, StatReportsTypeOwnerAndSize) {
    ldr::file_stat st = {};
    int fd = open("/medium.bin");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    // The mode holds permission bits beside the type; the mask leaves the type alone.
    EXPECT_EQ(st.mode & ldr::MODE_TYPE_MASK, ldr::MODE_REGULAR);
    EXPECT_EQ(st.size, static_cast<std::int64_t>(fs::file_size(source / "medium.bin")));
    EXPECT_EQ(st.uid, 0u);
    EXPECT_EQ(st.gid, 0u);
    ldr::close(fd);
    fd = open("/dir");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    EXPECT_EQ(st.mode & ldr::MODE_TYPE_MASK, ldr::MODE_DIRECTORY);
    ldr::close(fd);
}

TEST_P(Ufs, SymbolicLinksResolve) {
    // Comparing with the host's copy of the target shows that the link was followed: a reader that
    // gave the link's own text would fail.
    bytes hello = host_bytes(source / "hello.txt");
    bytes deep = host_bytes(source / "dir/sub/deep.txt");
    EXPECT_TRUE(contents(medium, "/fastlink", 512) == hello);      // text in the inode
    EXPECT_TRUE(contents(medium, "/slowlink", 512) == deep);       // text in a data block
    EXPECT_TRUE(contents(medium, "/dir/abslink", 512) == deep);    // from the root
    EXPECT_TRUE(contents(medium, "dir/sub/uplink", 512) == hello); // relative to its directory
    EXPECT_TRUE(contents(medium, "//dir///sub//deep.txt", 512) == deep); // slashes run together
}

TEST_P(Ufs, SeekFromTheEndCountsBack) {
    bytes hello = host_bytes(source / "hello.txt");
    auto size = static_cast<ldr::off_t>(hello.size());
    int fd = open("/hello.txt");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_END), size);
    char c;
    EXPECT_EQ(ldr::read(fd, &c, 1), 0);
    // SEEK_FROM_END subtracts the offset: 10 means ten bytes before the end, where POSIX would
    // take -10.
    EXPECT_EQ(ldr::lseek(fd, 10, ldr::SEEK_FROM_END), size - 10);
    char tail[20];
    // Twenty bytes are asked for and ten are left, so the read returns a short count.
    ASSERT_EQ(ldr::read(fd, tail, sizeof tail), 10);
    EXPECT_EQ(bytes(tail, tail + 10), bytes(hello.end() - 10, hello.end()));
    // A position before the start is refused with -1. The next seek is absolute, so it does not
    // depend on where this one left the file.
    EXPECT_EQ(ldr::lseek(fd, -1, ldr::SEEK_FROM_START), -1);
    EXPECT_EQ(ldr::lseek(fd, 100, ldr::SEEK_FROM_START), 100); // past the end: reads nothing
    EXPECT_EQ(ldr::read(fd, &c, 1), 0);
    ldr::close(fd);
}

// `error` is the positive number; the test negates it to compare it with what open returns.
struct lookup_case {
    std::string path;
    int error;
    const char *why;
};

TEST_P(Ufs, LookupsFailWithTheirErrors) {
    const lookup_case cases[] = {
        {"/missing", ldr::ERR_NOENT, "no such entry"},
        {"/hello.txt/more", ldr::ERR_NOTDIR, "a file in the middle of the path"},
        {"/loop1", ldr::ERR_NOENT, "links that never end"},
        {"/dir/sub/uplink/x", ldr::ERR_NOTDIR, "a link to a file, then more path"},
        {"/names/" + std::string(256, 'n'), ldr::ERR_NOENT, "a name over 255 characters"},
    };
    // Endless links end in ERR_NOENT, the same answer as a missing name. The limit on names is
    // tested from both sides: 256 characters fail here, and the file with 255 is read at the end
    // of the test.
    for (const lookup_case &c : cases) {
        EXPECT_EQ(open(c.path), -c.error) << c.path << ": " << c.why;
    }
    for (const char *root : {"", "/", "//"}) {
        int fd = open(root);
        EXPECT_GE(fd, 0) << "the root directory as '" << root << "'";
        ldr::close(fd);
    }
    EXPECT_TRUE(contents(medium, "/names/" + std::string(255, 'n'), 512) ==
                host_bytes(source / "names" / std::string(255, 'n')));
}

// Googletest takes letters, digits and underscores in a parameter's name, so "ufs1-4k" becomes
// "ufs1_4k".
std::string test_name(const testing::TestParamInfo<image_case> &info) {
    std::string name = info.param.name;
    for (char &ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Images, Ufs, testing::ValuesIn(images), test_name);

// The shorter list is filtered from the main table, so an image is described and marked in one
// place.
std::vector<image_case> sleuthkit_images() {
    std::vector<image_case> out;
    for (const image_case &c : images) {
        if (c.sleuthkit) {
            out.push_back(c);
        }
    }
    return out;
}

// Every regular file sleuthkit lists reads as icat reads it. sleuthkit finds a UFS2
// superblock only at 65536, and makefs puts it at 8192: of UFS2 only the images with a copy
// at 65536 are read both ways.
using UfsOracle = Ufs;

// The alias gives a second suite name on the same fixture class, so this test can be instantiated
// with the shorter list alone.
TEST_P(UfsOracle, ReadsWhatSleuthkitReads) {
    std::ifstream listing(fixtures / (std::string(GetParam().name) + ".fls"));
    std::size_t files = 0;
    for (std::string line; std::getline(listing, line);) {
        if (line.rfind("r/r ", 0) != 0) {
            continue;
        }
        // In "r/r 12:\tdir/a" the colon is at index 6, so two characters from index 4 give the
        // inode number 12. The path is what follows the tab.
        std::string inumber = line.substr(4, line.find(':') - 4);
        std::string path = "/" + line.substr(line.find('\t') + 1);
        SCOPED_TRACE(path);
        EXPECT_TRUE(contents(medium, path, 65536) ==
                    command_output("icat '" + image.string() + "' " + inumber));
        files++;
    }
    // A listing that is absent or empty skips the loop, and this check is what fails then.
    EXPECT_GE(files, 10u);
}

INSTANTIATE_TEST_SUITE_P(Images, UfsOracle, testing::ValuesIn(sleuthkit_images()), test_name);

// The check is an EXPECT because a failing ASSERT returns without a value, which a function that
// returns a medium cannot do. The caller gets its own medium and may change the bytes.
test::memory_medium medium_of(const std::string &image) {
    test::memory_medium medium;
    medium.bytes = host_bytes(fixtures / (image + ".img"));
    EXPECT_FALSE(medium.bytes.empty()) << image;
    return medium;
}

TEST(UfsTypes, ReaddirReportsEntryTypes) {
    test::memory_medium medium = medium_of("ufs2-8k");
    int fd = open_ufs(medium, "/");
    ASSERT_GE(fd, 0);
    std::map<std::string, int> types;
    while (ldr::dir_entry *e = ldr::readdir(fd)) {
        types[e->name] = e->type;
    }
    EXPECT_EQ(types["dir"], ldr::DIRENT_DIRECTORY);
    EXPECT_EQ(types["hello.txt"], ldr::DIRENT_REGULAR);
    EXPECT_EQ(types["fastlink"], ldr::DIRENT_LINK);
    ldr::close(fd);
}

TEST(UfsEntries, DeletedEntriesAreSkipped) {
    test::memory_medium medium = medium_of("ufs1-deleted-entry");
    int fd = open_ufs(medium, "/");
    ASSERT_GE(fd, 0);
    std::set<std::string> names;
    while (ldr::dir_entry *e = ldr::readdir(fd)) {
        names.insert(e->name);
    }
    // readdir returns null at the end and on damage alike, and errnum tells them apart: ERR_NOENT
    // is the plain end, while the damage cases expect ERR_IO. It is checked before close and open
    // can set it again.
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT);
    EXPECT_TRUE(names.contains("medium.bin"));
    EXPECT_FALSE(names.contains("hello.txt"));
    ldr::close(fd);
    // Lookup by name has to skip the deleted entry just as the listing does.
    EXPECT_EQ(open_ufs(medium, "/hello.txt"), -ldr::ERR_NOENT);
}

TEST(UfsEntries, OlderDirectoriesKeepTheNameLengthAtByteSix) {
    // A file system whose in-inode link limit is 0 writes entries without a type byte.
    test::memory_medium medium = medium_of("ufs1-old-directories");
    // Opening by name checks the lookup on this layout; the listing below checks readdir on it.
    EXPECT_TRUE(contents(medium, "/hello.txt", 512) == host_bytes(small_tree / "hello.txt"));
    int fd = open_ufs(medium, "/");
    ASSERT_GE(fd, 0);
    std::map<std::string, int> types;
    while (ldr::dir_entry *e = ldr::readdir(fd)) {
        types[e->name] = e->type;
    }
    // Counted first, because operator[] on the next line would add a missing name with type 0.
    EXPECT_EQ(types.count("medium.bin"), 1u);
    EXPECT_EQ(types["medium.bin"], ldr::DIRENT_UNKNOWN);
    ldr::close(fd);
}

// The superblock search: 512-byte device block of each probe (65536, 8192, 0, 262144).
constexpr std::uint64_t PROBE_65536 = 128, PROBE_8192 = 16, PROBE_0 = 0, PROBE_262144 = 512;

struct probe_case {
    const char *image;
    std::vector<std::uint64_t> probes; // the transfers of the search, in order
    int error;                         // of the open of "/"
    const char *why;
};

// A probe's block is its byte offset divided by 512: 65536 gives 128 and 8192 gives 16. Images
// that open list the probes up to the one taken; the one that fails lists the whole search.
const probe_case probe_cases[] = {
    {"ufs2-sb65536", {PROBE_65536}, 0, "a UFS2 superblock at 65536 that says so: the first"},
    {"ufs2-64k", {PROBE_65536, PROBE_8192}, 0, "the backup at 65536 says 8192: passed over"},
    {"ufs2-8k", {PROBE_65536, PROBE_8192}, 0, "nothing at 65536, UFS2 at 8192"},
    {"ufs1-4k", {PROBE_65536, PROBE_8192}, 0, "UFS1 at 8192, the second probe"},
    {"ufs-bad-wrong-location",
     {PROBE_65536, PROBE_8192, PROBE_0, PROBE_262144},
     ldr::ERR_INVAL,
     "only a superblock at 65536 that says 8192: not UFS"},
};

TEST(UfsSuperblock, ProbesInOrderAndTakesOnlyWhereItSaysItLies) {
    for (const probe_case &c : probe_cases) {
        SCOPED_TRACE(c.why);
        test::memory_medium medium = medium_of(c.image);
        int fd = open_ufs(medium, "/");
        EXPECT_EQ(fd < 0 ? -fd : 0, c.error);
        // An open reads more than superblocks, so the record may be longer than the list. The
        // check is fatal because the loop indexes the record.
        ASSERT_GE(medium.transfers.size(), c.probes.size());
        for (std::size_t i = 0; i < c.probes.size(); i++) {
            EXPECT_EQ(medium.transfers[i], (test::transfer{ldr::DEV_READ, c.probes[i], 8192}));
        }
        if (c.error == 0) {
            // The next transfer reads the root inode's block, not the next superblock.
            const std::uint64_t order[] = {PROBE_65536, PROBE_8192, PROBE_0, PROBE_262144};
            // Rows that open have one or two probes, so the index into `order` is at most 2. The
            // row with four probes would index past its end, which the test on the error prevents.
            ASSERT_GT(medium.transfers.size(), c.probes.size());
            EXPECT_NE(medium.transfers[c.probes.size()].block, order[c.probes.size()]);
            ldr::close(fd);
        }
    }
}

TEST(UfsSuperblock, OtherMediaAreNotUfs) {
    test::memory_medium medium;
    // One megabyte reaches past the last probe, 262144 + 8192 = 270336, so the reads have data and
    // the search ends for lack of a superblock.
    medium.bytes.assign(1 << 20, 0);
    EXPECT_EQ(open_ufs(medium, "/"), -ldr::ERR_INVAL);
    medium = medium_of("ufs1-4k");
    // Of the image 12288 bytes remain: the probe at 8192 finds half of its 8192 bytes, and the one
    // at 65536 starts past the end. The result is still ERR_INVAL, not ERR_IO.
    medium.bytes.resize(8192 + 4096); // the superblock is cut short
    EXPECT_EQ(open_ufs(medium, "/"), -ldr::ERR_INVAL);
    medium = medium_of("ufs1-4k");
    // The other way round, the ext2 reader has to refuse a UFS medium with the same number.
    EXPECT_EQ(test::open_on(medium, ldr::ext2fs_ops, "/"), -ldr::ERR_INVAL);
}

int failing_strategy(void *, int, std::uint64_t, std::size_t, void *, std::size_t *) {
    return ldr::ERR_IO;
}

TEST(UfsSuperblock, ReadErrorEndsTheSearch) {
    // Changing a copy leaves test::memory_device as it is for the other tests.
    ldr::device_switch failing = test::memory_device;
    failing.strategy = failing_strategy;
    test::memory_medium medium = medium_of("ufs1-4k");
    int fd = test::attach(medium);
    ldr::file_slot *f = &ldr::open_files[fd];
    f->dev = &failing;
    // Called directly, the UFS open returns the number itself, not negated. ERR_IO shows that a
    // failed read is not taken for a place without a superblock, which would end in ERR_INVAL.
    EXPECT_EQ(ldr::ufs_ops.open("/", f), ldr::ERR_IO);
    // The open went past the open-file layer, so the test cleans up by itself. The slot is emptied
    // because its `dev` points to a local variable that ends with this function.
    ldr::free(f->device_data);
    *f = {};
}

// Holes: the 4 KB UFS1 image with blocks taken out of medium.bin (direct block 3, block
// 12 + 5 through the single-indirect block) and large.bin (block 12 + 1024 + 3 through the
// double-indirect one), and sparse.bin grown to one block in the triple-indirect range.
constexpr std::size_t HOLE_BLOCK = 4096;

// The data comes by value, so the caller's bytes stay whole. A block must lie inside the data,
// since fill_n checks no bounds. Block 17 clears bytes 69632 to 73727.
bytes with_holes(bytes data, std::initializer_list<std::size_t> blocks) {
    for (std::size_t b : blocks) {
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(b * HOLE_BLOCK), HOLE_BLOCK, 0);
    }
    return data;
}

TEST(UfsHoles, HolesReadAsZerosAsIcatReadsThem) {
    test::memory_medium medium = medium_of("ufs1-holes");
    const fs::path image = fixtures / "ufs1-holes.img";
    struct {
        const char *path;
        bytes want;
    } files[] = {
        {"/medium.bin", with_holes(host_bytes(tree / "medium.bin"), {3, 12 + 5})},
        {"/large.bin", with_holes(host_bytes(tree / "large.bin"), {12 + 1024 + 3})},
    };
    std::ifstream listing(fixtures / "ufs1-holes.fls");
    std::map<std::string, std::string> inumbers;
    for (std::string line; std::getline(listing, line);) {
        // The listing gives the inode number for a path, which icat needs as its argument.
        inumbers["/" + line.substr(line.find('\t') + 1)] = line.substr(4, line.find(':') - 4);
    }
    for (auto &[path, want] : files) {
        SCOPED_TRACE(path);
        // Pieces of 77 bytes cross the edges of a hole at odd places; the single read below has to
        // fit zeros between runs of data.
        EXPECT_TRUE(contents(medium, path, 77) == want);
        EXPECT_TRUE(contents(medium, path, want.size()) == want);
        EXPECT_TRUE(command_output("icat '" + image.string() + "' " + inumbers[path]) == want);
    }
}

TEST(UfsHoles, TripleIndirectBlockReadsAmongHoles) {
    test::memory_medium medium = medium_of("ufs1-holes");
    constexpr std::uint64_t n = 1024;
    // A 4096-byte block holds 1024 four-byte pointers. The first terms skip the direct, single and
    // double ranges; the rest has the indexes 1, 2 and 3 at the three levels, so mixing up two
    // levels leads to another place. The sum is block 2100239, at byte 8602578944, which does not
    // fit in 32 bits.
    constexpr std::uint64_t triple = 12 + n + n * n + (1 * n + 2) * n + 3;
    std::string text = "a block in the triple-indirect range\n";
    bytes block(HOLE_BLOCK, 0);
    std::copy(text.begin(), text.end(), block.begin());
    ldr::file_stat st = {};
    int fd = open_ufs(medium, "/sparse.bin");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    EXPECT_EQ(st.size, static_cast<std::int64_t>((triple + 1) * HOLE_BLOCK));
    ldr::close(fd);
    auto at = [](std::uint64_t b) { return static_cast<ldr::off_t>(b * HOLE_BLOCK); };
    // Growing the file left its start alone: the first 64 KB still equal the host's file.
    EXPECT_TRUE(piece_of(medium, "/sparse.bin", 0, 65536) == host_bytes(tree / "sparse.bin"));
    // Two blocks are asked for, but the file ends after this one, so one block comes back.
    EXPECT_TRUE(piece_of(medium, "/sparse.bin", at(triple), 2 * HOLE_BLOCK) == block);
    // The block before has its pointer in the same last-level block as the data, one entry
    // earlier, so a zero pointer is read there. The hole below lies in the double-indirect range.
    EXPECT_TRUE(piece_of(medium, "/sparse.bin", at(triple - 1), HOLE_BLOCK) == bytes(HOLE_BLOCK));
    EXPECT_TRUE(piece_of(medium, "/sparse.bin", at(12 + n + 5), HOLE_BLOCK) == bytes(HOLE_BLOCK));
}

// Contiguous blocks: one device request for a run, not one per block.
TEST(UfsRuns, ContiguousBlocksAreOneRequest) {
    test::memory_medium medium = medium_of("ufs2-4k");
    int fd = open_ufs(medium, "/medium.bin");
    ASSERT_GE(fd, 0);
    // Cleared after the open, so that the superblock search and the path lookup are not counted.
    medium.transfers.clear();
    bytes twelve(12 * 4096);
    ASSERT_EQ(ldr::read(fd, twelve.data(), twelve.size()),
              static_cast<ldr::ssize_t>(twelve.size()));
    // Twelve blocks are what the inode's direct pointers cover, so no indirect block is read in
    // between: 49152 bytes in one transfer.
    ASSERT_EQ(medium.transfers.size(), 1u);
    EXPECT_EQ(medium.transfers[0].size, twelve.size());
    bytes medium_bin = host_bytes(tree / "medium.bin");
    EXPECT_TRUE(twelve == bytes(medium_bin.begin(), medium_bin.begin() + 12 * 4096));
    ldr::close(fd);

    // 4.3 MB in 1100 blocks: a few runs between cylinder groups, and the indirect blocks.
    bytes want = host_bytes(tree / "large.bin");
    fd = open_ufs(medium, "/large.bin");
    ASSERT_GE(fd, 0);
    medium.transfers.clear();
    bytes all(want.size());
    ASSERT_EQ(ldr::read(fd, all.data(), all.size()), static_cast<ldr::ssize_t>(all.size()));
    EXPECT_TRUE(all == want);
    // The bound leaves room for indirect blocks and breaks between runs, while one request per
    // block would make about 1100.
    EXPECT_LT(medium.transfers.size(), 20u);
    ldr::close(fd);
}

// Writes go into a private copy of the image, through the open-file layer.
struct UfsWrite : testing::Test {
    test::memory_medium medium = medium_of("ufs1-small");

    // Sets up by hand a slot with write access: attach, the UFS open, the operations and the
    // read-ahead buffer. The operations must be set because lseek, write and close are given just
    // the descriptor.
    int open_for_writing(const char *path) {
        int fd = test::attach(medium, ldr::FILE_READ | ldr::FILE_WRITE);
        ldr::file_slot *f = &ldr::open_files[fd];
        int error = ldr::ufs_ops.open(path, f);
        EXPECT_EQ(error, 0) << path;
        f->ops = &ldr::ufs_ops;
        f->readahead_buffer = static_cast<std::uint8_t *>(ldr::malloc(ldr::READAHEAD_SIZE));
        return fd;
    }

    // Returns what ldr::write gave, a count or -1. The file is closed first, so a check afterwards
    // opens it anew.
    ldr::ssize_t write_at(const char *path, ldr::off_t offset, const std::string &text) {
        int fd = open_for_writing(path);
        EXPECT_EQ(ldr::lseek(fd, offset, ldr::SEEK_FROM_START), offset);
        ldr::ssize_t n = ldr::write(fd, text.data(), text.size());
        ldr::close(fd);
        return n;
    }

    // The file as sleuthkit reads it from the changed image.
    bytes icat(const char *path) {
        // The process number in the name keeps test processes that run side by side from sharing
        // one copy.
        fs::path copy =
            fs::temp_directory_path() / ("ufs-write-" + std::to_string(::getpid()) + ".img");
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the command reads it.
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char *>(medium.bytes.data()),
                   static_cast<std::streamsize>(medium.bytes.size()));
        std::string image = "'" + copy.string() + "'";
        // ifind turns the path into an inode number, and icat prints the contents of that inode.
        bytes out = command_output("icat " + image + " $(ifind -n '" + path + "' " + image + ")");
        fs::remove(copy);
        return out;
    }
};

TEST_F(UfsWrite, OverwritesBytesInsideTheFile) {
    bytes want = host_bytes(small_tree / "medium.bin");
    // Inside one block, then across a block boundary.
    std::string first = "written by the loader";
    std::string across = "across the boundary of blocks 1 and 2";
    ASSERT_EQ(write_at("/medium.bin", 100, first), static_cast<ldr::ssize_t>(first.size()));
    // Offset 8182 leaves ten bytes in block 1; the other 27 of the text begin block 2.
    ASSERT_EQ(write_at("/medium.bin", 2 * 4096 - 10, across),
              static_cast<ldr::ssize_t>(across.size()));
    std::copy(first.begin(), first.end(), want.begin() + 100);
    std::copy(across.begin(), across.end(), want.begin() + 2 * 4096 - 10);
    // Reading and writing could agree on a wrong block and still pass this line. The check with
    // sleuthkit's icat after it would show that.
    EXPECT_TRUE(contents(medium, "/medium.bin", 4096) == want);
    EXPECT_TRUE(icat("/medium.bin") == want);
}

TEST_F(UfsWrite, WholeBlocksAreWrittenWithoutReadingThemFirst) {
    bytes block(4096, 0x5a);
    int fd = open_for_writing("/medium.bin");
    ASSERT_EQ(ldr::lseek(fd, 3 * 4096, ldr::SEEK_FROM_START), 3 * 4096);
    medium.transfers.clear();
    ASSERT_EQ(ldr::write(fd, block.data(), block.size()), 4096);
    // A write of part of a block must read it first to keep the rest. This one starts on a block
    // boundary and fills the block, so a single transfer is enough.
    ASSERT_EQ(medium.transfers.size(), 1u);
    EXPECT_EQ(medium.transfers[0].direction, ldr::DEV_WRITE);
    EXPECT_EQ(medium.transfers[0].size, 4096u);
    ldr::close(fd);
    EXPECT_TRUE(piece_of(medium, "/medium.bin", 3 * 4096, 4096) == block);
}

TEST_F(UfsWrite, NeverGrowsTheFile) {
    bytes hello = host_bytes(small_tree / "hello.txt");
    auto size = static_cast<ldr::off_t>(hello.size());
    int fd = open_for_writing("/hello.txt");
    ASSERT_EQ(ldr::lseek(fd, size - 3, ldr::SEEK_FROM_START), size - 3);
    medium.transfers.clear();
    // Twelve bytes are offered and three fit before the end. The result is a short count, not an
    // error, and the next write, at the end itself, gives 0.
    EXPECT_EQ(ldr::write(fd, "XYZ and more", 12), 3);
    // The file's last fragment, not a whole block, read first and written back.
    ASSERT_EQ(medium.transfers.size(), 2u);
    // With two transfers in total, the inode is not written either.
    EXPECT_EQ(medium.transfers[0].direction, ldr::DEV_READ);
    EXPECT_EQ(medium.transfers[0].size, 512u);
    EXPECT_EQ(medium.transfers[1],
              (test::transfer{ldr::DEV_WRITE, medium.transfers[0].block, 512}));
    EXPECT_EQ(ldr::write(fd, "more", 4), 0);
    ldr::close(fd);
    std::copy_n("XYZ", 3, hello.end() - 3);
    EXPECT_TRUE(contents(medium, "/hello.txt", 512) == hello);
    EXPECT_TRUE(icat("/hello.txt") == hello);
}

TEST(UfsWriteHoles, WritingIntoAHoleFails) {
    test::memory_medium medium = medium_of("ufs1-holes");
    // The copy is compared with the whole image at the end, so a changed pointer or a newly taken
    // block would show as well as changed data.
    bytes before = medium.bytes;
    int fd = test::attach(medium, ldr::FILE_READ | ldr::FILE_WRITE);
    ldr::file_slot *f = &ldr::open_files[fd];
    ASSERT_EQ(ldr::ufs_ops.open("/medium.bin", f), 0);
    f->ops = &ldr::ufs_ops;
    f->readahead_buffer = static_cast<std::uint8_t *>(ldr::malloc(ldr::READAHEAD_SIZE));
    ASSERT_EQ(ldr::lseek(fd, 3 * 4096 + 10, ldr::SEEK_FROM_START), 3 * 4096 + 10);
    // Cleared first, so that the number found afterwards comes from this write.
    ldr::errnum = 0;
    EXPECT_EQ(ldr::write(fd, "x", 1), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_FBIG);
    ldr::close(fd);
    EXPECT_TRUE(medium.bytes == before);
}

// `error` is positive: a failed open returns it negated, while a failed read leaves it in errnum.
struct damage_case {
    const char *image;
    const char *path;
    ldr::off_t read_at; // -1: the damage shows at open; otherwise at a read there
    int error;
    const char *why;
};

// For the 64 KB row, 65536 / 8 gives 8192 pointers a block. Their cube is 2^39, a multiple of
// 2^32, hence the 0 in 32 bits. The offset skips 12 + 8192 + 2^26 blocks and so names the first
// triple-indirect one.
const damage_case damage_cases[] = {
    {"reclen-zero", "/hello.txt", -1, ldr::ERR_IO, "a directory entry of length 0"},
    {"reclen-zero", "/", 0, ldr::ERR_IO, "the same, listing the directory"},
    {"reclen-past-block", "/hello.txt", -1, ldr::ERR_IO, "an entry longer than its block"},
    {"name-past-record", "/hello.txt", -1, ldr::ERR_IO, "a name longer than its entry"},
    {"inode-past-end", "/hello.txt", -1, ldr::ERR_IO, "an inode number past the inodes"},
    {"pointer-past-end", "/hello.txt", 0, ldr::ERR_IO, "a block pointer past the volume"},
    {"indirect-past-end", "/medium.bin", 0, ldr::ERR_IO, "an indirect pointer past it"},
    {"entry-past-end", "/medium.bin", 0, ldr::ERR_IO, "an indirect block's entry past it"},
    {"huge-directory", "/dir/missing", -1, ldr::ERR_IO, "a directory of a terabyte"},
    {"huge-link", "/fastlink", -1, ldr::ERR_NOENT, "a link longer than a path"},
    {"slow-link-as-fast", "/slowlink", -1, ldr::ERR_IO, "an in-inode link over the pointers"},
    {"past-triple-indirect", "/sparse.bin", 1ll << 49, ldr::ERR_FBIG, "past triple-indirect"},
    {"ufs2-past-triple-indirect", "/sparse.bin", (12 + 8192 + (1ll << 26)) * 65536, ldr::ERR_FBIG,
     "N^3 wraps to 0 in 32 bits with 64 KB blocks: out of reach"},
    {"ufs2-pointer-past-end", "/hello.txt", 0, ldr::ERR_IO, "a 64-bit pointer past the volume"},
    {"inode-blocks-past-end", "/hello.txt", -1, ldr::ERR_IO, "inode blocks past the volume"},
    {"block-size-too-big", "/", -1, ldr::ERR_INVAL, "128 KB blocks"},
    {"block-shift-wrong", "/", -1, ldr::ERR_INVAL, "a block shift for another size"},
    {"frag-shift-too-big", "/", -1, ldr::ERR_INVAL, "16 fragments a block"},
    {"no-inodes-per-group", "/", -1, ldr::ERR_INVAL, "no inodes in a group"},
    {"inodes-per-block-wrong", "/", -1, ldr::ERR_INVAL, "inodes a block for no inode size"},
    {"pointers-per-block-wrong", "/", -1, ldr::ERR_INVAL, "pointers a block for no pointer"},
    {"no-size", "/", -1, ldr::ERR_INVAL, "a volume of no fragments"},
};

TEST(UfsDamage, DamagedImagesGiveErrors) {
    for (const damage_case &c : damage_cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.path + ": " + c.why);
        test::memory_medium medium = medium_of(std::string("ufs-bad-") + c.image);
        int fd = open_ufs(medium, c.path);
        // When the damage shows at open there is no descriptor, so nothing is read or closed.
        if (c.read_at < 0) {
            EXPECT_EQ(fd, -c.error);
        } else {
            ASSERT_GE(fd, 0);
            // An earlier row may have left a number here; clearing it ties the check below to this
            // row.
            ldr::errnum = 0;
            if (std::string(c.path) == "/") {
                while (ldr::readdir(fd) != nullptr) {
                }
            } else {
                bytes buffer(1 << 20);
                EXPECT_EQ(ldr::lseek(fd, c.read_at, ldr::SEEK_FROM_START), c.read_at);
                // Damage has to give -1, not a short count that a caller could take for the end of
                // the file.
                EXPECT_EQ(ldr::read(fd, buffer.data(), buffer.size()), -1);
            }
            EXPECT_EQ(ldr::errnum, c.error);
            ldr::close(fd);
        }
        // Damage is found quickly, not after scanning the medium.
        EXPECT_LT(medium.transfers.size(), 100u);
    }
}

} // namespace
