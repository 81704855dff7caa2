// The simulated BIOS drives: the --disk and --floppy descriptions, their images (read-only
// unless asked otherwise, writes kept in a private overlay), geometry and the BIOS data area.
#include "sim/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "sim/bios_data_area.h"
#include "sim/config.h"
#include "sim/disk_drive.h"
#include "sim/memory.h"

namespace sim {

namespace {

// The equipment word keeps the number of floppies less one in two bits, so four is the most
// disks_attach can report.
constexpr int MAX_FLOPPIES = 4;
// Hard disks are numbered from 0x80, so the last of 0x7F gets 0xFE and the number still fits its
// byte.
constexpr int MAX_HARD_DISKS = 0x7F;

// find_drive hands out pointers into this vector, so they hold only until disks_attach next clears
// and refills it.
std::vector<disk_drive> &drives() {
    static std::vector<disk_drive> list;
    return list;
}

// The standard floppy formats by image size, with the drive type the BIOS reports for each.
struct floppy_format {
    std::uint64_t bytes;
    chs_geometry geometry;
    std::uint8_t drive_type;
};
// Each size is cylinders * heads * sectors * 512, as in 80 * 2 * 18 * 512 = 1474560. EMPTY_FLOPPY
// picks its row by index, so a row added before the 1.44 MB one must move that index too.
constexpr floppy_format FLOPPY_FORMATS[] = {
    {368640, {40, 2, 9}, 1},   {737280, {80, 2, 9}, 3},   {1228800, {80, 2, 15}, 2},
    {1474560, {80, 2, 18}, 4}, {2949120, {80, 2, 36}, 5},
};
constexpr std::uint8_t FLOPPY_TYPE_GIVEN_GEOMETRY = 4;
// An empty floppy drive is a 1.44 MB one.
constexpr floppy_format EMPTY_FLOPPY = FLOPPY_FORMATS[3];

// Takes plain decimal digits up to the very end of the text: an empty text, a sign, a space,
// trailing characters or a value past 64 bits all fail. "12x" fails but still leaves 12 in
// `value`, so callers must not use it after a false result.
bool parse_number(std::string_view text, std::uint64_t &value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_chs(std::string_view text, chs_geometry &g) {
    std::uint64_t v[3];
    for (int i = 0; i < 3; i++) {
        // The last field runs to the end of the text instead of to a slash, so "80/2/18/1" is
        // refused because "18/1" is not a number.
        std::size_t slash = i < 2 ? text.find('/') : text.size();
        if (slash == std::string_view::npos || !parse_number(text.substr(0, slash), v[i]))
            return false;
        text.remove_prefix(i < 2 ? slash + 1 : slash);
    }
    // Interrupt 0x13 passes a cylinder in ten bits and a sector, counted from 1, in six, hence
    // 1024 and 63. `g` is written only after this check, so a refused text leaves it as it was.
    if (v[0] < 1 || v[0] > 1024 || v[1] < 1 || v[1] > 255 || v[2] < 1 || v[2] > 63)
        return false;
    g = {static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1]),
         static_cast<std::uint32_t>(v[2])};
    return true;
}

// A hard disk's geometry from its size, as BIOSes translate large drives: 63 sectors, the
// fewest heads (16, 32, 64, 128, 255) that keep the cylinders within 1024.
chs_geometry derived_geometry(std::uint64_t sectors) {
    // For 2097152 sectors (1 GB), 16 heads give 2080 cylinders and 32 give 1040, both too many; 64
    // give 520, so the result is 520/64/63. The division rounds down, leaving the last 512 sectors
    // outside the geometry.
    constexpr std::uint32_t SPT = 63;
    std::uint32_t heads = 16;
    for (std::uint32_t h : {16u, 32u, 64u, 128u, 255u}) {
        heads = h;
        if (sectors / (h * SPT) <= 1024)
            break;
    }
    // A disk smaller than one cylinder still gets one, and a disk too large even for 255 heads
    // stays at 1024 cylinders.
    std::uint64_t cylinders = std::clamp<std::uint64_t>(sectors / (heads * SPT), 1, 1024);
    return {static_cast<std::uint32_t>(cylinders), heads, SPT};
}

bool open_image_file(disk_drive &d, std::string &error) {
    // Non-blocking, so that naming a FIFO is refused below instead of waiting for a writer.
    d.fd = ::open(d.spec.path.c_str(), (d.spec.writable ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    struct stat st;
    if (d.fd < 0 || fstat(d.fd, &st) != 0) {
        error = "cannot open disk image " + d.spec.path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        d.image_bytes = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        // A block device has no useful st_size, so its size is the offset of its end. A failed
        // seek becomes 0, which open_image refuses. The moved file offset does no harm, as
        // transfers use pread and pwrite.
        off_t end = ::lseek(d.fd, 0, SEEK_END);
        d.image_bytes = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    } else {
        error = "disk image " + d.spec.path + " is not a file or a block device";
        return false;
    }
    return true;
}

bool open_image(disk_drive &d, std::string &error) {
    // An empty drive keeps fd at -1 and total_sectors at 0; read and write test spec.empty before
    // they use either.
    if (d.spec.empty) {
        d.geometry = EMPTY_FLOPPY.geometry;
        d.drive_type = EMPTY_FLOPPY.drive_type;
        return true;
    }
    if (d.spec.in_memory) {
        d.image_bytes = d.spec.memory_disk_bytes;
    } else if (!open_image_file(d, error)) {
        return false;
    }
    d.total_sectors = d.image_bytes / SECTOR_SIZE;
    if (d.total_sectors == 0) {
        error = "disk image " + d.spec.path + " is empty";
        return false;
    }
    // A floppy of odd size gets past this test, but then needs chs=, since the table below matches
    // exact sizes only.
    if (!d.spec.floppy && d.image_bytes % SECTOR_SIZE != 0) {
        error = "disk image " + d.spec.path + " is not a whole number of 512-byte sectors";
        return false;
    }
    // A given geometry wins over the image size and is not compared with it. Transfers are bounded
    // by total_sectors, not by the geometry.
    if (d.spec.has_geometry) {
        d.geometry = d.spec.geometry;
        d.drive_type = d.spec.floppy ? FLOPPY_TYPE_GIVEN_GEOMETRY : 0;
    } else if (d.spec.floppy) {
        auto f = std::find_if(std::begin(FLOPPY_FORMATS), std::end(FLOPPY_FORMATS),
                              [&](const floppy_format &f) { return f.bytes == d.image_bytes; });
        if (f == std::end(FLOPPY_FORMATS)) {
            error = "floppy image " + d.spec.path +
                    " has no standard size (360K, 720K, 1.2M, 1.44M, 2.88M); give chs=C/H/S";
            return false;
        }
        d.geometry = f->geometry;
        d.drive_type = f->drive_type;
    } else {
        d.geometry = derived_geometry(d.total_sectors);
    }
    return true;
}

// The limit is counted per kind because floppies and hard disks are numbered separately.
bool append_drive(disk_spec spec, std::string &error) {
    int same_kind =
        static_cast<int>(std::count_if(config().disks.begin(), config().disks.end(),
                                       [&](auto &s) { return s.floppy == spec.floppy; }));
    if (same_kind >= (spec.floppy ? MAX_FLOPPIES : MAX_HARD_DISKS)) {
        error = spec.floppy ? "too many floppies" : "too many hard disks";
        return false;
    }
    config().disks.push_back(std::move(spec));
    return true;
}

} // namespace

// "100:2" makes sector 100 fail twice and then read normally; a count of 0 is accepted and has no
// effect. After a false result `bad` may already hold the new LBA.
bool parse_bad_sector(std::string_view text, bad_sector &bad) {
    std::size_t colon = text.find(':');
    std::uint64_t failures = 0;
    if (colon == std::string_view::npos || !parse_number(text.substr(0, colon), bad.lba) ||
        !parse_number(text.substr(colon + 1), failures) || failures > 0xFFFFFFFF)
        return false;
    bad.failures = static_cast<std::uint32_t>(failures);
    return true;
}

bool add_disk(std::string_view value, bool floppy, std::string &error) {
    disk_spec spec;
    spec.floppy = floppy;
    spec.edd = !floppy;
    std::size_t comma = value.find(',');
    spec.path = std::string(value.substr(0, comma));
    if (spec.path.empty()) {
        error = "a disk needs an image file";
        return false;
    }
    // Each round drops the text up to and including the comma and takes the item before the next
    // one; the item without a following comma is the last. A trailing comma leaves an empty item,
    // which is refused as a bad option.
    while (comma != std::string_view::npos) {
        value.remove_prefix(comma + 1);
        comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        bad_sector bad;
        if (item.starts_with("chs=") && parse_chs(item.substr(4), spec.geometry)) {
            spec.has_geometry = true;
        } else if (item.starts_with("badsector=") && parse_bad_sector(item.substr(10), bad)) {
            spec.bad_sectors.push_back(bad);
        } else if (item == "noedd") {
            spec.edd = false;
        } else if (item == "resetfail") {
            spec.reset_fails = true;
        } else if (item == "rw") {
            spec.writable = true;
        } else {
            error = "bad disk option '" + std::string(item) +
                    "' (chs=C/H/S with C<=1024 H<=255 S<=63, noedd, badsector=LBA:N, "
                    "resetfail, rw)";
            return false;
        }
    }
    // The drive joins the configuration only after every option has parsed, so a refused
    // description adds nothing.
    return append_drive(std::move(spec), error);
}

bool disk_option(const char *value, std::string &error) {
    return add_disk(value, false, error);
}

bool floppy_option(const char *value, std::string &error) {
    return add_disk(value, true, error);
}

bool empty_floppy_option(const char *, std::string &error) {
    disk_spec spec;
    spec.floppy = true;
    spec.empty = true;
    spec.edd = false;
    return append_drive(std::move(spec), error);
}

bool disk_stats_option(const char *, std::string &) {
    config().disk_stats = true;
    return true;
}

namespace {
void print_stats_at_exit() {
    print_disk_stats(stderr);
}
} // namespace

bool disks_attach(std::string &error) {
    // Static, so that attaching the disks again in the same process does not register a second
    // printout.
    static bool stats_registered;
    if (config().disk_stats && !stats_registered) {
        stats_registered = std::atexit(print_stats_at_exit) == 0;
    }
    drives().clear();
    int floppies = 0;
    int hard_disks = 0;
    for (const disk_spec &spec : config().disks) {
        disk_drive d;
        // The drive works on its own copy of the description: read counts down the failures of bad
        // sectors there, and the configuration keeps the original counts for the next attach.
        d.spec = spec;
        // Each kind counts on its own in command-line order: a hard disk, a floppy and another
        // hard disk become 0x80, 0x00 and 0x81.
        d.number = static_cast<std::uint8_t>(spec.floppy ? floppies++ : 0x80 + hard_disks++);
        if (!open_image(d, error))
            return false;
        drives().push_back(std::move(d));
    }
    write8(BDA_HARD_DISK_COUNT, static_cast<std::uint8_t>(hard_disks));
    // Bit 0 says that floppies are present and bits 6 and 7 hold their number less one; the other
    // bits are kept. Three floppies give 0x01 | 2 << 6 = 0x81.
    std::uint16_t equipment = read16(BDA_EQUIPMENT) & ~0xC1;
    if (floppies > 0)
        equipment |= 0x01 | (floppies - 1) << 6;
    write16(BDA_EQUIPMENT, equipment);
    return true;
}

disk_drive *find_drive(std::uint8_t number) {
    for (disk_drive &d : drives())
        if (d.number == number)
            return &d;
    return nullptr;
}

int drive_count(bool floppy) {
    return static_cast<int>(std::count_if(drives().begin(), drives().end(),
                                          [&](auto &d) { return d.spec.floppy == floppy; }));
}

// On failure the sectors counted in `done` are already in the buffer, which must have room for
// `count` * 512 bytes.
std::uint8_t disk_drive::read(std::uint64_t lba, std::uint32_t count, std::uint8_t *buffer,
                              std::uint32_t &done) {
    done = 0;
    if (spec.empty)
        return DISK_TIMEOUT;
    // A run with nothing in its way is one read of the image, not one a sector: kernel-sized
    // reads would otherwise cost the host more than the loader.
    if (!spec.in_memory && overlay.empty() && spec.bad_sectors.empty() && lba < total_sectors &&
        count <= total_sectors - lba) {
        // Clearing the buffer first leaves zeros wherever pread delivers less than asked. If pread
        // fails, the loop below repeats the run sector by sector, so that `done` stops at the
        // sector that cannot be read.
        std::size_t bytes = std::size_t{count} * SECTOR_SIZE;
        std::memset(buffer, 0, bytes);
        if (pread(fd, buffer, bytes, static_cast<off_t>(lba * SECTOR_SIZE)) >= 0) {
            done = count;
            return DISK_OK;
        }
    }
    for (; done < count; done++, lba++, buffer += SECTOR_SIZE) {
        if (lba >= total_sectors)
            return DISK_SECTOR_NOT_FOUND;
        // With "100:2", a read of four sectors from 98 stops with `done` = 2 the first two times
        // and succeeds the third. The test comes before the overlay, so a sector that has been
        // written fails just the same.
        for (bad_sector &bad : spec.bad_sectors) {
            if (bad.lba == lba && bad.failures > 0) {
                bad.failures--;
                return DISK_BAD_ECC;
            }
        }
        if (auto it = overlay.find(lba); it != overlay.end()) {
            std::memcpy(buffer, it->second.data(), SECTOR_SIZE);
            continue;
        }
        // The last sector of an image whose size is not a whole number of sectors reads
        // as if padded with zeros, and so does all of a memory disk past its bytes.
        std::memset(buffer, 0, SECTOR_SIZE);
        if (spec.in_memory) {
            // The bound keeps substr from throwing when the sector starts past the bytes. With 700
            // bytes, sector 1 gets the last 188 and keeps 324 zeros.
            std::string_view bytes = spec.memory_bytes;
            if (lba * SECTOR_SIZE < bytes.size())
                bytes.substr(lba * SECTOR_SIZE, SECTOR_SIZE)
                    .copy(reinterpret_cast<char *>(buffer), SECTOR_SIZE);
            continue;
        }
        if (pread(fd, buffer, SECTOR_SIZE, static_cast<off_t>(lba * SECTOR_SIZE)) < 0)
            return DISK_BAD_ECC;
    }
    return DISK_OK;
}

// The end of the disk is tested sector by sector, so a write that runs past it still stores the
// sectors before the end and reports them in `done`.
std::uint8_t disk_drive::write(std::uint64_t lba, std::uint32_t count, const std::uint8_t *buffer,
                               std::uint32_t &done) {
    done = 0;
    if (spec.empty)
        return DISK_TIMEOUT;
    for (; done < count; done++, lba++, buffer += SECTOR_SIZE) {
        if (lba >= total_sectors)
            return DISK_SECTOR_NOT_FOUND;
        if (!spec.writable) {
            // The first write to a sector creates its overlay entry, and later reads take the
            // sector from there instead of the image. One entry is enough to turn off the
            // single-read path of read for the whole drive.
            std::memcpy(overlay[lba].data(), buffer, SECTOR_SIZE);
            continue;
        }
        std::uint64_t offset = lba * SECTOR_SIZE;
        std::size_t length = std::min<std::uint64_t>(SECTOR_SIZE, image_bytes - offset);
        // A short write counts as a failure, and its sector is not included in `done`.
        if (pwrite(fd, buffer, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
            return DISK_BAD_ECC;
    }
    return DISK_OK;
}

// One set of counters serves all drives, and disks_attach does not reset it.
disk_counters &disk_stats() {
    static disk_counters counters;
    return counters;
}

void print_disk_stats(std::FILE *out) {
    const disk_counters &c = disk_stats();
    // The casts match %llu on hosts where std::uint64_t is unsigned long.
    std::fprintf(out,
                 "sim: disk: %llu calls, %llu resets, %llu CHS transfers, %llu EDD transfers, "
                 "%llu sectors read, %llu sectors written, %llu failures\n",
                 static_cast<unsigned long long>(c.calls),
                 static_cast<unsigned long long>(c.resets),
                 static_cast<unsigned long long>(c.chs_transfers),
                 static_cast<unsigned long long>(c.edd_transfers),
                 static_cast<unsigned long long>(c.sectors_read),
                 static_cast<unsigned long long>(c.sectors_written),
                 static_cast<unsigned long long>(c.failures));
}

} // namespace sim
