// The "cd" driver: the boot CD drive, read in 2048-byte sectors through extended read packets,
// through a bounce buffer below 1 MB when the caller's buffer is out of the BIOS's reach, three
// attempts each. Its reads do not pass the block cache.
#include "sys/boot/i386/libi386/bioscd.h"

#include <limits>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/low_memory.h"

namespace ldr {

constinit bc_drive bc_drives[BC_DRIVES_MAX] = {};
constinit int bc_drive_count = 0;

namespace {

constexpr std::uint64_t ONE_MB = 0x100000;
constexpr int BOUNCE_SECTORS = 8;
constexpr int ATTEMPTS = 3;
constexpr std::uint16_t EDD_PACKET_SIZE = 16;
constexpr std::uint64_t BLOCKS_PER_SECTOR = CD_SECTOR_SIZE / DEV_BLOCK_SIZE;
// Every CD is named to the kernel as this one device: kind 117, slice, unit and partition 0.
constexpr std::uint32_t CD_ROOT_DEVICE = 0xA0000075;

// The buffers the BIOS itself reads and writes: the read packet, and a bounce area that also
// receives the status call's packet. Taken from low memory once.
struct firmware_areas {
    std::uint8_t *packet;
    std::uint8_t *bounce;
};

constinit firmware_areas low_areas = {nullptr, nullptr};

firmware_areas *areas() {
    std::uint8_t *packet = low_memory_once(low_areas.packet, EDD_PACKET_SIZE);
    std::uint8_t *bounce = low_memory_once(low_areas.bounce, BOUNCE_SECTORS * CD_SECTOR_SIZE);
    return packet != nullptr && bounce != nullptr ? &low_areas : nullptr;
}

// A cleared block for function `eax` of interrupt 0x13 on `drive`, the flags coming back.
bios_call_regs cd_regs(std::uint32_t eax, std::uint32_t drive) {
    bios_call_regs regs = bios_interrupt(0x13, eax, BIOS_CALL_INT_FLAGS);
    regs.edx = drive;
    return regs;
}

void reset_drive(std::uint32_t drive) {
    bios_call_regs regs = cd_regs(0, drive);
    firmware_call(regs);
}

// One chunk into `buffer` (physical, below 1 MB): up to three attempts, the drive reset before
// the second and third.
bool read_chunk(std::uint32_t drive, std::uint64_t sector, int count, std::uint32_t buffer,
                std::uint8_t *packet) {
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (attempt > 0)
            reset_drive(drive);
        le16enc(packet, EDD_PACKET_SIZE);
        le16enc(packet + 2, static_cast<std::uint16_t>(count));
        le16enc(packet + 4, static_cast<std::uint16_t>(real_offset(buffer)));
        le16enc(packet + 6, static_cast<std::uint16_t>(real_segment(buffer)));
        le64enc(packet + 8, sector);
        std::uint32_t p = phys_of(packet);
        bios_call_regs regs = cd_regs(0x4200, drive);
        regs.ds = real_segment(p);
        regs.esi = real_offset(p);
        firmware_call(regs);
        if ((regs.eflags & EFLAGS_CARRY) == 0)
            return true;
    }
    return false;
}

int bc_strategy(void *device_data, int direction, std::uint64_t block, std::size_t size,
                void *buffer, std::size_t *done) {
    if (done != nullptr)
        *done = 0;
    if (size % CD_SECTOR_SIZE != 0)
        return ERR_INVAL;
    if (direction != DEV_READ)
        return ERR_ROFS;
    if (block % BLOCKS_PER_SECTOR != 0)
        return ERR_INVAL;
    std::size_t count = size / CD_SECTOR_SIZE;
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return ERR_INVAL;
    auto *desc = static_cast<device_desc *>(device_data);
    if (count > 0 &&
        bc_sector_read(desc->unit, block / BLOCKS_PER_SECTOR, static_cast<int>(count), buffer) != 0)
        return ERR_IO;
    if (done != nullptr)
        *done = size;
    return 0;
}

int bc_open(file_slot *, device_desc *desc) {
    return desc->unit >= 0 && desc->unit < bc_drive_count ? 0 : ERR_NXIO;
}

int bc_close(file_slot *) {
    return 0;
}

int bc_init() {
    return 0;
}

void bc_print(int) {
    char line[48];
    for (int unit = 0; unit < bc_drive_count; unit++) {
        snprintf(line, sizeof line, "    cd%d: Device 0x%x\n", unit,
                 le16dec(bc_drives[unit].packet + ELTORITO_DEVICE_SPEC));
        if (pager_output(line) != 0)
            return;
    }
}

} // namespace

constinit const device_switch bioscd = {
    .name = "cd",
    .type = DEV_TYPE_CD,
    .init = bc_init,
    .strategy = bc_strategy,
    .open = bc_open,
    .close = bc_close,
    .ioctl = ioctl_unsupported,
    .print = bc_print,
    .cleanup = nullptr,
};

int bc_add(int drive) {
    printf("bc_add(%d)\n", drive);
    if (bc_drive_count >= BC_DRIVES_MAX)
        return -1;
    firmware_areas *a = areas();
    if (a == nullptr)
        return -1;
    // The status call answers in the bounce area; stale bytes there must not pass for a packet.
    memset(a->bounce, 0, ELTORITO_PACKET_SIZE);
    std::uint32_t p = phys_of(a->bounce);
    bios_call_regs regs = cd_regs(0x4B01, static_cast<std::uint32_t>(drive));
    regs.ds = real_segment(p);
    regs.esi = real_offset(p);
    firmware_call(regs);
    if ((regs.eax >> 8 & 0xFF) != 0) {
        printf("CD probe failed, eax=0x%08x\n", regs.eax);
        return -1;
    }
    bc_drive &d = bc_drives[bc_drive_count];
    d = {};
    d.number = static_cast<std::uint32_t>(drive);
    memcpy(d.packet, a->bounce, ELTORITO_PACKET_SIZE);
    printf("BIOS CD is cd%d\n", bc_drive_count);
    bc_drive_count++;
    return 0;
}

int bc_sector_read(int unit, std::uint64_t sector, int count, void *buffer) {
    if (count < 0 || unit < 0 || unit >= bc_drive_count)
        return -1;
    if (count == 0)
        return 0;
    firmware_areas *a = areas();
    if (a == nullptr)
        return -1;
    std::uint32_t drive = bc_drives[unit].number;
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::uint64_t phys = phys_of(out);
    std::uint64_t length = static_cast<std::uint64_t>(count) * CD_SECTOR_SIZE;
    bool bounce = phys == NO_PHYS_ADDRESS || phys + length > ONE_MB;
    int max_chunk = bounce && count > BOUNCE_SECTORS ? BOUNCE_SECTORS : count;
    while (count > 0) {
        int chunk = count < max_chunk ? count : max_chunk;
        std::uint8_t *target = bounce ? a->bounce : out;
        if (!read_chunk(drive, sector, chunk, phys_of(target), a->packet))
            return -1;
        std::size_t bytes = static_cast<std::size_t>(chunk) * CD_SECTOR_SIZE;
        if (bounce)
            memcpy(out, a->bounce, bytes);
        out += bytes;
        sector += static_cast<std::uint64_t>(chunk);
        count -= chunk;
    }
    return 0;
}

int bc_unit_of_drive(int drive) {
    printf("looking for bios device 0x%x, nbcinfo=%d\n", drive, bc_drive_count);
    for (int unit = 0; unit < bc_drive_count; unit++)
        if (bc_drives[unit].number == static_cast<std::uint32_t>(drive))
            return unit;
    return -1;
}

int bc_drive_of_unit(int unit) {
    if (unit < 0 || unit >= bc_drive_count)
        return -1;
    return static_cast<int>(bc_drives[unit].number);
}

std::int32_t bc_root_device(const device_desc *desc) {
    if (bc_drive_of_unit(desc->unit) < 0)
        return -1;
    return static_cast<std::int32_t>(CD_ROOT_DEVICE);
}

} // namespace ldr
