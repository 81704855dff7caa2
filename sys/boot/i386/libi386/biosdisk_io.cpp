// Sector transfers through interrupt 0x13: extended (EDD) packets where the drive has them, at
// most 127 sectors each, cylinder/head/sector calls otherwise, split at track boundaries,
// through a bounce buffer below 1 MB when the caller's buffer is out of the BIOS's reach, three
// attempts each.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/low_memory.h"

namespace ldr {

namespace {

constexpr std::uint64_t ONE_MB = 0x100000;
constexpr std::uint64_t DMA_PAGE = 0x10000;
// A bounced chunk is at most a floppy's track, or for a hard disk with the extended calls 32 KB,
// the piece a kernel is read in: a megabyte then costs 32 calls. (On SeaBIOS under QEMU a read
// costs much the same at 16, 63 or 64 sectors a call: the time goes to each sector's transfer.)
constexpr int FLOPPY_BOUNCE_SECTORS = 18;
constexpr int BOUNCE_SECTORS = 64;
// The most an extended call may ask for; within a real-mode segment from any offset below 16.
constexpr int EDD_MAX_SECTORS = 127;
constexpr std::size_t BOUNCE_HALF = BOUNCE_SECTORS * SECTOR_SIZE;
constexpr int ATTEMPTS = 3;
constexpr std::uint32_t CHS_MAX_CYLINDER = 1023;
constexpr std::uint16_t EDD_PACKET_SIZE = 16;
// An attempt's answer that came without a status from the BIOS (carry with AH 0, or a block
// that a CHS call cannot name).
constexpr int FAILED_WITHOUT_STATUS = 0x100;

// The buffers the BIOS itself reads and writes: the EDD packet and a bounce area of two
// halves, of which at least one does not cross a 64 KB boundary (together they are no longer
// than 64 KB). Taken from low memory once.
struct firmware_areas {
    std::uint8_t *packet;
    std::uint8_t *bounce;
};

constinit firmware_areas low_areas = {nullptr, nullptr};

firmware_areas *areas() {
    std::uint8_t *packet = low_memory_once(low_areas.packet, EDD_PACKET_SIZE);
    std::uint8_t *bounce = low_memory_once(low_areas.bounce, 2 * BOUNCE_HALF);
    return packet != nullptr && bounce != nullptr ? &low_areas : nullptr;
}

constexpr std::uint64_t smaller(std::uint64_t a, std::uint64_t b) {
    return a < b ? a : b;
}

bool crosses_dma_page(std::uint64_t phys, std::uint64_t length) {
    return phys / DMA_PAGE != (phys + length - 1) / DMA_PAGE;
}

// A cleared block for function `eax` of interrupt 0x13 on the drive (and head) in `edx`.
bios_call_regs disk_regs(std::uint32_t eax, std::uint32_t edx) {
    bios_call_regs regs = bios_interrupt(0x13, eax, BIOS_CALL_INT_FLAGS);
    regs.edx = edx;
    return regs;
}

// Makes the call: 0 when the carry came back clear, else the BIOS's status (AH).
int disk_call(bios_call_regs &regs) {
    firmware_call(regs);
    if ((regs.eflags & EFLAGS_CARRY) == 0)
        return 0;
    int status = static_cast<int>(regs.eax >> 8 & 0xFF);
    return status != 0 ? status : FAILED_WITHOUT_STATUS;
}

// The answers of a floppy drive that holds no medium: 0x80 (timeout) or 0xAA (not ready) on
// most BIOSes, 0x31 (no medium) from the extended services, 0x20 (controller failure) from
// SeaBIOS.
bool no_medium(int status) {
    return status == 0x20 || status == 0x31 || status == 0x80 || status == 0xAA;
}

void reset_drive(std::uint32_t drive) {
    bios_call_regs regs = disk_regs(0, drive);
    (void)disk_call(regs);
}

int edd_transfer(const disk_state *st, bool write, std::uint64_t block, int count,
                 std::uint32_t buffer, std::uint8_t *packet) {
    le16enc(packet, EDD_PACKET_SIZE);
    le16enc(packet + 2, static_cast<std::uint16_t>(count));
    le16enc(packet + 4, static_cast<std::uint16_t>(real_offset(buffer)));
    le16enc(packet + 6, static_cast<std::uint16_t>(real_segment(buffer)));
    le64enc(packet + 8, block);
    std::uint32_t p = phys_of(packet);
    bios_call_regs regs = disk_regs(write ? 0x4300 : 0x4200, st->drive);
    regs.ds = real_segment(p);
    regs.esi = real_offset(p);
    return disk_call(regs);
}

// A CHS call cannot name a cylinder past 1023: such a block fails without a call.
int chs_transfer(const disk_state *st, bool write, std::uint64_t block, int count,
                 std::uint32_t buffer) {
    std::uint64_t per_cylinder = static_cast<std::uint64_t>(st->heads) * st->sectors;
    std::uint64_t cylinder = block / per_cylinder;
    if (cylinder > CHS_MAX_CYLINDER)
        return FAILED_WITHOUT_STATUS;
    std::uint32_t head = static_cast<std::uint32_t>(block % per_cylinder / st->sectors);
    std::uint32_t sector = static_cast<std::uint32_t>(block % per_cylinder % st->sectors + 1);
    auto c = static_cast<std::uint32_t>(cylinder);
    bios_call_regs regs = disk_regs((write ? 0x0300 : 0x0200) | static_cast<std::uint32_t>(count),
                                    head << 8 | st->drive);
    regs.ecx = (c & 0xFF) << 8 | (c & 0x300) >> 2 | sector;
    regs.es = real_segment(buffer);
    regs.ebx = real_offset(buffer);
    return disk_call(regs);
}

// One chunk, within a track and the BIOS's reach: up to three attempts, the drive reset
// before the second and third. A floppy drive that says it holds no medium fails at once:
// nothing comes of retrying, and each reset costs the next attempt a motor start.
bool transfer_chunk(const disk_state *st, bool write, std::uint64_t block, int count,
                    std::uint8_t *buffer, std::uint8_t *packet) {
    std::uint32_t phys = phys_of(buffer);
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (attempt > 0)
            reset_drive(st->drive);
        int status = (st->flags & DRIVE_EDD) != 0
                         ? edd_transfer(st, write, block, count, phys, packet)
                         : chs_transfer(st, write, block, count, phys);
        if (status == 0)
            return true;
        if ((st->flags & DRIVE_FLOPPY) != 0 && no_medium(status))
            return false;
    }
    return false;
}

int transfer(disk_state *st, bool write, std::uint64_t block, int count, std::uint8_t *buffer) {
    if (count < 0)
        return -1;
    firmware_areas *a = areas();
    if (a == nullptr)
        return -1;
    std::uint64_t phys = phys_of(buffer);
    std::uint64_t length = static_cast<std::uint64_t>(count) * SECTOR_SIZE;
    bool bounce = phys == NO_PHYS_ADDRESS || phys + length > ONE_MB ||
                  ((st->flags & DRIVE_FLOPPY) != 0 && count > 0 && crosses_dma_page(phys, length));
    // Only a hard disk with the extended calls leaves the track rules behind: a floppy, or a
    // drive read by CHS calls, keeps to its tracks and bounces at most a floppy's track.
    bool extended_hard_disk = (st->flags & (DRIVE_EDD | DRIVE_FLOPPY)) == DRIVE_EDD;
    int max_chunk = count;
    std::uint8_t *area = nullptr;
    if (bounce) {
        int limit = extended_hard_disk ? BOUNCE_SECTORS : FLOPPY_BOUNCE_SECTORS;
        max_chunk = count < limit ? count : limit;
        area = a->bounce;
        if (crosses_dma_page(phys_of(area), static_cast<std::uint64_t>(max_chunk) * SECTOR_SIZE))
            area += BOUNCE_HALF;
    }
    while (count > 0) {
        // Within the track (a hard disk's extended call names blocks, not tracks), and within
        // the bounce buffer when there is one.
        std::uint64_t limit =
            extended_hard_disk ? EDD_MAX_SECTORS : st->sectors - block % st->sectors;
        auto chunk = static_cast<int>(smaller(smaller(static_cast<std::uint64_t>(count), limit),
                                              static_cast<std::uint64_t>(max_chunk)));
        std::size_t bytes = static_cast<std::size_t>(chunk) * SECTOR_SIZE;
        if (write && bounce)
            memcpy(area, buffer, bytes);
        if (!transfer_chunk(st, write, block, chunk, bounce ? area : buffer, a->packet))
            return -1;
        if (!write && bounce)
            memcpy(buffer, area, bytes);
        buffer += bytes;
        block += static_cast<std::uint64_t>(chunk);
        count -= chunk;
    }
    return 0;
}

} // namespace

int bd_sector_read(disk_state *state, std::uint64_t block, int count, void *buffer) {
    return transfer(state, false, block, count, static_cast<std::uint8_t *>(buffer));
}

int bd_sector_write(disk_state *state, std::uint64_t block, int count, const void *buffer) {
    // The buffer is only read; the transfer code is shared with reads.
    return transfer(state, true, block, count,
                    static_cast<std::uint8_t *>(const_cast<void *>(buffer)));
}

} // namespace ldr
