// The open-file layer over a reader held in memory: the read-ahead buffer and the seeks it
// serves, raw device access, descriptor checks, closing, directories and line reading.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console_capture.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "memory_device.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/platform_ops.h"
#include "sys/boot/i386/libi386/biosmem.h"

namespace {

struct memory_file {
    std::string content;
    bool directory = false;
    std::vector<std::string> entries;
    ldr::off_t position = 0;
    std::size_t next_entry = 0;
    std::vector<std::size_t> reads;                // sizes asked of the reader
    std::vector<std::pair<ldr::off_t, int>> seeks; // offset, whence
    int closes = 0;
};

memory_file *state(ldr::file_slot *f) {
    return static_cast<memory_file *>(f->fs_state);
}

memory_file *opening; // the file the next open finds

int memory_open(const char *, ldr::file_slot *f) {
    f->fs_state = opening;
    return 0;
}

int memory_close(ldr::file_slot *f) {
    state(f)->closes++;
    return 0;
}

int memory_read(ldr::file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    memory_file *m = state(f);
    m->reads.push_back(size);
    std::size_t left = m->content.size() - static_cast<std::size_t>(m->position);
    std::size_t n = size < left ? size : left;
    std::memcpy(buffer, m->content.data() + m->position, n);
    m->position += static_cast<ldr::off_t>(n);
    *residual = size - n;
    return 0;
}

ldr::off_t memory_seek(ldr::file_slot *f, ldr::off_t offset, int whence) {
    memory_file *m = state(f);
    m->seeks.emplace_back(offset, whence);
    ldr::off_t position = whence == ldr::SEEK_FROM_START     ? offset
                          : whence == ldr::SEEK_FROM_CURRENT ? m->position + offset
                                                             : -1;
    if (position < 0) {
        ldr::errnum = ldr::ERR_INVAL;
        return -1;
    }
    return m->position = position;
}

int memory_stat(ldr::file_slot *f, ldr::file_stat *st) {
    st->mode = state(f)->directory ? ldr::MODE_DIRECTORY | 0755 : ldr::MODE_REGULAR | 0644;
    st->size = static_cast<std::int64_t>(state(f)->content.size());
    return 0;
}

int memory_readdir(ldr::file_slot *f, ldr::dir_entry *entry) {
    memory_file *m = state(f);
    if (m->next_entry == m->entries.size()) {
        return ldr::ERR_NOENT;
    }
    ldr::strlcpy(entry->name, m->entries[m->next_entry++].c_str(), sizeof entry->name);
    entry->type = ldr::DIRENT_REGULAR;
    return 0;
}

constexpr ldr::filesystem_ops memory_reader = {
    "memory",    memory_open, memory_close,   memory_read, ldr::write_unsupported,
    memory_seek, memory_stat, memory_readdir,
};

std::string counting(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; i++) {
        s += static_cast<char>('A' + i % 26 + (i / 26 % 2) * 32);
    }
    return s;
}

struct FileLayer : testing::Test {
    test::memory_medium medium;
    memory_file file;

    int open_file(std::string content) {
        file.content = std::move(content);
        opening = &file;
        return test::open_on(medium, memory_reader, "/file");
    }

    std::string read_text(int fd, std::size_t size) {
        std::string s(size, '\0');
        ldr::ssize_t n = ldr::read(fd, s.data(), size);
        EXPECT_GE(n, 0);
        s.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return s;
    }
};

TEST_F(FileLayer, SmallReadsComeFromTheReadAheadBuffer) {
    int fd = open_file("0123456789");
    std::vector<ldr::ssize_t> counts;
    char piece[3];
    for (int i = 0; i < 5; i++) {
        counts.push_back(ldr::read(fd, piece, sizeof piece));
    }
    EXPECT_EQ(counts, (std::vector<ldr::ssize_t>{3, 3, 3, 1, 0}));
    // One fill of 512 bytes; at the end each read asks the reader again.
    EXPECT_EQ(file.reads, (std::vector<std::size_t>{512, 512, 512}));
}

TEST_F(FileLayer, LargeReadsGoStraightToTheReader) {
    std::string content = counting(2000);
    int fd = open_file(content);
    EXPECT_EQ(read_text(fd, 10), content.substr(0, 10));
    EXPECT_EQ(read_text(fd, 1200), content.substr(10, 1200));
    // 502 bytes came from the buffer, the remaining 698 in one reader call.
    EXPECT_EQ(file.reads, (std::vector<std::size_t>{512, 698}));
    EXPECT_EQ(read_text(fd, 1000), content.substr(1210));
}

TEST_F(FileLayer, SeeksInsideTheBufferSpareTheReader) {
    std::string content = counting(2000);
    int fd = open_file(content);
    EXPECT_EQ(read_text(fd, 100), content.substr(0, 100));
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_CURRENT), 100);
    EXPECT_EQ(ldr::lseek(fd, 300, ldr::SEEK_FROM_START), 300);
    EXPECT_EQ(read_text(fd, 10), content.substr(300, 10));
    EXPECT_EQ(file.reads.size(), 1u);
    // Only the position was asked of the reader.
    for (auto [offset, whence] : file.seeks) {
        EXPECT_EQ(offset, 0);
        EXPECT_EQ(whence, ldr::SEEK_FROM_CURRENT);
    }
    // Bytes already consumed, or not yet buffered, are the reader's again.
    EXPECT_EQ(ldr::lseek(fd, 50, ldr::SEEK_FROM_START), 50);
    EXPECT_EQ(file.seeks.back(), std::make_pair(ldr::off_t{50}, ldr::SEEK_FROM_START));
    EXPECT_EQ(read_text(fd, 10), content.substr(50, 10));
    EXPECT_EQ(ldr::lseek(fd, 600, ldr::SEEK_FROM_START), 600);
    EXPECT_EQ(file.seeks.back(), std::make_pair(ldr::off_t{600}, ldr::SEEK_FROM_START));
    EXPECT_EQ(read_text(fd, 10), content.substr(600, 10));
    EXPECT_EQ(file.reads.size(), 3u);
}

TEST_F(FileLayer, RelativeSeeksPastTheBufferAccountForIt) {
    std::string content = counting(2000);
    int fd = open_file(content);
    EXPECT_EQ(read_text(fd, 100), content.substr(0, 100));
    // The reader stands at 512, 412 bytes ahead of the caller.
    EXPECT_EQ(ldr::lseek(fd, 1000, ldr::SEEK_FROM_CURRENT), 1100);
    EXPECT_EQ(file.seeks.back(), std::make_pair(ldr::off_t{588}, ldr::SEEK_FROM_CURRENT));
    EXPECT_EQ(read_text(fd, 5), content.substr(1100, 5));
}

TEST_F(FileLayer, UnknownWhenceIsRefused) {
    int fd = open_file(counting(600));
    EXPECT_EQ(ldr::lseek(fd, 0, 7), -1); // passed to the reader, which refuses
    EXPECT_EQ(ldr::errnum, ldr::ERR_INVAL);
    EXPECT_EQ(read_text(fd, 1).size(), 1u);
    std::size_t seeks = file.seeks.size();
    EXPECT_EQ(ldr::lseek(fd, 0, 7), -1); // refused before the reader with data buffered
    EXPECT_EQ(ldr::errnum, ldr::ERR_INVAL);
    EXPECT_EQ(file.seeks.size(), seeks);
}

TEST_F(FileLayer, RawSlotsReadWholeBlocksAtTheOffset) {
    medium.bytes.assign(4096, 0);
    for (std::size_t i = 0; i < medium.bytes.size(); i++) {
        medium.bytes[i] = static_cast<std::uint8_t>(i / 512 + 1);
    }
    int fd = test::attach(medium, ldr::FILE_READ | ldr::FILE_RAW);
    EXPECT_EQ(ldr::lseek(fd, 700, ldr::SEEK_FROM_START), 700);
    std::uint8_t buffer[100];
    EXPECT_EQ(ldr::read(fd, buffer, sizeof buffer), 100);
    // The offset is truncated to its block: the bytes are those of block 1.
    EXPECT_EQ(medium.transfers.back().block, 1u);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_CURRENT), 800);
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_END), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_OFFSET);
    // Before the device's start there is nothing: refused, and the offset stays.
    EXPECT_EQ(ldr::lseek(fd, -801, ldr::SEEK_FROM_CURRENT), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_INVAL);
    EXPECT_EQ(ldr::lseek(fd, -1, ldr::SEEK_FROM_START), -1);
    EXPECT_EQ(ldr::lseek(fd, 0, ldr::SEEK_FROM_CURRENT), 800);
    ldr::file_stat st;
    EXPECT_EQ(ldr::fstat(fd, &st), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_OPNOTSUPP);
    EXPECT_EQ(ldr::readdir(fd), nullptr);
    EXPECT_EQ(ldr::errnum, ldr::ERR_IO);
    EXPECT_EQ(ldr::close(fd), 0);
    EXPECT_EQ(medium.closes, 1);
}

TEST_F(FileLayer, BadDescriptorsAreRefused) {
    int fd = open_file("text");
    char c;
    for (int bad : {-1, ldr::OPEN_FILES_MAX, fd + 1}) {
        SCOPED_TRACE(bad);
        ldr::errnum = 0;
        EXPECT_EQ(ldr::read(bad, &c, 1), -1);
        EXPECT_EQ(ldr::errnum, ldr::ERR_BADF);
        ldr::errnum = 0;
        EXPECT_EQ(ldr::lseek(bad, 0, ldr::SEEK_FROM_START), -1);
        EXPECT_EQ(ldr::errnum, ldr::ERR_BADF);
        ldr::errnum = 0;
        EXPECT_EQ(ldr::close(bad), -1);
        EXPECT_EQ(ldr::errnum, ldr::ERR_BADF);
    }
    // Opened for reading only.
    EXPECT_EQ(ldr::write(fd, "x", 1), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_BADF);
}

TEST_F(FileLayer, CloseReleasesReaderDeviceAndSlot) {
    int fd = open_file("text");
    EXPECT_EQ(ldr::close(fd), 0);
    EXPECT_EQ(file.closes, 1);
    EXPECT_EQ(medium.closes, 1);
    EXPECT_EQ(ldr::open_files[fd].flags, 0u);
    EXPECT_EQ(ldr::open_files[fd].device_data, nullptr);
    EXPECT_EQ(ldr::close(fd), -1);
}

TEST_F(FileLayer, DirectoriesListTheirEntries) {
    file.directory = true;
    file.entries = {"one", "two"};
    int fd = open_file("");
    ldr::file_stat st;
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    EXPECT_EQ(st.mode & ldr::MODE_TYPE_MASK, ldr::MODE_DIRECTORY);
    std::vector<std::string> names;
    while (ldr::dir_entry *e = ldr::readdir(fd)) {
        names.push_back(e->name);
    }
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
}

TEST_F(FileLayer, LinesEndAtCarriageReturnOrLineFeed) {
    int fd = open_file("one\ntwo\r\n\nlonger line\nlast");
    char line[8];
    std::vector<std::pair<int, std::string>> got;
    for (int n; (n = ldr::read_line(line, sizeof line, fd)) >= 0;) {
        got.emplace_back(n, line);
    }
    // CR LF ends a line and then an empty one; a long line comes in pieces of size - 1.
    EXPECT_EQ(
        got,
        (std::vector<std::pair<int, std::string>>{
            {3, "one"}, {3, "two"}, {0, ""}, {0, ""}, {7, "longer "}, {4, "line"}, {4, "last"}}));
}

// Reading an open file straight into kernel memory, as module loading does.
struct ReadIntoKernelMemory : FileLayer {
    std::string content = counting(1000);
    int fd = -1;

    void SetUp() override {
        ldr::probe_memory_size();
        fd = open_file(content);
    }
};

TEST_F(ReadIntoKernelMemory, ReadsFromThePosition) {
    constexpr std::uint32_t destination = 0x200000;
    ASSERT_EQ(ldr::lseek(fd, 300, ldr::SEEK_FROM_START), 300);
    EXPECT_EQ(ldr::platform_ops.readin(fd, destination, 100), 100);
    EXPECT_EQ(std::string(static_cast<char *>(ldr::ptr_of_phys(destination)), 100),
              content.substr(300, 100));
}

TEST_F(ReadIntoKernelMemory, StopsAtTheCopyInCeiling) {
    std::uint32_t ceiling = ldr::bios_memory.copyin_ceiling;
    EXPECT_EQ(ldr::platform_ops.readin(fd, ceiling - 10, 100), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_FBIG);
}

} // namespace

namespace {

// open and close on a real BIOS drive of the simulated PC: the ext2 partition of a GPT disk.
struct OpenOnDisk : testing::Test {
    void SetUp() override {
        std::string image = std::string(LDR_FIXTURE_DIR) + "/ext2-gpt.img";
        ASSERT_EQ(sim::start({"--disk", image.c_str()}), 0);
        test::use_test_heap();
        ASSERT_EQ(ldr::bcache_init(ldr::BCACHE_BLOCKS, ldr::BCACHE_BLOCK_SIZE), 0);
        ldr::init_drivers();
        ASSERT_EQ(ldr::setenv("currdev", "disk0p1:", 1), 0);
    }
};

TEST_F(OpenOnDisk, SlotsRunOutAtSixtyFour) {
    std::vector<int> fds;
    for (int i = 0; i < ldr::OPEN_FILES_MAX; i++) {
        fds.push_back(ldr::open("/hello.txt", ldr::OPEN_READ));
        ASSERT_EQ(fds.back(), i);
    }
    EXPECT_EQ(ldr::open("/hello.txt", ldr::OPEN_READ), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_MFILE);
    EXPECT_EQ(ldr::close(10), 0);
    EXPECT_EQ(ldr::close(20), 0);
    EXPECT_EQ(ldr::open("disk0p1:", ldr::OPEN_READ), 10); // the lowest free slot
}

TEST_F(OpenOnDisk, ADeviceAloneIsRawAccess) {
    int fd = ldr::open("disk0p1:", ldr::OPEN_READ);
    ASSERT_GE(fd, 0);
    EXPECT_NE(ldr::open_files[fd].flags & ldr::FILE_RAW, 0u);
    EXPECT_EQ(ldr::open_files[fd].readahead_buffer, nullptr);
    // Byte 1080 of the partition: the ext2 magic.
    std::uint8_t sectors[1536];
    EXPECT_EQ(ldr::read(fd, sectors, sizeof sectors), 1536);
    EXPECT_EQ(sectors[1080], 0x53);
    EXPECT_EQ(sectors[1081], 0xEF);
    EXPECT_EQ(ldr::close(fd), 0);
}

TEST_F(OpenOnDisk, FailedOpensLeaveNothingOpen) {
    EXPECT_EQ(ldr::open("/missing", ldr::OPEN_READ), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT);
    // ext2 finds a file where a directory should be; the wrapping readers come later in the
    // table and find no /hello.txt/x.split or .gz, and the last failure is the one reported.
    EXPECT_EQ(ldr::open("/hello.txt/x", ldr::OPEN_READ), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT);
    EXPECT_EQ(ldr::open("floppy0:/x", ldr::OPEN_READ), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT);
    // The whole disk holds no file system any reader knows, and currdev no wrapped twin.
    EXPECT_EQ(ldr::open("disk0:/hello.txt", ldr::OPEN_READ), -1);
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT);
    for (const ldr::file_slot &f : ldr::open_files) {
        EXPECT_EQ(f.flags, 0u);
    }
}

TEST_F(OpenOnDisk, StatByPath) {
    ldr::file_stat st = {};
    ASSERT_EQ(ldr::stat("/dir", &st), 0);
    EXPECT_EQ(st.mode & ldr::MODE_TYPE_MASK, ldr::MODE_DIRECTORY);
    ASSERT_EQ(ldr::stat("disk0p1:/hello.txt", &st), 0);
    EXPECT_EQ(st.size, 27);
    EXPECT_EQ(ldr::stat("/nothing", &st), -1);
}

} // namespace
