// The simulated CD drive: the --cdrom description, its image (never written) and the services
// of interrupt 0x13 for its drive number.
#include "sim/cdrom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "sim/config.h"
#include "sim/disk_drive.h"
#include "sim/memory.h"
#include "sim/services.h"

namespace sim {

namespace {

// Emulates a CD drive on top of a host image file or block device. Option parsing stores a
// description in the configuration, attaching copies it into the single shared drive and opens the
// image, and from then on interrupt calls for that drive number are served. Each handler reads its
// arguments from guest registers or a guest packet and leaves a status in AH and the carry flag.
// Counters and an optional call log are shared by the handlers.
constexpr std::uint32_t EDD_PACKET_SIZE = 16;
constexpr std::uint8_t STATUS_PACKET_SIZE = 0x13;
constexpr std::uint8_t MEDIA_NO_EMULATION = 0x00;
constexpr std::uint8_t STATUS_UNSUPPORTED = 0x01;
constexpr std::uint32_t KIND_CD = 0x1;

// An fd of -1 means no image is attached, which is what cdrom_serves tests. The spec is a private
// copy, so using up its bad sectors leaves the configured counts intact for the next attach.
struct cdrom_drive {
    cdrom_spec spec;
    int fd = -1;
    std::uint64_t sectors = 0;
};

cdrom_drive &drive() {
    static cdrom_drive d;
    return d;
}

// Carry is set for any status other than DISK_OK, and the same test counts the failure, so
// handlers must not count it themselves.
void finish(ldr::bios_call_regs &r, std::uint8_t status) {
    set_h(r.eax, status);
    set_carry(r, status != DISK_OK);
    if (status != DISK_OK)
        cdrom_stats().failures++;
}

void log_call(const ldr::bios_call_regs &r, std::uint64_t lba, std::uint32_t count,
              std::uint32_t buffer, bool failed) {
    if (cdrom_stats().keep_log)
        cdrom_stats().log.push_back({reg_ah(r), lba, count, buffer, failed});
}

// Reads `count` sectors from `lba`; `done` receives the sectors moved before a failure. The
// last sector of an image that is no whole number of sectors reads as if padded with zeros.
std::uint8_t read_sectors(cdrom_drive &d, std::uint64_t lba, std::uint32_t count,
                          std::uint8_t *buffer, std::uint32_t &done) {
    for (done = 0; done < count; done++, lba++, buffer += CD_SECTOR_SIZE) {
        if (lba >= d.sectors)
            return DISK_SECTOR_NOT_FOUND;
        // Each hit uses up one failure: an entry with failures 2 makes two reads of its sector
        // fail and lets the third through. Duplicate entries for a sector add up, since a spent
        // one is skipped.
        for (bad_sector &bad : d.spec.bad_sectors) {
            if (bad.lba == lba && bad.failures > 0) {
                bad.failures--;
                return DISK_BAD_ECC;
            }
        }
        // Clearing first matters because a short pread at the end of the image leaves the rest of
        // the buffer untouched.
        std::memset(buffer, 0, CD_SECTOR_SIZE);
        if (pread(d.fd, buffer, CD_SECTOR_SIZE, static_cast<off_t>(lba * CD_SECTOR_SIZE)) < 0)
            return DISK_BAD_ECC;
    }
    return DISK_OK;
}

void reset(ldr::bios_call_regs &r) {
    cdrom_stats().resets++;
    log_call(r, 0, 0, 0, false);
    finish(r, DISK_OK);
}

void extended_read(ldr::bios_call_regs &r) {
    cdrom_stats().reads++;
    std::uint8_t *packet =
        firmware_buffer(r.ds, r.esi, EDD_PACKET_SIZE, "int 0x13 function 0x42 packet (CD)");
    std::uint32_t count = packet[2] | packet[3] << 8;
    std::uint32_t offset = packet[4] | packet[5] << 8;
    std::uint32_t segment = packet[6] | packet[7] << 8;
    std::uint64_t lba = 0;
    // The block number is little-endian, so it is built from the highest byte down: bytes 0x10,
    // 0x01 and six zeros give 0x110.
    for (int i = 7; i >= 0; i--)
        lba = lba << 8 | packet[8 + i];
    std::uint8_t status = DISK_OK;
    std::uint32_t done = 0;
    // A rejected packet leaves done at 0, so the count written back below is 0 too.
    if (packet[0] < EDD_PACKET_SIZE || count == 0) {
        status = DISK_BAD_PARAMETER;
    } else {
        std::uint8_t *buffer =
            firmware_buffer(segment, offset, count * CD_SECTOR_SIZE, "int 0x13 function 0x42 (CD)");
        status = read_sectors(drive(), lba, count, buffer, done);
    }
    cdrom_stats().sectors_read += done;
    log_call(r, lba, count, segment * 16 + offset, status != DISK_OK);
    // The packet's count is replaced by the sectors really moved: if the fifth of 8 fails, the
    // caller finds 4 here beside the error status.
    packet[2] = static_cast<std::uint8_t>(done);
    packet[3] = static_cast<std::uint8_t>(done >> 8);
    finish(r, status);
}

// Function 0x4B01: the status packet of a no-emulation boot from this drive.
void emulation_status(ldr::bios_call_regs &r) {
    bool fails = drive().spec.status_fails;
    log_call(r, 0, 0, 0, fails);
    if (fails) {
        finish(r, STATUS_UNSUPPORTED);
        return;
    }
    std::uint8_t *packet =
        firmware_buffer(r.ds, r.esi, STATUS_PACKET_SIZE, "int 0x13 function 0x4B01 packet");
    std::memset(packet, 0, STATUS_PACKET_SIZE);
    packet[0] = STATUS_PACKET_SIZE;
    packet[1] = MEDIA_NO_EMULATION;
    packet[2] = CDROM_DRIVE;
    finish(r, DISK_OK);
}

} // namespace

bool cdrom_option(const char *value, std::string &error) {
    std::string_view text = value;
    // Parsed into a local and moved to the configuration only at the end, so a bad option changes
    // nothing there.
    cdrom_spec spec;
    std::size_t comma = text.find(',');
    spec.path = std::string(text.substr(0, comma));
    if (spec.path.empty()) {
        error = "--cdrom needs an image file";
        return false;
    }
    // Each round drops the text up to the last comma found and takes the next item. A trailing
    // comma yields an empty item, which is refused.
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        bad_sector bad;
        if (item == "statusfail") {
            spec.status_fails = true;
        } else if (item.starts_with("badsector=") && parse_bad_sector(item.substr(10), bad)) {
            spec.bad_sectors.push_back(bad);
        } else {
            error = "bad --cdrom option '" + std::string(item) + "' (statusfail, badsector=LBA:N)";
            return false;
        }
    }
    config().cdrom = std::move(spec);
    config().boot_device_given = true;
    config().kind |= KIND_CD;
    config().bootdev = CDROM_DRIVE;
    return true;
}

bool cdrom_attach(std::string &error) {
    cdrom_drive &d = drive();
    // Attaching again releases the earlier image, and the reset puts fd back to -1, so without a
    // configured CD the drive serves nothing.
    if (d.fd >= 0)
        ::close(d.fd);
    d = {};
    if (!config().cdrom)
        return true;
    d.spec = *config().cdrom;
    // Non-blocking, so that naming a FIFO is refused below instead of waiting for a writer.
    d.fd = ::open(d.spec.path.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (d.fd < 0 || fstat(d.fd, &st) != 0) {
        error = "cannot open CD image " + d.spec.path + ": " + std::strerror(errno);
        return false;
    }
    std::uint64_t bytes = 0;
    if (S_ISREG(st.st_mode)) {
        bytes = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        // A block device does not give its capacity in st_size, so the end offset is used. Moving
        // the file position is harmless because reads use pread.
        off_t end = ::lseek(d.fd, 0, SEEK_END);
        bytes = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    } else {
        error = "CD image " + d.spec.path + " is not a file or a block device";
        return false;
    }
    // Rounds up so a partial last sector stays readable: with 2048-byte sectors, 5000 bytes make
    // 3.
    d.sectors = (bytes + CD_SECTOR_SIZE - 1) / CD_SECTOR_SIZE;
    if (d.sectors == 0) {
        error = "CD image " + d.spec.path + " is empty";
        return false;
    }
    return true;
}

bool cdrom_serves(const ldr::bios_call_regs &regs) {
    return drive().fd >= 0 && reg_dl(regs) == CDROM_DRIVE;
}

void int13_cdrom(ldr::bios_call_regs &r) {
    cdrom_stats().calls++;
    switch (reg_ah(r)) {
    case 0x00:
        reset(r);
        break;
    case 0x42:
        extended_read(r);
        break;
    case 0x4B:
        if (reg_al(r) == 0x01) {
            emulation_status(r);
            break;
        }
        // Other AL values under 0x4B are logged as failed and answered as unsupported.
        [[fallthrough]];
    default:
        log_call(r, 0, 0, 0, true);
        unsupported(r);
        break;
    }
}

cdrom_counters &cdrom_stats() {
    static cdrom_counters counters;
    return counters;
}

} // namespace sim
