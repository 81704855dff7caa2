// The disk services of interrupt 0x13 as a PC BIOS answers them: reset, CHS read and write
// (within one track, floppies not across a 64 KB DMA boundary), drive parameters, and the
// extended (EDD) check, read and write.
#include <cstring>

#include "sim/disk_drive.h"
#include "sim/edd_packet.h"
#include "sim/memory.h"
#include "sim/services.h"

namespace sim {

namespace {

// Interrupt 0x13 is dispatched on AH to handlers that all take the caller's register frame, look
// up the drive by DL and answer by rewriting that same frame. Transfers are validated first and
// only then touch the buffer and the drive, and the sectors really moved go back to the caller and
// into the shared counters. A handler must log before it answers, because the log entry takes AH
// and DL from the live registers and the answer overwrites AH with the status.
constexpr std::uint32_t EDD_MAX_SECTORS = 127;
constexpr std::uint32_t DMA_PAGE = 0x10000;

void finish(ldr::bios_call_regs &r, std::uint8_t status) {
    finish_disk_call(r, status, disk_stats().failures);
}

void log_call(const ldr::bios_call_regs &r, std::uint64_t lba, std::uint32_t count,
              std::uint32_t buffer, bool failed) {
    if (disk_stats().keep_log)
        disk_stats().log.push_back({reg_dl(r), reg_ah(r), lba, count, buffer, failed});
}

void reset(ldr::bios_call_regs &r) {
    disk_stats().resets++;
    disk_drive *d = find_drive(reg_dl(r));
    log_call(r, 0, 0, 0, d == nullptr || d->spec.reset_fails);
    if (d == nullptr)
        finish(r, DISK_BAD_PARAMETER);
    else
        finish(r, d->spec.reset_fails ? DISK_RESET_FAILED : DISK_OK);
}

void parameters(ldr::bios_call_regs &r) {
    disk_drive *d = find_drive(reg_dl(r));
    log_call(r, 0, 0, 0, d == nullptr);
    if (d == nullptr) {
        finish(r, DISK_BAD_PARAMETER);
        return;
    }
    // The field holds ten bits of the highest cylinder number, not a count. With 1024 or more
    // cylinders it is 1023 (0x3FF): CH gets 0xFF and the top two bits of CL are set, so 63 sectors
    // give CL = 0xFF.
    std::uint32_t max_cylinder = std::min<std::uint32_t>(d->geometry.cylinders, 1024) - 1;
    set_l(r.eax, 0);
    set_h(r.ecx, max_cylinder & 0xFF);
    set_l(r.ecx, d->geometry.sectors | (max_cylinder >> 2 & 0xC0));
    set_h(r.edx, d->geometry.heads - 1);
    set_l(r.edx, drive_count(d->spec.floppy));
    set_l(r.ebx, d->drive_type);
    if (d->spec.floppy) {
        r.es = 0;
        set_x(r.edi, 0);
    }
    finish(r, DISK_OK);
}

void chs_transfer(ldr::bios_call_regs &r) {
    bool write = reg_ah(r) == 0x03;
    disk_drive *d = find_drive(reg_dl(r));
    std::uint32_t count = reg_al(r);
    // CL bits 6-7 become cylinder bits 8-9, the reverse of the packing in parameters(): CH = 0x05
    // with CL = 0xC1 is cylinder 0x305, sector 1.
    std::uint32_t cylinder = reg_ch(r) | (reg_cl(r) & 0xC0) << 2;
    std::uint32_t sector = reg_cl(r) & 0x3F;
    std::uint32_t head = reg_dh(r);
    std::uint32_t address = (r.es & 0xFFFF) * 16 + (r.ebx & 0xFFFF);
    disk_stats().chs_transfers++;
    std::uint8_t status = DISK_OK;
    std::uint64_t lba = 0;
    // The null test must stay first, since the later terms read the geometry. Sectors count from
    // 1: on a 63-sector track, a start at 60 may move 4 sectors (59 + 4 = 63) but not 5.
    if (d == nullptr || count == 0 || sector == 0 || sector > d->geometry.sectors ||
        head >= d->geometry.heads || cylinder >= d->geometry.cylinders ||
        sector - 1 + count > d->geometry.sectors) {
        // Unknown drive, impossible address, or a transfer that runs past the end of a track.
        status = DISK_BAD_PARAMETER;
    } else if (d->spec.floppy &&
               address / DMA_PAGE != (address + count * SECTOR_SIZE - 1) / DMA_PAGE) {
        // The first and last byte lie in different 64 KB pages. With 512-byte sectors, one sector
        // at 0xFE00 ends at 0xFFFF and passes; two end at 0x101FF and are refused.
        status = DISK_DMA_BOUNDARY;
    }
    // Worked out for refused calls too, because the log shows it. With 16 heads and 63 sectors,
    // cylinder 1, head 2, sector 3 is (16 + 2) * 63 + 2 = 1136.
    if (d != nullptr)
        lba = (static_cast<std::uint64_t>(cylinder) * d->geometry.heads + head) *
                  d->geometry.sectors +
              sector - 1;
    // Stays 0 when the call is refused, so AL and the sector counters then report nothing moved.
    std::uint32_t done = 0;
    if (status == DISK_OK) {
        std::uint8_t *buffer =
            firmware_buffer(r.es, r.ebx, count * SECTOR_SIZE,
                            write ? "int 0x13 function 0x03" : "int 0x13 function 0x02");
        status = write ? d->write(lba, count, buffer, done) : d->read(lba, count, buffer, done);
    }
    (write ? disk_stats().sectors_written : disk_stats().sectors_read) += done;
    log_call(r, lba, count, address, status != DISK_OK);
    set_l(r.eax, done);
    finish(r, status);
}

void edd_check(ldr::bios_call_regs &r) {
    disk_drive *d = find_drive(reg_dl(r));
    bool present = d != nullptr && d->spec.edd && (r.ebx & 0xFFFF) == 0x55AA;
    log_call(r, 0, 0, 0, !present);
    if (!present) {
        finish(r, DISK_BAD_PARAMETER);
        return;
    }
    set_x(r.ebx, 0xAA55);
    set_x(r.ecx, 0x0005); // packet calls 0x42-0x44, 0x47, 0x48 and the EDD table
    // AH carries the version here, not a status, so this path clears the carry itself: finish()
    // would overwrite the version with DISK_OK.
    set_h(r.eax, 0x30);   // version 3.0
    set_carry(r, false);
}

void edd_transfer(ldr::bios_call_regs &r) {
    bool write = reg_ah(r) == 0x43;
    disk_stats().edd_transfers++;
    disk_drive *d = find_drive(reg_dl(r));
    // Read before the drive is checked, because even a refused call writes its sector count back
    // into the packet.
    edd_packet p = read_edd_packet(r, write ? "int 0x13 function 0x43 packet"
                                            : "int 0x13 function 0x42 packet");
    std::uint8_t status = DISK_OK;
    std::uint32_t done = 0;
    if (d == nullptr || !d->spec.edd || !p.usable() || p.count > EDD_MAX_SECTORS) {
        status = DISK_BAD_PARAMETER;
    } else {
        std::uint8_t *buffer =
            firmware_buffer(p.segment, p.offset, p.count * SECTOR_SIZE,
                            write ? "int 0x13 function 0x43" : "int 0x13 function 0x42");
        status =
            write ? d->write(p.lba, p.count, buffer, done) : d->read(p.lba, p.count, buffer, done);
    }
    (write ? disk_stats().sectors_written : disk_stats().sectors_read) += done;
    log_call(r, p.lba, p.count, p.address(), status != DISK_OK);
    // Overwrites the count field in the caller's packet, with 0 after a refusal, so a caller that
    // reuses the packet must fill in the count again.
    p.set_done(done);
    finish(r, status);
}

} // namespace

void int13_disk(ldr::bios_call_regs &r) {
    disk_stats().calls++;
    switch (reg_ah(r)) {
    case 0x00:
        reset(r);
        break;
    case 0x02:
    case 0x03:
        chs_transfer(r);
        break;
    case 0x08:
        parameters(r);
        break;
    case 0x41:
        edd_check(r);
        break;
    case 0x42:
    case 0x43:
        edd_transfer(r);
        break;
    default:
        log_call(r, 0, 0, 0, true);
        unsupported(r);
        break;
    }
}

} // namespace sim
