// The ISO 9660 reader: how path components match ISO and Rock Ridge names, every file of the
// tool-made volumes read back as isoinfo reads it, directories, stat and seek, sector runs as
// one device request, and damaged volumes answered with error numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "tests/unit/memory_device.h"

namespace {

using namespace ldr;

// Extents in directory records count in these sectors, while the device's block numbers count in
// DEV_BLOCK_SIZE units, so the tests convert between the two.
constexpr std::size_t SECTOR = 2048;

std::string fixture(const std::string &name) {
    return std::string(LDR_FIXTURE_DIR) + "/" + name;
}

// A file that cannot be opened yields an empty vector, not an error of its own.
std::vector<std::uint8_t> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The medium holds its own copy of the image, so a test may change or enlarge the bytes without
// touching the fixture on disk.
test::memory_medium medium_of(const std::string &image) {
    test::memory_medium m;
    m.bytes = file_bytes(fixture(image));
    return m;
}

// The whole of an open file, read in pieces of `piece` bytes; the read error in *error.
std::vector<std::uint8_t> read_all(int fd, std::size_t piece, int *error) {
    std::vector<std::uint8_t> out;
    // Placeholder
    std::vector<std::uint8_t> buffer(piece);
    *error = 0;
    // Reads until the end of the file (0) or an error (negative). Bytes read before an error stay
    // in the result, so a caller has to look at *error as well as at the length. `piece` must be
    // above 0, or the buffer has no room for progress.
    for (;;) {
        ssize_t n = ldr::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            *error = errnum;
            break;
        }
        if (n == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// A hand-made volume: a primary descriptor, a terminator, one root directory and one sector
// per file holding "file N". Records carry ISO names and, when `nm` is not empty, a Rock
// Ridge NM entry; the root's "." record carries SP (and ER unless left out).
enum class markers { none, rock_ridge, sp_without_er };

// The position in the vector is the record's identity: record i points at the sector that holds
// "file i".
struct made_record {
    std::string iso;
    std::string nm;
};

// Sectors 16 and 17 hold the two descriptors, so the root directory takes 18 and file i takes 19 +
// i.
constexpr std::uint32_t ROOT_SECTOR = 18;
constexpr std::uint32_t FIRST_FILE_SECTOR = 19;

// ISO 9660 stores such numbers twice, little-endian and then big-endian. The value 18 becomes 12
// 00 00 00 00 00 00 12 in hex; the vector must already reach 8 bytes past `at`.
void both32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
    le32enc(b.data() + at, v);
    be32enc(b.data() + at + 4, v);
}

// Builds one directory record: 33 fixed bytes, the name, a pad byte after a name of even length,
// then the system use area. "KERNEL;1" has 8 characters, so its record takes 33 + 8 + 1 = 42
// bytes. Fields not set here, such as the date, stay zero.
std::vector<std::uint8_t> directory_record(std::uint32_t extent, std::uint32_t size, bool dir,
                                           const std::string &name,
                                           const std::vector<std::uint8_t> &system_use) {
    std::size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0) + system_use.size();
    // Records have an even length. The "." record with SP and ER needs 34 + 7 + 8 = 49 bytes and
    // so becomes 50. The total must fit the single length byte at offset 0.
    length += length % 2;
    std::vector<std::uint8_t> r(length);
    r[0] = static_cast<std::uint8_t>(length);
    both32(r, 2, extent);
    both32(r, 10, size);
    r[25] = dir ? 0x2 : 0;
    r[32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(r.data() + 33, name.data(), name.size());
    // The system use area starts after the name's pad byte, so the offset repeats the padding rule
    // used for the length. If the two differ, the entries are found at the wrong place.
    std::copy(system_use.begin(), system_use.end(),
              r.begin() + 33 + static_cast<long>(name.size() + (name.size() % 2 == 0 ? 1 : 0)));
    return r;
}

// Makes one system use entry: two signature letters, the length, version 1, then the data. The
// length counts the 4-byte header too, so SP with 3 data bytes says 7.
std::vector<std::uint8_t> susp(const char *signature, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> e = {static_cast<std::uint8_t>(signature[0]),
                                   static_cast<std::uint8_t>(signature[1]),
                                   static_cast<std::uint8_t>(4 + data.size()), 1};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

// Lays out a whole volume in memory: 16 zero sectors, the primary descriptor, the terminator, the
// root directory, then one sector per record. With two records that makes 21 sectors. The root's
// records keep the order of `records`, which the test on repeated names depends on.
std::vector<std::uint8_t> make_volume(const std::vector<made_record> &records, markers m) {
    std::uint32_t sectors = FIRST_FILE_SECTOR + static_cast<std::uint32_t>(records.size());
    std::vector<std::uint8_t> v(sectors * SECTOR);
    std::uint8_t *pvd = v.data() + 16 * SECTOR;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001\1", 6);
    both32(v, 16 * SECTOR + 80, sectors);
    // The logical block size is also stored in both byte orders, two bytes each.
    le16enc(pvd + 128, SECTOR);
    be16enc(pvd + 130, SECTOR);
    // The explicit length 1 keeps the zero byte as a name; a plain "\0" would give an empty
    // string. In ISO 9660 a name of one zero byte means the directory itself and one byte of value
    // 1 its parent. This record is 34 bytes long, just the room the descriptor has for it at
    // offset 156.
    std::vector<std::uint8_t> root = directory_record(ROOT_SECTOR, SECTOR, true, {"\0", 1}, {});
    std::memcpy(pvd + 156, root.data(), root.size());
    std::memcpy(v.data() + 17 * SECTOR, "\377CD001\1", 7);

    std::vector<std::uint8_t> dot_use;
    if (m != markers::none) {
        // SP opens the system use area of the root's "." record: two check bytes and the number of
        // bytes to skip, here 0.
        dot_use = susp("SP", {0xBE, 0xEF, 0});
        if (m == markers::rock_ridge) {
            // The three lengths for identifier, description and source are 0 and the extension
            // version is 1, so this ER entry carries no text at all.
            std::vector<std::uint8_t> er = susp("ER", {0, 0, 0, 1});
            dot_use.insert(dot_use.end(), er.begin(), er.end());
        }
    }
    // The SP and ER entries go into the "." record in the directory itself; the root record in the
    // descriptor was made without them.
    std::vector<std::uint8_t> dir = directory_record(ROOT_SECTOR, SECTOR, true, {"\0", 1}, dot_use);
    std::vector<std::uint8_t> dotdot = directory_record(ROOT_SECTOR, SECTOR, true, {"\1", 1}, {});
    dir.insert(dir.end(), dotdot.begin(), dotdot.end());
    for (std::size_t i = 0; i < records.size(); i++) {
        std::vector<std::uint8_t> use;
        if (!records[i].nm.empty()) {
            // The data byte 0 is NM's flags field and comes ahead of the name. susp() could count
            // just that byte, so the length is set again once the name is appended: "loader.rc"
            // gives 5 + 9 = 14.
            use = susp("NM", {0});
            use.insert(use.end(), records[i].nm.begin(), records[i].nm.end());
            use[2] = static_cast<std::uint8_t>(use.size());
        }
        // The content names the record's index, which lets opened_record() tell from the data
        // alone which record was opened.
        std::string text = "file " + std::to_string(i);
        auto sector = static_cast<std::uint32_t>(FIRST_FILE_SECTOR + i);
        std::memcpy(v.data() + sector * SECTOR, text.data(), text.size());
        std::vector<std::uint8_t> r = directory_record(
            sector, static_cast<std::uint32_t>(text.size()), false, records[i].iso, use);
        dir.insert(dir.end(), r.begin(), r.end());
    }
    // The root is declared as one sector long, so all its records together have to fit in 2048
    // bytes. The zeros after them mark the end of the sector's records.
    EXPECT_LE(dir.size(), SECTOR);
    std::memcpy(v.data() + ROOT_SECTOR * SECTOR, dir.data(), dir.size());
    return v;
}

// Which record of the hand-made root a path opens: its index, or minus the open's error.
int opened_record(const std::vector<made_record> &records, markers m, const std::string &path) {
    test::memory_medium medium;
    medium.bytes = make_volume(records, m);
    int fd = test::open_on(medium, cd9660_ops, path.c_str());
    if (fd < 0)
        return fd;
    // The buffer is zeroed and the read leaves its last byte alone, so the text is always
    // terminated for strncmp and atoi.
    char text[32] = {};
    ssize_t n = ldr::read(fd, text, sizeof text - 1);
    ldr::close(fd);
    // At least one character must follow "file ". Other content, or a failed read, gives -1000, a
    // value apart from the record indexes and the errors the table expects.
    return n > 5 && std::strncmp(text, "file ", 5) == 0 ? std::atoi(text + 5) : -1000;
}

// What is left of a name after the component decides the match. Nothing, ";1" or ".;1" left over
// matches, and so does a rest that begins with further letters: "KERN" finds "KERNEL.OLD;1". A
// rest of ".OLD;1", "." or ";X" does not, so "KERNEL" misses "KERNEL.OLD;1".
TEST(Cd9660, MatchingComponentsAgainstNames) {
    using R = std::vector<made_record>;
    // Version 2 is listed ahead of version 1, so index 0 shows that order in the directory counts.
    const R kernels = {{"KERNEL;2", ""}, {"KERNEL;1", ""}};
    // The ISO and Rock Ridge names differ in case and version, so a result shows which of the two
    // was compared. The markers passed with it decide whether the NM entry counts.
    const R loader = {{"LOADER.RC;1", "loader.rc"}};
    struct {
        R records;
        markers m;
        const char *component;
        int expect; // record index, or minus the error
        const char *why;
    } cases[] = {
        {{{"KERNEL", ""}}, markers::none, "KERNEL", 0, "the same name"},
        {{{"KERNEL;1", ""}}, markers::none, "KERNEL", 0, "a version may be left out"},
        {{{"KERNEL.;1", ""}}, markers::none, "KERNEL", 0, "an empty extension and version too"},
        {{{"KERNEL.OLD;1", ""}}, markers::none, "KERNEL", -ERR_NOENT, "not a real extension"},
        {{{"KERNEL.", ""}}, markers::none, "KERNEL", -ERR_NOENT, "a dot needs a version"},
        {{{"KERNEL;X", ""}}, markers::none, "KERNEL", -ERR_NOENT, "a version is digits"},
        {{{"KERNEL", ""}}, markers::none, "KERN", 0, "a proper prefix matches"},
        {{{"KERNEL.OLD;1", ""}}, markers::none, "KERN", 0, "a prefix stopping before the dot"},
        {{{"KERNEL", ""}}, markers::none, "KERNELS", -ERR_NOENT, "a component longer"},
        {{{"KERNEL;1", ""}}, markers::none, "KERNEL;1", 0, "the whole name with its version"},
        {{{"KERNEL;1", ""}}, markers::none, "KERNEL;2", -ERR_NOENT, "another version"},
        {{{"KERNEL;1", ""}}, markers::none, "kernel", -ERR_NOENT, "ISO names byte for byte"},
        {kernels, markers::none, "KERNEL", 0, "the first listed version wins"},
        {loader, markers::none, "LOADER.RC", 0, "a plain volume has only ISO names"},
        {loader, markers::rock_ridge, "loader.rc", 0, "the Rock Ridge name"},
        {loader, markers::rock_ridge, "LOADER.RC", 0, "a Rock Ridge name in another case"},
        {loader, markers::rock_ridge, "Loader.Rc", 0, "and in mixed case"},
        {loader, markers::rock_ridge, "LOADER.RC;1", -ERR_NOENT, "its ISO name is not looked at"},
        {loader, markers::rock_ridge, "load", 0, "the prefix rule holds for Rock Ridge names"},
        {{{"GROSSE.TXT;1", "Größe.txt"}},
         markers::rock_ridge,
         "größe.TXT",
         0,
         "bytes above 127 compare as they are"},
        {{{"KERNEL.;1", ""}}, markers::rock_ridge, "KERNEL", 0, "a record without NM: ISO name"},
        {{{"KERNEL.;1", ""}}, markers::rock_ridge, "kernel", -ERR_NOENT, "matched byte for byte"},
        {loader, markers::sp_without_er, "loader.rc", -ERR_NOENT, "no ER: no Rock Ridge"},
        {loader, markers::sp_without_er, "LOADER.RC", 0, "so the ISO names count"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(opened_record(c.records, c.m, std::string("/") + c.component), c.expect)
            << c.component << ": " << c.why;
    }
}

// What a shell command prints.
std::string command_output(const std::string &command) {
    // The unique_ptr closes the pipe on return. If popen fails, p is null: the loop tests it
    // before fread, and the result is an empty string.
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    for (std::size_t n; p && (n = std::fread(buffer, 1, sizeof buffer, p.get())) > 0;)
        out.append(buffer, n);
    return out;
}

// The regular files of an image as isoinfo lists them (Rock Ridge names with -R).
std::vector<std::string> isoinfo_files(const std::string &image, const char *names) {
    // The long listing is a header line per directory followed by its entries, so the directory
    // last seen applies to each file line until the next header.
    std::istringstream listing(command_output("isoinfo " + std::string(names) + " -l -i " + image));
    std::vector<std::string> files;
    std::string directory;
    for (std::string line; std::getline(listing, line);) {
        const std::string header = "Directory listing of ";
        // rfind with position 0 can match at the start of the line alone, which makes it a "starts
        // with" test.
        if (line.rfind(header, 0) == 0) {
            directory = line.substr(header.size());
            while (!directory.empty() && directory.back() == ' ')
                directory.pop_back();
        } else if (!line.empty() && line[0] == '-') {
            // The name begins after the "]" and two blanks that close the extent column; the
            // blanks isoinfo leaves behind the name are cut off next.
            std::string name = line.substr(line.find("]  ") + 3);
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            // The two parts are joined with nothing between them, so the directory from the header
            // has to bring its own closing slash.
            files.push_back(directory + name);
        }
    }
    return files;
}

// isoinfo serves as an independent reader: it supplies both the list of files and the expected
// content, and each file is then opened by the path it printed.
TEST(Cd9660, EveryFileReadsAsIsoinfoReadsIt) {
    struct {
        const char *image;
        const char *names; // isoinfo's option for the names the loader uses
    } images[] = {
        {"iso-plain.iso", ""},       {"iso-genisoimage-rr.iso", "-R"}, {"iso-xorriso-rr.iso", "-R"},
        {"iso-makefs-rr.iso", "-R"}, {"iso-eltorito.iso", "-R"},
    };
    for (const auto &i : images) {
        std::string image = fixture(i.image);
        std::vector<std::string> files = isoinfo_files(image, i.names);
        // Guards against an empty or short listing, with which the loop below would pass while
        // comparing little or nothing. The tree has 60 files in /dir, 5 in the root and 3 in
        // /boot, 68 together.
        EXPECT_GE(files.size(), 68u) << i.image;
        test::memory_medium m = medium_of(i.image);
        for (const std::string &path : files) {
            std::string want = command_output("isoinfo " + std::string(i.names) + " -i " + image +
                                              " -x '" + path + "'");
            int fd = test::open_on(m, cd9660_ops, path.c_str());
            ASSERT_GE(fd, 0) << i.image << ": " << path;
            file_stat st = {};
            ASSERT_EQ(ldr::fstat(fd, &st), 0);
            // 0x8000 marks a regular file and 0x124 is octal 0444, read permission for all.
            EXPECT_EQ(st.mode, 0x8124) << path;
            EXPECT_EQ(static_cast<std::size_t>(st.size), want.size()) << path;
            int error;
            // Small pieces pass the read-ahead buffer, large ones go straight to the reader.
            std::vector<std::uint8_t> got = read_all(fd, path.size() % 2 ? 700 : 65536, &error);
            EXPECT_EQ(error, 0) << path;
            // Comparing inside EXPECT_TRUE keeps the contents out of a failure message, which then
            // shows just the image and the path.
            EXPECT_TRUE(std::string(got.begin(), got.end()) == want) << i.image << ": " << path;
            ldr::close(fd);
        }
    }
}

// Returns the names in the order readdir gives them and checks the other fields of each entry on
// the way. A failed open is recorded as a test failure and gives an empty list.
std::vector<std::string> listing(const char *image, const char *path) {
    test::memory_medium m = medium_of(image);
    int fd = test::open_on(m, cd9660_ops, path);
    std::vector<std::string> names;
    EXPECT_GE(fd, 0) << path;
    if (fd < 0)
        return names;
    while (dir_entry *e = ldr::readdir(fd)) {
        names.push_back(e->name);
        // The name is already in the list here, so a size of 1 or 2 means the entries "." and
        // "..". Of the rest, just boot and dir, in either case, are directories in these images.
        EXPECT_EQ(e->type, names.size() <= 2 || names.back() == "boot" || names.back() == "BOOT" ||
                                   names.back() == "dir" || names.back() == "DIR"
                               ? DIRENT_DIRECTORY
                               : DIRENT_REGULAR)
            << e->name;
        EXPECT_EQ(e->namlen, std::strlen(e->name));
        // The record length is a multiple of four that grows with the name: "hello.txt" has 9
        // characters, and (9 + 12) & ~3 is 20.
        EXPECT_EQ(e->reclen, (e->namlen + 12) & ~3);
    }
    // readdir returns null both at the end and on an error, so errnum is what tells them apart; a
    // damaged directory ends in ERR_IO instead.
    EXPECT_EQ(errnum, ERR_NOENT) << "the end of the directory";
    ldr::close(fd);
    return names;
}

// The expected order is that of the records on the volume. Without Rock Ridge the names come out
// raw, with the ";1" and the empty extension that a lookup lets the caller leave out.
TEST(Cd9660, ReaddirGivesRockRidgeOrIsoNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(
        listing("iso-genisoimage-rr.iso", "/"),
        (V{".", "..", "big.bin", "boot", "dir", "empty", "hello.txt", "KERNEL", "MixedCase.Txt"}));
    EXPECT_EQ(listing("iso-makefs-rr.iso", "/"), (V{".", "..", "big.bin", "boot", "dir", "empty",
                                                    "hello.txt", "KERNEL", "MixedCase.Txt"}));
    EXPECT_EQ(listing("iso-plain.iso", "/"), (V{".", "..", "BIG.BIN;1", "BOOT", "DIR", "EMPTY.;1",
                                                "HELLO.TXT;1", "KERNEL.;1", "MIXEDCAS.TXT;1"}));
    EXPECT_EQ(listing("iso-xorriso-rr.iso", "/boot/"),
              (V{".", "..", "hello.4th", "lines.txt", "loader.rc"}));
    // 60 files plus "." and "..". Losing a record where one sector ends and the next begins would
    // change the count.
    EXPECT_EQ(listing("iso-genisoimage-rr.iso", "/dir").size(), 62u)
        << "a directory of several sectors, each with room left at its end";
}

TEST(Cd9660, StatSeekAndWrite) {
    test::memory_medium m = medium_of("iso-xorriso-rr.iso");
    int fd = test::open_on(m, cd9660_ops, "/");
    ASSERT_GE(fd, 0);
    file_stat st = {};
    ASSERT_EQ(ldr::fstat(fd, &st), 0);
    // 0x4000 marks a directory, with the same octal 0444 permissions as the files.
    EXPECT_EQ(st.mode, 0x4124) << "the root: a directory, readable by all";
    EXPECT_EQ(st.size, 2048);
    ldr::close(fd);

    fd = test::open_on(m, cd9660_ops, "/boot/lines.txt");
    ASSERT_GE(fd, 0);
    // Seeks go straight to the reader's own operations through the slot, so the returned positions
    // are the reader's and not those of the buffered layer above it.
    file_slot *f = &open_files[fd];
    EXPECT_EQ(cd9660_ops.seek(f, 10, SEEK_FROM_END), 530) << "from the end: size minus offset";
    char text[12] = {};
    EXPECT_EQ(ldr::read(fd, text, 10), 10);
    EXPECT_STREQ(text, "of the CD\n");
    // The file has 540 bytes. Reading 10 from 530 reached the end, and 540 - 20 is 520.
    EXPECT_EQ(cd9660_ops.seek(f, -20, SEEK_FROM_CURRENT), 520);
    EXPECT_EQ(cd9660_ops.seek(f, 19, SEEK_FROM_START), 19);
    // Cleared first, so that a number left by an earlier call cannot be taken for one set by the
    // bad seek.
    errnum = 0;
    EXPECT_EQ(cd9660_ops.seek(f, 0, 7), -1);
    EXPECT_EQ(errnum, 0) << "a bad whence sets no error number";
    std::size_t residual = 0;
    EXPECT_EQ(cd9660_ops.write(f, text, 1, &residual), ERR_ROFS);
    ldr::close(fd);
}

TEST(Cd9660, WholeSectorsReachTheDeviceAsOneRequest) {
    test::memory_medium m = medium_of("iso-xorriso-rr.iso");
    int fd = test::open_on(m, cd9660_ops, "/big.bin");
    ASSERT_GE(fd, 0);
    file_slot *f = &open_files[fd];
    std::vector<std::uint8_t> buffer(65536);
    // Starts at 1 so that the 0 checked below must have been written by the read.
    std::size_t residual = 1;
    // Forgets the requests made while opening, so what is counted next belongs to the read alone.
    m.transfers.clear();
    ASSERT_EQ(cd9660_ops.read(f, buffer.data(), buffer.size(), &residual), 0);
    EXPECT_EQ(residual, 0u);
    ASSERT_EQ(m.transfers.size(), 1u);
    EXPECT_EQ(m.transfers[0].size, 65536u);

    // From inside a sector: the rest of it, the run of whole sectors, the start of the last.
    ASSERT_EQ(cd9660_ops.seek(f, 100, SEEK_FROM_START), 100);
    m.transfers.clear();
    // From offset 100 the first sector yields 1948 bytes. Of the 8052 left, three whole sectors
    // take 6144, and the last 1908 come from the start of a further sector. The partial sectors
    // are still requested in full, 2048 bytes each.
    ASSERT_EQ(cd9660_ops.read(f, buffer.data(), 10000, &residual), 0);
    ASSERT_EQ(m.transfers.size(), 3u);
    EXPECT_EQ(m.transfers[0].size, 2048u);
    EXPECT_EQ(m.transfers[1].size, 3 * 2048u);
    // Device blocks are 512 bytes, so one sector is 4 blocks and the run of three is 12.
    EXPECT_EQ(m.transfers[1].block, m.transfers[0].block + 4);
    EXPECT_EQ(m.transfers[2].size, 2048u);
    EXPECT_EQ(m.transfers[2].block, m.transfers[1].block + 12);
    std::vector<std::uint8_t> tree = file_bytes(fixture("iso-tree/big.bin"));
    EXPECT_EQ(std::memcmp(buffer.data(), tree.data() + 100, 10000), 0);

    // The end of the file: the run stops at its last whole sector, the rest is cut to size.
    ASSERT_EQ(cd9660_ops.seek(f, 0, SEEK_FROM_END), 300001);
    // At the end of the file a read succeeds with nothing transferred: error 0, and the whole
    // request of 10 left as residual.
    EXPECT_EQ(cd9660_ops.read(f, buffer.data(), 10, &residual), 0);
    EXPECT_EQ(residual, 10u);
    ldr::close(fd);
}

// A medium with another file system gives ERR_INVAL, the same answer as the damaged volume without
// a primary descriptor, and not ERR_IO or ERR_NOENT.
TEST(Cd9660, OtherMediaAreNotCd9660) {
    test::memory_medium m = medium_of("ext2-1k-128.img");
    EXPECT_EQ(test::open_on(m, cd9660_ops, "/hello.txt"), -ERR_INVAL);
}

// Damaged copies of the genisoimage volume (tests/fixtures/iso_damage.py says what each breaks).
TEST(Cd9660, DamagedVolumesGiveErrorNumbers) {
    // Errors are listed as positive numbers and 0 means success. read_error and tree_file count
    // when the open succeeds; a null tree_file means the content is not compared. Pairs such as
    // "/hello.txt" and "/HELLO.TXT" show which kind of name is in force: ISO names match byte for
    // byte, so the lower-case path then fails with ERR_NOENT.
    struct {
        const char *damage;
        const char *path;
        int open_error;
        int read_error;
        const char *tree_file; // what a successful read gives
        const char *why;
    } cases[] = {
        {"record-past-sector", "/dir/file-with-a-long-name-39.txt", 0, 0,
         "dir/file-with-a-long-name-39.txt", "the records before it are found"},
        {"record-past-sector", "/dir/file-with-a-long-name-60.txt", ERR_IO, 0, nullptr,
         "a record running past its sector"},
        {"name-past-record", "/big.bin", 0, 0, "big.bin", "records before it are found"},
        {"name-past-record", "/kernel", ERR_IO, 0, nullptr, "a name running past its record"},
        {"record-too-short", "/kernel", ERR_IO, 0, nullptr, "a record shorter than its fields"},
        {"root-name-past-record", "/hello.txt", ERR_IO, 0, nullptr, "the descriptor's root"},
        {"continuation-past-volume", "/hello.txt", ERR_NOENT, 0, nullptr,
         "no ER without its continuation area: ISO names"},
        {"continuation-past-volume", "/HELLO.TXT", 0, 0, "hello.txt", "found by its ISO name"},
        {"continuation-past-sector", "/HELLO.TXT", 0, 0, "hello.txt",
         "an area running past its sector is not read"},
        {"continuation-loop", "/HELLO.TXT", 0, 0, "hello.txt", "a looping chain ends"},
        {"bad-sp-check", "/hello.txt", ERR_NOENT, 0, nullptr, "SP without its check bytes"},
        {"entry-zero-length", "/hello.txt", ERR_NOENT, 0, nullptr,
         "an entry of length 0 ends the search: no NM"},
        {"entry-zero-length", "/HELLO.TXT", 0, 0, "hello.txt", "so the ISO name counts"},
        {"entry-zero-length", "/big.bin", 0, 0, "big.bin", "the other names are Rock Ridge"},
        {"entry-past-record", "/HELLO.TXT", 0, 0, "hello.txt", "an entry past its record"},
        {"name-continues", "/HELLO.TXT", 0, 0, "hello.txt", "NM with flags 1 is no name"},
        {"huge-root", "/hello.txt", 0, 0, "hello.txt", "names before the end are found"},
        {"huge-root", "/missing", ERR_IO, 0, nullptr, "the scan ends at the volume's end"},
        {"extent-past-volume", "/hello.txt", 0, ERR_IO, nullptr, "data past the medium"},
        {"block-size-512", "/hello.txt", ERR_INVAL, 0, nullptr, "only 2048-byte blocks"},
        {"no-primary", "/hello.txt", ERR_INVAL, 0, nullptr, "the descriptor search ends"},
    };
    for (const auto &c : cases) {
        test::memory_medium m = medium_of(std::string("iso-bad-") + c.damage + ".iso");
        int fd = test::open_on(m, cd9660_ops, c.path);
        // open_on returns a descriptor or the negated error, which is turned back into the table's
        // form here.
        EXPECT_EQ(fd < 0 ? -fd : 0, c.open_error) << c.damage << ": " << c.why;
        if (fd < 0)
            continue;
        int error;
        std::vector<std::uint8_t> got = read_all(fd, 65536, &error);
        EXPECT_EQ(error, c.read_error) << c.damage << ": " << c.why;
        if (c.tree_file != nullptr) {
            EXPECT_EQ(got, file_bytes(fixture(std::string("iso-tree/") + c.tree_file)))
                << c.damage << ": " << c.why;
        }
        ldr::close(fd);
    }
}

// The root of the damaged volume claims nearly 4 GB; the volume is zeros after the root's first
// sector, and the medium goes on past the volume. A lookup and a listing read no further than
// the volume's end, and end in ERR_IO.
TEST(Cd9660, DirectoriesEndAtTheVolumesEnd) {
    test::memory_medium m = medium_of("iso-bad-huge-root.iso");
    constexpr std::size_t PVD = 16 * SECTOR;
    // Offset 80 of the descriptor holds the volume's size in sectors. The root's record lies at
    // 156 with its extent 2 bytes in; le32dec reads the little-endian half of each pair.
    std::uint64_t volume_sectors = le32dec(m.bytes.data() + PVD + 80);
    std::uint64_t root = le32dec(m.bytes.data() + PVD + 156 + 2);
    // The image must end exactly where its volume does, or the sectors added below would not begin
    // at the volume's end.
    ASSERT_EQ(m.bytes.size(), volume_sectors * SECTOR);
    // Keeps the descriptors and the root's first sector and clears the rest, so the scan meets no
    // damaged record that could stop it early with the same ERR_IO.
    std::fill(m.bytes.begin() + static_cast<std::ptrdiff_t>((root + 1) * SECTOR), m.bytes.end(), 0);
    // With 64 more sectors behind the volume, a read past its end would succeed on the medium. The
    // recorded transfers are then what gives it away.
    m.bytes.resize(m.bytes.size() + 64 * SECTOR);
    // The end in device blocks, 4 to a sector. A transfer may end exactly here, which is why the
    // check below uses > and not >=.
    std::uint64_t volume_end = volume_sectors * SECTOR / DEV_BLOCK_SIZE;
    auto read_past_volume = [&] {
        for (const auto &t : m.transfers) {
            if (t.block + t.size / DEV_BLOCK_SIZE > volume_end)
                return true;
        }
        return false;
    };
    EXPECT_EQ(test::open_on(m, cd9660_ops, "/missing"), -ERR_IO);
    EXPECT_FALSE(read_past_volume()) << "the lookup";
    int fd = test::open_on(m, cd9660_ops, "/");
    ASSERT_GE(fd, 0);
    // Nine are expected: ".", ".." and the seven names in the root's first sector.
    int names = 0;
    while (ldr::readdir(fd) != nullptr)
        names++;
    EXPECT_EQ(errnum, ERR_IO);
    EXPECT_EQ(names, 9) << "the root's records";
    // The transfers are not cleared in between, so this check covers the lookup's requests again
    // together with those of the listing.
    EXPECT_FALSE(read_past_volume()) << "the listing";
    ldr::close(fd);
}

} // namespace
