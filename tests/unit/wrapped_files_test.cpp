// The two file-wrapping readers on a simulated PC with two ext2 disks. "zip": a file served
// from its .gz twin under every gzip header variant; damaged headers and data give error
// numbers, never a hang; seeks forward and back. "split": a file read from parts on both
// disks, the part list's format, the prompts for a missing part, seeks across parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console_capture.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "memory_device.h"
#include "reader_files.h"
#include "sim/sim.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/device.h"

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = LDR_FIXTURE_DIR;

using test::host_bytes;

// What the console showed less the turning bar of the reads (each step a bar character and a
// step back, which the screen keeps as a carriage return).
std::string without_spinner(const std::string &shown) {
    auto bar = [](char c) { return c == '|' || c == '/' || c == '-' || c == '\\'; };
    std::string out;
    for (std::size_t i = 0; i < shown.size(); i++) {
        bool next_to_return =
            (i > 0 && shown[i - 1] == '\r') || (i + 1 < shown.size() && shown[i + 1] == '\r');
        if (shown[i] != '\r' && !(bar(shown[i]) && next_to_return)) {
            out += shown[i];
        }
    }
    return out;
}

// Runs body; what it showed on the console, without the turning bar.
template <typename F>
std::string shown_by(F body) {
    return without_spinner(console_capture::output_of(body));
}

struct TwoDisks : testing::Test {
    std::vector<std::uint8_t> data = host_bytes(fixtures / "gzip-plain/data");

    void SetUp() override {
        std::string disk0 = (fixtures / "gzip-disk0.img").string();
        std::string disk1 = (fixtures / "gzip-disk1.img").string();
        ASSERT_EQ(sim::start({"--disk", disk0.c_str(), "--disk", disk1.c_str()}), 0);
        ldr::vidconsole.flags = ldr::CONSOLE_PRESENT_INPUT | ldr::CONSOLE_PRESENT_OUTPUT |
                                ldr::CONSOLE_ACTIVE_INPUT | ldr::CONSOLE_ACTIVE_OUTPUT;
        ldr::vidconsole.init(1);
        test::use_test_heap();
        ASSERT_EQ(ldr::bcache_init(ldr::BCACHE_BLOCKS, ldr::BCACHE_BLOCK_SIZE), 0);
        ldr::init_drivers();
        ASSERT_EQ(ldr::setenv("currdev", "disk0:", 1), 0);
        ASSERT_FALSE(data.empty());
    }

    void TearDown() override {
        for (const ldr::file_slot &f : ldr::open_files) {
            EXPECT_EQ(f.flags, 0u) << "a file was left open";
        }
    }

    // Reads to the end in pieces of `piece` bytes; the bytes, and in *error the errnum of a
    // failed read (0 at a clean end).
    static std::vector<std::uint8_t> read_all(int fd, std::size_t piece, int *error = nullptr) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> buffer(piece);
        ldr::ssize_t n;
        while ((n = ldr::read(fd, buffer.data(), piece)) > 0) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        }
        if (error != nullptr) {
            *error = n < 0 ? ldr::errnum : 0;
        }
        return out;
    }

    std::vector<std::uint8_t> contents(const char *path, std::size_t piece) {
        int fd = ldr::open(path, ldr::OPEN_READ);
        EXPECT_GE(fd, 0) << path << ": " << ldr::strerror(ldr::errnum);
        if (fd < 0) {
            return {};
        }
        int error = 0;
        std::vector<std::uint8_t> out = read_all(fd, piece, &error);
        EXPECT_EQ(error, 0) << path;
        ldr::close(fd);
        return out;
    }
};

// The "zip" reader.
struct Gzip : TwoDisks {};

struct header_case {
    const char *path; // served from path.gz
    const char *why;
};

const header_case header_cases[] = {
    {"/plain", "no optional field (gzip -n)"},
    {"/named", "the original name (gzip -N)"},
    {"/commented", "a name and a comment (pigz -N -C)"},
    {"/extra", "an extra field"},
    {"/hcrc", "a header CRC"},
    {"/everything", "extra field, name, comment and header CRC together"},
};

TEST_F(Gzip, EveryHeaderVariantDecompressesToTheSameBytes) {
    for (const header_case &c : header_cases) {
        SCOPED_TRACE(std::string(c.path) + ": " + c.why);
        // Odd pieces go through the read-ahead buffer, large ones straight to the reader.
        EXPECT_TRUE(contents(c.path, 77) == data);
        EXPECT_TRUE(contents(c.path, 65536) == data);
    }
}

TEST_F(Gzip, TheReaderServesNeitherItsTwinsNorWhatAPlainFileHolds) {
    // The .gz name itself is an ordinary file to the readers before it.
    EXPECT_TRUE(contents("/kernel.gz", 512) == host_bytes(fixtures / "gzip-tree0/kernel.gz"));
    EXPECT_TRUE(contents("/kernel", 512) == host_bytes(fixtures / "gzip-plain/kernel"));
    // A plain file wins over its compressed twin.
    EXPECT_TRUE(contents("/twin", 512) == host_bytes(fixtures / "gzip-plain/twin"));
    // A file is found on currdev, not on the device the path names.
    EXPECT_TRUE(contents("disk1:/kernel", 512) == host_bytes(fixtures / "gzip-plain/kernel"));
}

struct open_case {
    const char *path;
    int mode;
    int error;
    const char *message; // what the reader prints, if anything
};

const open_case open_cases[] = {
    {"/bad-magic", ldr::OPEN_READ, ldr::ERR_FTYPE, ""},
    {"/bad-method", ldr::OPEN_READ, ldr::ERR_FTYPE, ""},
    {"/reserved-flag", ldr::OPEN_READ, ldr::ERR_FTYPE, ""},
    {"/empty", ldr::OPEN_READ, ldr::ERR_FTYPE, ""},
    {"/cut-in-fixed", ldr::OPEN_READ, ldr::ERR_FTYPE, ""},
    {"/cut-in-extra", ldr::OPEN_READ, ldr::ERR_FTYPE, ""},
    {"/cut-in-name", ldr::OPEN_READ, ldr::ERR_FTYPE, ""},
    {"/dir", ldr::OPEN_READ, ldr::ERR_ISDIR, "zf_open: not a file\n"},
    {"/missing", ldr::OPEN_READ, ldr::ERR_NOENT, ""},
    {"/kernel", ldr::OPEN_READ_WRITE, ldr::ERR_PERM, ""},
};

TEST_F(Gzip, BadTwinsAreRefusedAtOpen) {
    for (const open_case &c : open_cases) {
        SCOPED_TRACE(c.path);
        int fd = 0;
        std::string shown = shown_by([&] { fd = ldr::open(c.path, c.mode); });
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(ldr::errnum, c.error) << ldr::strerror(ldr::errnum);
        EXPECT_EQ(shown, c.message);
    }
}

struct data_case {
    const char *path;
    std::size_t delivered; // bytes that come before the error
    const char *message;
};

const data_case data_cases[] = {
    {"/header-only", 0, "zf_read: unexpected EOF\n"},
    {"/corrupt", 0, "inflate: invalid block type\n"},
};

TEST_F(Gzip, DamagedDataFailsTheRead) {
    for (const data_case &c : data_cases) {
        SCOPED_TRACE(c.path);
        int fd = ldr::open(c.path, ldr::OPEN_READ);
        ASSERT_GE(fd, 0);
        int error = 0;
        std::vector<std::uint8_t> got;
        std::string shown = shown_by([&] { got = read_all(fd, 512, &error); });
        EXPECT_EQ(got.size(), c.delivered);
        EXPECT_EQ(error, ldr::ERR_IO);
        EXPECT_EQ(shown, c.message);
        ldr::close(fd);
    }
}

TEST_F(Gzip, AStreamCutShortEndsInAnErrorAfterTheBytesItHolds) {
    for (std::size_t piece : {std::size_t{100}, std::size_t{65536}}) {
        SCOPED_TRACE(piece);
        int fd = ldr::open("/cut-short", ldr::OPEN_READ);
        ASSERT_GE(fd, 0);
        int error = 0;
        std::vector<std::uint8_t> got;
        std::string shown = shown_by([&] { got = read_all(fd, piece, &error); });
        EXPECT_EQ(error, ldr::ERR_IO);
        EXPECT_EQ(shown, "zf_read: unexpected EOF\n");
        ASSERT_GT(got.size(), 30000u);
        ASSERT_LT(got.size(), data.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
        // Seeking past what the data holds stops at the cut with the same error.
        EXPECT_EQ(ldr::lseek(fd, static_cast<ldr::off_t>(data.size()), ldr::SEEK_FROM_START), -1);
        EXPECT_EQ(ldr::errnum, ldr::ERR_IO);
        ldr::close(fd);
    }
}

TEST_F(Gzip, StatTellsTheTwinsTypeAndNoSize) {
    ldr::file_stat st = {};
    ASSERT_EQ(ldr::stat("/named", &st), 0);
    EXPECT_EQ(st.mode & ldr::MODE_TYPE_MASK, ldr::MODE_REGULAR);
    EXPECT_EQ(st.size, -1);
}

TEST_F(Gzip, SeeksGoForwardByDecompressingAndBackByStartingAgain) {
    int fd = ldr::open("/everything", ldr::OPEN_READ);
    ASSERT_GE(fd, 0);
    auto read_at = [&](ldr::off_t at, std::size_t size) {
        std::vector<std::uint8_t> got(size);
        EXPECT_EQ(ldr::read(fd, got.data(), size), static_cast<ldr::ssize_t>(size)) << at;
        return got == std::vector<std::uint8_t>(data.begin() + at, data.begin() + at + size);
    };
    EXPECT_TRUE(read_at(0, 1000));
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_START), 0);
    EXPECT_TRUE(read_at(0, 1000));
    EXPECT_EQ(ldr::lseek(fd, 300001, ldr::SEEK_FROM_START), 300001);
    EXPECT_TRUE(read_at(300001, 5000));
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_CURRENT), 305001);
    EXPECT_EQ(ldr::lseek(fd, -300000, ldr::SEEK_FROM_CURRENT), 5001);
    EXPECT_TRUE(read_at(5001, 700));
    // Past the end: the position stops at the end of the data.
    auto size = static_cast<ldr::off_t>(data.size());
    EXPECT_EQ(ldr::lseek(fd, size + 1000, ldr::SEEK_FROM_START), size);
    char c;
    EXPECT_EQ(ldr::read(fd, &c, 1), 0);
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_END), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_INVAL);
    EXPECT_EQ(ldr::lseek(fd, -1, ldr::SEEK_FROM_START), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_INVAL);
    ldr::close(fd);
}

// The "split" reader.
struct Split : TwoDisks {};

TEST_F(Split, AFileReadsWholeAcrossPartsOnTwoDisks) {
    EXPECT_TRUE(contents("/data", 77) == data);
    EXPECT_TRUE(contents("/data", 65536) == data);
    // The list ends at its empty line; a tab parts the name from the description.
    EXPECT_TRUE(contents("/story", 512) == host_bytes(fixtures / "gzip-plain/story.txt"));
}

TEST_F(Split, ACompressedFileInPartsIsFoundThroughItsTwin) {
    // "packed" is served by "zip" from packed.gz, which "split" serves from packed.gz.split.
    EXPECT_TRUE(contents("/packed", 4096) == data);
}

struct list_case {
    const char *path;
    const char *keys;  // typed at the prompts
    int open_error;    // 0: the open succeeds
    const char *bytes; // then the file whose bytes the read gives (none: the read fails)
    int read_error;
    std::string shown;
    const char *why;
};

std::string prompts(const char *label) {
    std::string prompt = std::string("\nInsert disk labelled ") + label + " and press any key...\n";
    return prompt + prompt + prompt;
}

const list_case list_cases[] = {
    {"/crlf", "", 0, "gzip-plain/story.aa", 0, "",
     "CR LF ends: the empty rest of a line ends the list"},
    // The bytes of the first part are lost with the read that fails.
    {"/away", "abc", 0, nullptr, ldr::ERR_IO, prompts("Second disk"),
     "the second part is not on the medium in the drive"},
    {"/unlabelled", "abc", 0, nullptr, ldr::ERR_IO, prompts("/nowhere"),
     "no description: the prompt names the file"},
    {"/self", "abc", ldr::ERR_NOENT, nullptr, 0, prompts("Itself"),
     "a list whose part is the split file itself"},
    {"/nothing", "", ldr::ERR_NOENT, nullptr, 0, "", "a list with no part"},
    // The later "zip" reader's failure is the one open reports.
    {"/listdir", "", ldr::ERR_NOENT, nullptr, 0, "splitfs_open: not a file\n",
     "the list is a directory"},
    {"/data", "", ldr::ERR_PERM, nullptr, 0, "", "split files are read only"},
};

TEST_F(Split, PartListsAndMissingParts) {
    for (const list_case &c : list_cases) {
        SCOPED_TRACE(std::string(c.path) + ": " + c.why);
        sim::type_keys(c.keys);
        std::string shown = shown_by([&] {
            int fd = ldr::open(c.path, c.open_error == ldr::ERR_PERM ? ldr::OPEN_READ_WRITE
                                                                     : ldr::OPEN_READ);
            if (c.open_error != 0) {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(ldr::errnum, c.open_error) << ldr::strerror(ldr::errnum);
                return;
            }
            ASSERT_GE(fd, 0);
            int error = 0;
            std::vector<std::uint8_t> got = read_all(fd, 4096, &error);
            EXPECT_EQ(error, c.read_error);
            EXPECT_TRUE(got == (c.bytes != nullptr ? host_bytes(fixtures / c.bytes)
                                                   : std::vector<std::uint8_t>{}));
            ldr::close(fd);
        });
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(Split, SeeksGoForwardAcrossPartsAndBackWithinOne) {
    int fd = ldr::open("/data", ldr::OPEN_READ);
    ASSERT_GE(fd, 0);
    auto read_at = [&](ldr::off_t at, std::size_t size) {
        std::vector<std::uint8_t> got(size);
        EXPECT_EQ(ldr::read(fd, got.data(), size), static_cast<ldr::ssize_t>(size)) << at;
        return got == std::vector<std::uint8_t>(data.begin() + at, data.begin() + at + size);
    };
    auto part = static_cast<ldr::off_t>(fs::file_size(fixtures / "gzip-plain/data.aa"));
    EXPECT_TRUE(read_at(0, 1000));
    EXPECT_EQ(ldr::lseek(fd, 10, ldr::SEEK_FROM_START), 10);
    EXPECT_TRUE(read_at(10, 100));
    // Into the third part, then back within it, and across the part's end by reading.
    EXPECT_EQ(ldr::lseek(fd, 2 * part + 50, ldr::SEEK_FROM_START), 2 * part + 50);
    EXPECT_TRUE(read_at(2 * part + 50, 3000));
    EXPECT_EQ(ldr::lseek(fd, -2000, ldr::SEEK_FROM_CURRENT), 2 * part + 1050);
    EXPECT_TRUE(read_at(2 * part + 1050, 1000));
    // Past the end of the last part: its own reader's seek decides.
    auto size = static_cast<ldr::off_t>(data.size());
    EXPECT_EQ(ldr::lseek(fd, size + 10, ldr::SEEK_FROM_START), size + 10);
    char c;
    EXPECT_EQ(ldr::read(fd, &c, 1), 0);
    ldr::file_stat st = {};
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    EXPECT_EQ(st.size, -1);
    ldr::close(fd);
}

} // namespace
