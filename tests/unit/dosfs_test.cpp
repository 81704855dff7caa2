// The FAT reader on volumes made by mkfs.fat and mtools: FAT12, FAT16, FAT32 and both sides of
// the FAT12/FAT16 boundary read back every file as mtools reads it, list the names mtools
// shows and find names by the rules of case and long names; damaged volumes give error
// numbers, never a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/file.h"
#include "memory_device.h"
#include "reader_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = LDR_FIXTURE_DIR;
const fs::path tree = fixtures / "fat-tree";

using test::host_bytes;

// A host name as the reader shows it: each character outside ASCII becomes '?'.
std::string loader_name(const std::string &utf8) {
    std::string out;
    for (unsigned char c : utf8) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0xC0) {
            out += '?';
        }
    }
    return out;
}

std::string loader_path(const fs::path &under, const fs::path &entry) {
    return "/" + loader_name(fs::relative(entry, under).string());
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The tree's name of twenty pieces, 255 characters (fat_tree.py).
const std::string longest = [] {
    std::string name;
    while (name.size() < 251) {
        name += "the-longest-name-";
    }
    return name.substr(0, 251) + ".txt";
}();

// A volume in memory and the file operations on it.
struct volume {
    test::memory_medium medium;

    explicit volume(const std::string &image) {
        medium.bytes = host_bytes(fixtures / (image + ".img"));
        EXPECT_FALSE(medium.bytes.empty()) << image;
    }

    int open(const std::string &path) {
        return test::open_on(medium, ldr::dosfs_ops, path.c_str());
    }

    // The whole file through the open-file layer, in pieces of `piece` bytes; -1 as the
    // last byte when a read failed.
    std::vector<std::uint8_t> contents(const std::string &path, std::size_t piece) {
        int fd = open(path);
        EXPECT_GE(fd, 0) << path;
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> buffer(piece);
        ldr::ssize_t n = 0;
        while (fd >= 0 && (n = ldr::read(fd, buffer.data(), piece)) > 0) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(n, 0) << path << ": " << ldr::strerror(ldr::errnum);
        ldr::close(fd);
        return out;
    }

    // The names readdir gives, with their entries.
    std::map<std::string, ldr::dir_entry> listing(const std::string &path) {
        int fd = open(path);
        EXPECT_GE(fd, 0) << path;
        std::map<std::string, ldr::dir_entry> names;
        while (ldr::dir_entry *e = fd >= 0 ? ldr::readdir(fd) : nullptr) {
            names[e->name] = *e;
        }
        EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT) << path;
        ldr::close(fd);
        return names;
    }

    std::set<std::string> names(const std::string &path) {
        std::set<std::string> out;
        for (const auto &[name, entry] : listing(path)) {
            out.insert(name);
        }
        return out;
    }

    ldr::file_stat status(const std::string &path) {
        ldr::file_stat st = {};
        int fd = open(path);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(fd >= 0 ? ldr::fstat(fd, &st) : -1, 0) << path;
        ldr::close(fd);
        return st;
    }

    // Transfers of more than one sector: the reads of file data that bypass the sector buffer.
    std::size_t large_transfers() const {
        return static_cast<std::size_t>(
            std::count_if(medium.transfers.begin(), medium.transfers.end(),
                          [](const test::transfer &t) { return t.size > ldr::DEV_BLOCK_SIZE; }));
    }
};

// FAT12 with 2 KB clusters, FAT16 with 2 KB clusters, FAT32 with 512-byte clusters, and the
// largest FAT12 and smallest FAT16 volumes. On these two the tree spans more clusters than
// either FAT width maps alike, so reading every file back shows that each got its own.
const char *const volumes[] = {"fat12", "fat16", "fat32", "fat12-4084", "fat16-4085"};

struct Fat : testing::TestWithParam<const char *> {
    volume v{GetParam()};
    fs::path oracle = fixtures / (std::string(GetParam()) + ".img.oracle");
};

TEST_P(Fat, EveryFileReadsBackAsMtoolsReadsIt) {
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(oracle)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::string path = loader_path(oracle, entry.path());
        SCOPED_TRACE(path);
        std::vector<std::uint8_t> want = host_bytes(entry.path());
        // Odd pieces go through the read-ahead buffer, large ones straight to the reader.
        EXPECT_TRUE(v.contents(path, 77) == want);
        if (want.size() > 10000) {
            EXPECT_TRUE(v.contents(path, 65536) == want);
        }
        files++;
    }
    EXPECT_EQ(files, 133u);
}

TEST_P(Fat, DirectoriesListWhatMtoolsShows) {
    std::vector<fs::path> directories = {oracle};
    for (const auto &entry : fs::recursive_directory_iterator(oracle)) {
        if (entry.is_directory()) {
            directories.push_back(entry.path());
        }
    }
    for (const fs::path &dir : directories) {
        std::string path = dir == oracle ? "/" : loader_path(oracle, dir);
        SCOPED_TRACE(path);
        std::set<std::string> want;
        if (dir != oracle) {
            want = {".", ".."};
        }
        for (const auto &entry : fs::directory_iterator(dir)) {
            want.insert(loader_name(entry.path().filename().string()));
        }
        EXPECT_EQ(v.names(path), want);
    }
}

TEST_P(Fat, ReaddirTellsTypeAndCluster) {
    std::map<std::string, ldr::dir_entry> root = v.listing("/");
    EXPECT_EQ(root["boot"].type, ldr::DIRENT_DIRECTORY);
    EXPECT_EQ(root["hello.txt"].type, ldr::DIRENT_REGULAR);
    EXPECT_EQ(root["hello.txt"].reclen, 264);
    EXPECT_NE(root["hello.txt"].fileno, 0u);
    EXPECT_EQ(root["empty"].fileno, 0u); // no cluster
}

struct name_case {
    std::string path;
    std::string file; // in the tree; "" for the root directory or an error
    int error;
    const char *why;
};

const name_case name_cases[] = {
    {"/boot/loader.conf", "boot/loader.conf", 0, "a long name as written"},
    {"/BOOT/LOADER.CONF", "boot/loader.conf", 0, "a long name in upper case"},
    {"/Boot/LOADER~1.con", "boot/loader.conf", 0, "a long name's file by its 8.3 name"},
    {"/kernel image", "Kernel Image", 0, "a long name with a blank, in lower case"},
    {"/KERNEL~1", "Kernel Image", 0, "an 8.3 name without an extension"},
    {"/HELLO.TXT", "hello.txt", 0, "an 8.3 name kept in lower case, found in upper"},
    {"/readme.txt", "README.TXT", 0, "an upper-case 8.3 name, found in lower"},
    {"/a long name in three pieces.txt", "A long name in three pieces.txt", 0,
     "a long name of three pieces"},
    {"/thirteen.text", "Thirteen.text", 0, "a long name that fills its piece, after a longer one"},
    {"/r?sum?.TXT", "R\u00e9sum\u00e9.txt", 0, "letters outside ASCII stand as '?'"},
    {"/longest/" + upper(longest), "longest/" + longest, 0, "twenty pieces"},
    {"//dir//sub//deep.txt", "dir/sub/deep.txt", 0, "runs of '/' count as one"},
    {"/dir/./sub/../sub/deep.txt", "dir/sub/deep.txt", 0, "'.' and '..' of a directory"},
    {"/../dir/../hello.txt", "hello.txt", 0, "'..' of the root and back to it"},
    {"/.", "", 0, "'.' of the root is the root"},
    {"/..", "", 0, "'..' of the root is the root"},
    {"/", "", 0, "the root"},
    {"/missing", "", ldr::ERR_NOENT, "no such entry"},
    {"/hello", "", ldr::ERR_NOENT, "a name is matched whole"},
    {"/kernel image ", "", ldr::ERR_NOENT, "blanks count"},
    {"/hello.txt/more", "", ldr::ERR_NOTDIR, "a file in the middle of the path"},
    {"/" + std::string(255, 'x'), "", ldr::ERR_NOENT, "the longest name there can be"},
    {"/" + std::string(256, 'x'), "", ldr::ERR_NAMETOOLONG, "a name too long for FAT"},
};

TEST_P(Fat, NamesMatchByTheirRules) {
    for (const name_case &c : name_cases) {
        SCOPED_TRACE(c.path + ": " + c.why);
        if (c.error != 0) {
            EXPECT_EQ(v.open(c.path), -c.error);
        } else if (c.file.empty()) {
            EXPECT_EQ(v.status(c.path).mode & ldr::MODE_TYPE_MASK, ldr::MODE_DIRECTORY);
            EXPECT_TRUE(v.names(c.path).count("medium.bin"));
        } else {
            EXPECT_TRUE(v.contents(c.path, 512) == host_bytes(tree / c.file));
        }
    }
}

TEST_P(Fat, StatTellsTypeAndSize) {
    ldr::file_stat st = v.status("/medium.bin");
    EXPECT_EQ(st.mode, 0x8124);
    EXPECT_EQ(st.nlink, 1);
    EXPECT_EQ(st.uid, 0u);
    EXPECT_EQ(st.gid, 0u);
    EXPECT_EQ(st.size, static_cast<std::int64_t>(fs::file_size(tree / "medium.bin")));
    // A directory is as large as its chain of clusters; the fixed root area of FAT12 and
    // FAT16 as its 512 entries.
    st = v.status("/many");
    EXPECT_EQ(st.mode, 0x416D);
    EXPECT_GE(st.size, 120 * 4 * 32);
    EXPECT_EQ(st.size % 512, 0);
    st = v.status("/");
    EXPECT_EQ(st.mode, 0x416D);
    if (std::string(GetParam()) != "fat32") {
        EXPECT_EQ(st.size, 512 * 32);
    }
    EXPECT_EQ(ldr::dosfs_ops.write, &ldr::write_unsupported); // read-only
}

TEST_P(Fat, SeeksStayInsideTheFile) {
    std::vector<std::uint8_t> want = host_bytes(tree / "medium.bin");
    auto size = static_cast<ldr::off_t>(want.size());
    int fd = v.open("/medium.bin");
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> got(5000);
    EXPECT_EQ(ldr::lseek(fd, 100001, ldr::SEEK_FROM_START), 100001);
    ASSERT_EQ(ldr::read(fd, got.data(), got.size()), 5000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 100001));
    EXPECT_EQ(ldr::lseek(fd, -10, ldr::SEEK_FROM_END), size - 10);
    ASSERT_EQ(ldr::read(fd, got.data(), got.size()), 10);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, want.end() - 10));
    EXPECT_EQ(ldr::read(fd, got.data(), 1), 0);
    EXPECT_EQ(ldr::lseek(fd, size + 1, ldr::SEEK_FROM_START), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_INVAL);
    EXPECT_EQ(ldr::lseek(fd, -1, ldr::SEEK_FROM_START), -1);
    ldr::close(fd);

    // A directory has no size of its own: it seeks to 0 only.
    fd = v.open("/boot");
    ASSERT_GE(fd, 0);
    ASSERT_NE(ldr::readdir(fd), nullptr);
    EXPECT_EQ(ldr::lseek(fd, 1, ldr::SEEK_FROM_START), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_INVAL);
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_START), 0);
    ASSERT_NE(ldr::readdir(fd), nullptr);
    EXPECT_STREQ(ldr::readdir(fd)->name, ".."); // listed again from the start
    ldr::close(fd);
}

TEST_P(Fat, ClustersThatFollowOneAnotherComeInOneRequest) {
    std::vector<std::uint8_t> buffer(1 << 16);
    int fd = v.open("/medium.bin");
    ASSERT_GE(fd, 0);
    v.medium.transfers.clear();
    ASSERT_EQ(ldr::read(fd, buffer.data(), buffer.size()), 1 << 16);
    ASSERT_EQ(v.large_transfers(), 1u);
    ldr::close(fd);
    // fragmented.bin fills a hole near the start, then jumps over the files after it.
    fd = v.open("/fragmented.bin");
    ASSERT_GE(fd, 0);
    v.medium.transfers.clear();
    ASSERT_EQ(ldr::read(fd, buffer.data(), buffer.size()), 20000);
    EXPECT_EQ(v.large_transfers(), 2u);
    ldr::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Fat, testing::ValuesIn(volumes));

// The boot sector's counts of a volume: total sectors, clusters, and the bytes of its root
// directory's first entries when the root is a fixed area.
struct layout {
    std::uint32_t clusters;
    std::uint32_t root_offset;
};

layout layout_of(const std::vector<std::uint8_t> &bs) {
    std::uint32_t reserved = ldr::le16dec(&bs[14]);
    std::uint32_t fat = ldr::le16dec(&bs[22]);
    std::uint32_t total = ldr::le16dec(&bs[19]);
    std::uint32_t root = reserved + bs[16] * fat;
    std::uint32_t data = root + ldr::le16dec(&bs[17]) / 16;
    return {(total - data) / bs[13], root * 512};
}

TEST(FatBoundary, TheBoundaryVolumesHaveTheirClusterCounts) {
    EXPECT_EQ(layout_of(host_bytes(fixtures / "fat12-4084.img")).clusters, 4084u);
    EXPECT_EQ(layout_of(host_bytes(fixtures / "fat16-4085.img")).clusters, 4085u);
}

TEST(FatNames, LowerCase83NamesAreCaseBitsWithoutALongName) {
    // mtools keeps hello.txt as HELLO.TXT with both lower-case bits and no long name.
    std::vector<std::uint8_t> bytes = host_bytes(fixtures / "fat16.img");
    std::uint32_t root = layout_of(bytes).root_offset;
    std::uint32_t at = root;
    while (std::string(bytes.begin() + at, bytes.begin() + at + 11) != "HELLO   TXT") {
        at += 32;
        ASSERT_LT(at, root + 512 * 32);
    }
    ASSERT_GT(at, root);
    EXPECT_EQ(bytes[at + 12], 0x18);
    EXPECT_NE(bytes[at - 32 + 11], 0x0F);
    volume v("fat16");
    EXPECT_TRUE(v.names("/").count("hello.txt"));
    EXPECT_TRUE(v.names("/").count("README.TXT"));
}

TEST(FatMedia, OtherMediaAreNotFat) {
    test::memory_medium medium;
    medium.bytes.assign(1 << 20, 0);
    EXPECT_EQ(test::open_on(medium, ldr::dosfs_ops, "/"), -ldr::ERR_INVAL);
    medium.bytes = host_bytes(fixtures / "ext2-1k-128.img");
    EXPECT_EQ(test::open_on(medium, ldr::dosfs_ops, "/"), -ldr::ERR_INVAL);
    medium.bytes = host_bytes(fixtures / "fat16.img");
    medium.bytes.resize(300); // the boot sector is cut short
    EXPECT_EQ(test::open_on(medium, ldr::dosfs_ops, "/"), -ldr::ERR_INVAL);
}

enum class stage { open, read, list, stat };

struct damage_case {
    const char *image;
    const char *path;
    stage where; // the damage shows when opening, reading, listing or asking the size
    int error;
};

const damage_case damage_cases[] = {
    {"no-jump", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"short-jump-without-nop", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"media-byte", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"sector-size", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"cluster-size-zero", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"cluster-size-three", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"one-fat", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"no-root-entries", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"no-reserved-sectors", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"total-below-data", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"fat32-no-fat", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"fat32-seventeen-fats", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"fat32-root-cluster-one", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"fat32-huge-fat", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"fat32-root-beyond", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"fat32-root-beyond", "/", stage::list, ldr::ERR_INVAL},
    {"fat32-root-loop", "/missing", stage::open, ldr::ERR_INVAL},
    {"fat32-root-loop", "/", stage::list, ldr::ERR_INVAL},
    {"size-without-cluster", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"cluster-without-size", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"empty-with-cluster", "/empty", stage::open, ldr::ERR_INVAL},
    {"directory-with-size", "/dir", stage::open, ldr::ERR_INVAL},
    {"cluster-beyond", "/hello.txt", stage::open, ldr::ERR_INVAL},
    {"link-beyond", "/medium.bin", stage::read, ldr::ERR_INVAL},
    {"link-below", "/medium.bin", stage::read, ldr::ERR_INVAL},
    {"chain-too-short", "/medium.bin", stage::read, ldr::ERR_INVAL},
    {"directory-loop", "/many/missing", stage::open, ldr::ERR_INVAL},
    {"directory-loop", "/many", stage::list, ldr::ERR_INVAL},
    {"directory-loop", "/many", stage::stat, ldr::ERR_INVAL},
    {"truncated", "/medium.bin", stage::read, ldr::ERR_IO},
};

TEST(FatDamage, DamagedVolumesGiveErrors) {
    for (const damage_case &c : damage_cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.path);
        volume v(std::string("fat-bad-") + c.image);
        int fd = v.open(c.path);
        if (c.where == stage::open) {
            EXPECT_EQ(fd, -c.error);
        } else {
            ASSERT_GE(fd, 0);
            std::vector<std::uint8_t> buffer(1 << 20);
            ldr::file_stat st;
            ldr::errnum = 0;
            switch (c.where) {
            case stage::read:
                EXPECT_EQ(ldr::read(fd, buffer.data(), buffer.size()), -1);
                break;
            case stage::list:
                EXPECT_EQ(ldr::readdir(fd), nullptr);
                break;
            default:
                EXPECT_EQ(ldr::fstat(fd, &st), -1);
                break;
            }
            EXPECT_EQ(ldr::errnum, c.error);
            ldr::close(fd);
        }
        // Found quickly or, for a chain that loops, within one walk over every cluster of the
        // volume with its FAT sector (at most three transfers per sector).
        EXPECT_LT(v.medium.transfers.size(),
                  std::strstr(c.image, "loop") != nullptr ? 3 * v.medium.bytes.size() / 512 : 100);
    }
}

TEST(FatDamage, AFileChainThatLoopsEndsAtTheFileSize) {
    volume v("fat-bad-file-loop");
    std::vector<std::uint8_t> read = v.contents("/medium.bin", 65536);
    EXPECT_EQ(read.size(), fs::file_size(tree / "medium.bin"));
}

struct broken_name_case {
    const char *image;
    const char *listed; // the name readdir gives the file; "" when it is left out
    const char *found;  // a path that opens it
    const char *why;
};

const broken_name_case broken_name_cases[] = {
    {"long-name-deleted-piece", "ALONGN~1.TXT", "/alongn~1.txt",
     "a deleted entry breaks the long name: the 8.3 name stands"},
    {"long-name-piece-21", "ALONGN~1.TXT", "/ALONGN~1.TXT",
     "a piece numbered beyond 20 breaks the long name"},
    {"long-name-other-checksum", "", "/ALONGN~9.TXT",
     "a long name made for another 8.3 name: the file is not listed, but found by its 8.3 name"},
};

TEST(FatDamage, BrokenLongNamesGiveWayToShortNames) {
    for (const broken_name_case &c : broken_name_cases) {
        SCOPED_TRACE(std::string(c.image) + ": " + c.why);
        volume v(std::string("fat-bad-") + c.image);
        std::set<std::string> names = v.names("/");
        EXPECT_FALSE(names.count("A long name in three pieces.txt"));
        EXPECT_EQ(names.count(c.listed), *c.listed != '\0' ? 1u : 0u);
        EXPECT_EQ(names.size(), *c.listed != '\0' ? 13u : 12u); // the others stay
        EXPECT_EQ(v.open("/A long name in three pieces.txt"), -ldr::ERR_NOENT);
        std::vector<std::uint8_t> want = host_bytes(tree / "A long name in three pieces.txt");
        EXPECT_TRUE(v.contents(c.found, 512) == want);
    }
}

} // namespace
