// The file-wrapping readers on a simulated PC with two ext2 disks. "zip": a file served from
// its .gz twin under every gzip header variant; damaged headers and data give error numbers,
// never a hang; seeks forward and back.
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
#include "sim/sim.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/device.h"

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = LDR_FIXTURE_DIR;

std::vector<std::uint8_t> host_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

} // namespace
