// The "disk" driver: finds the BIOS drives, opens the region of a disk that a device name
// names (GPT partition, MBR slice, disklabel partition) and transfers through the block cache.
#include "sys/boot/i386/libi386/biosdisk.h"

#include <limits>

#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

// Probing appends each drive that answers to bd_drives, and its index there is the unit number an
// open takes. Opening turns unit, slice and partition into a heap-allocated disk_state whose base
// is the region's first sector, trying GPT first and then MBR with disklabel. Transfers on the
// opened device add that base and enter the block cache, which is given bd_uncached_strategy as
// its way to the disk. The probe has to run before an open, and the state lives until the device
// is closed.
constinit bd_drive bd_drives[BD_DRIVES_MAX] = {};
constinit int bd_drive_count = 0;

namespace {

constexpr std::uint32_t FIRST_HARD_DISK = 0x80;
constexpr std::uint32_t BDA_HARD_DISK_COUNT = 0x475;
// The probe scans floppies, then hard disks.
constexpr std::uint32_t DRIVE_BASES[] = {0x00, FIRST_HARD_DISK};

// Function 0x08 for `drive`: true when the carry came back clear, the answer in `regs`.
bool drive_parameters(std::uint32_t drive, bios_call_regs &regs) {
    regs = bios_interrupt(0x13, 0x0800, BIOS_CALL_INT_FLAGS);
    regs.edx = drive;
    firmware_call(regs);
    return (regs.eflags & EFLAGS_CARRY) == 0;
}

// Hard disks start again at C: 0x00 gives A, 0x80 gives C and 0x81 gives D.
char drive_letter(std::uint32_t drive) {
    return static_cast<char>(drive < FIRST_HARD_DISK ? 'A' + drive : 'C' + drive - FIRST_HARD_DISK);
}

// Tests one BIOS drive number and appends it to the table when a drive answers there.
bool probe_drive(std::uint32_t drive) {
    bios_call_regs parameters;
    // A clear carry is not enough: the number without bit 7 must be below the drive count in DL.
    // With a count of 2, 0x81 passes (1 < 2) and 0x82 is refused.
    if (!drive_parameters(drive, parameters) || (drive & 0x7F) >= (parameters.edx & 0xFF) ||
        (parameters.ecx & 0x3F) == 0)
        return false;
    // The slot is free because bd_probe stops at BD_DRIVES_MAX before calling here. The count goes
    // up only after the entry is filled.
    bd_drive &d = bd_drives[bd_drive_count];
    d = {drive, drive < FIRST_HARD_DISK ? DRIVE_FLOPPY : 0, parameters.ebx & 0xFF};
    bios_call_regs edd = bios_interrupt(0x13, 0x4100, BIOS_CALL_INT_FLAGS);
    edd.ebx = 0x55AA;
    edd.edx = drive;
    firmware_call(edd);
    // The extensions are present when the signature comes back with its bytes swapped; bit 0 of CX
    // then says that packet transfers work. AH holds the version, 0x30 and above meaning EDD 3.
    if ((edd.eflags & EFLAGS_CARRY) == 0 && (edd.ebx & 0xFFFF) == 0xAA55 && (edd.ecx & 0x1) != 0) {
        d.flags |= DRIVE_EDD;
        if ((edd.eax >> 8 & 0xFF) >= 0x30)
            d.flags |= DRIVE_EDD3;
    }
    printf("BIOS drive %c: is disk%d\n", drive_letter(drive), bd_drive_count);
    bd_drive_count++;
    return true;
}

// The table readers get sectors through this adapter, counted from the start of the disk and
// without passing the block cache.
int read_source(void *context, std::uint64_t block, int count, void *buffer) {
    return bd_sector_read(static_cast<disk_state *>(context), block, count, buffer);
}

// A GPT region: the whole disk, the partition with index `slice`, or for slice 0 the
// preferred one (its index written back). False when the GPT does not serve the name.
bool gpt_region(disk_state *st, std::int32_t &slice, std::int32_t partition) {
    // The base keeps the zero that calloc gave it, and the partition is not looked at.
    if (slice < 0)
        return true;
    if (partition != PARTITION_GPT)
        return false;
    const gpt_table &t = st->gpt;
    int chosen = -1;
    if (slice > 0) {
        // A slice is matched by the index stored in the entry, not by its position: with entries 1
        // and 3, slice 3 picks the second, and slice 2 fails and leaves the name to the MBR path.
        for (std::uint32_t i = 0; i < t.count && chosen < 0; i++)
            if (t.entries[i].index == static_cast<std::uint32_t>(slice))
                chosen = static_cast<int>(i);
    } else {
        chosen = gpt_choose_partition(t);
    }
    if (chosen < 0)
        return false;
    slice = static_cast<std::int32_t>(t.entries[chosen].index);
    st->base = t.entries[chosen].first;
    return true;
}

// The MBR path: the slice start of the named (or chosen) slice, then the disklabel partition.
int mbr_region(disk_state *st, std::int32_t &slice, std::int32_t &partition, std::uint8_t *sector) {
    st->mbr.count = 0;
    if (bd_sector_read(st, 0, 1, sector) != 0)
        return ERR_IO;
    // Zero stands for a disk without slices. It remains when sector 0 has no signature or the
    // table is a placeholder, so a disklabel is then looked for from the start of the disk.
    std::uint32_t slice_start = 0;
    if (!mbr_signature_ok(sector)) {
        if (slice >= 1)
            return ERR_NOENT;
    } else {
        mbr_read_table({read_source, st}, sector, st->mbr);
        st->flags |= DISK_MBR_OK;
        if (slice > st->mbr.count)
            return ERR_NOENT;
        if (slice >= 0 && !mbr_is_placeholder(st->mbr)) {
            if (slice == 0) {
                int chosen = mbr_choose_slice(st->mbr);
                if (chosen < 0)
                    return ERR_NOENT;
                // Slices are numbered from 1 while the array counts from 0. The choice is written
                // back, so the caller learns which slice was opened.
                slice = chosen + 1;
            }
            const mbr_slice &s = st->mbr.slices[slice - 1];
            slice_start = s.start;
            // A system slice named without a partition opens its first one, and this too is
            // written back.
            if (s.type == MBR_TYPE_SYSTEM && partition < 0)
                partition = 0;
        }
    }
    if (partition < 0) {
        st->base = slice_start;
        return 0;
    }
    if (bd_sector_read(st, slice_start + DISKLABEL_SECTOR, 1, sector) != 0)
        return ERR_IO;
    memcpy(st->label, sector, DISKLABEL_COPY_SIZE);
    st->flags |= DISK_LABEL_OK;
    if (!disklabel_magic_ok(st->label))
        return ERR_NOENT;
    if (partition >= disklabel_partition_count(st->label) || partition >= DISKLABEL_PARTITIONS_MAX)
        return ERR_PART;
    // Subtracting the raw partition's offset accepts labels with absolute or relative offsets. For
    // a slice at 63, offset 1063 with raw 63 and offset 1000 with raw 0 both give 1063.
    std::int64_t offset = disklabel_entry(st->label, partition).offset;
    std::int64_t raw = disklabel_entry(st->label, DISKLABEL_RAW_PARTITION).offset;
    st->base = static_cast<std::uint64_t>(offset - raw + slice_start);
    return 0;
}

int select_region(disk_state *st, std::int32_t &slice, std::int32_t &partition,
                  std::uint8_t *sector) {
    bios_call_regs parameters;
    if (!drive_parameters(st->drive, parameters) || (parameters.edx & 0xFF) <= (st->drive & 0x7F))
        return ERR_NXIO;
    // CL carries the sector count in its low six bits and cylinder bits 8 and 9 in its top two. CH
    // = 0xFF with CL = 0xFF gives 255 + 768 + 1 = 1024 cylinders and 63 sectors.
    std::uint32_t cl = parameters.ecx & 0xFF;
    st->cylinders = (parameters.ecx >> 8 & 0xFF) + ((cl & 0xC0) << 2) + 1;
    st->heads = (parameters.edx >> 8 & 0xFF) + 1;
    st->sectors = cl & 0x3F;
    // Every transfer divides by the track length.
    if (st->sectors == 0)
        return ERR_NXIO;
    if (gpt_read({read_source, st}, sector, st->gpt) == 0) {
        st->flags |= DISK_GPT_OK;
        if (gpt_region(st, slice, partition))
            return 0;
        // A refused name leaves slice and base unchanged, so the MBR path starts from what the
        // caller asked for. The flag is cleared along with the table it vouches for.
        gpt_release(st->gpt);
        st->flags &= ~DISK_GPT_OK;
    }
    return mbr_region(st, slice, partition, sector);
}

disk_state *state_of(void *device_data) {
    return static_cast<disk_state *>(static_cast<device_desc *>(device_data)->data);
}

int bd_strategy(void *device_data, int direction, std::uint64_t block, std::size_t size,
                void *buffer, std::size_t *done) {
    disk_state *st = state_of(device_data);
    // Blocks enter the cache under the BIOS drive and the absolute sector, so two regions of one
    // disk do not confuse their blocks: block 2 of a region based at 63 is sector 65.
    const bcache_device device = {bd_uncached_strategy, device_data};
    return bcache_strategy(&device, static_cast<int>(st->drive), direction, block + st->base, size,
                           buffer, done);
}

int bd_attach(file_slot *, device_desc *desc) {
    disk_state *st = nullptr;
    // Slice and partition are passed by reference, so after an open the description names the
    // region really chosen.
    int error = bd_open_region(desc->unit, desc->slice, desc->partition, &st);
    if (error == 0)
        desc->data = st;
    return error;
}

int bd_detach(file_slot *f) {
    auto *desc = static_cast<device_desc *>(f->device_data);
    bd_close_region(static_cast<disk_state *>(desc->data));
    desc->data = nullptr;
    return 0;
}

} // namespace

constinit const device_switch biosdisk = {
    .name = "disk",
    .type = DEV_TYPE_DISK,
    .init = bd_probe,
    .strategy = bd_strategy,
    .open = bd_attach,
    .close = bd_detach,
    .ioctl = ioctl_unsupported,
    .print = bd_list,
    .cleanup = nullptr,
};

int bd_probe() {
    // The BIOS data area keeps the number of hard disks in this byte; an address that maps to null
    // counts as none.
    const auto *hard_disk_count =
        static_cast<const std::uint8_t *>(ptr_of_phys(BDA_HARD_DISK_COUNT));
    // The first number that fails ends only its own group, so a machine without floppies still
    // gets its hard disks probed. With a hard disk count of 2, 0x80 and 0x81 are tried and 0x82
    // ends the scan.
    for (std::uint32_t base : DRIVE_BASES) {
        for (std::uint32_t drive = base; drive < base + 0x80; drive++) {
            if (bd_drive_count == BD_DRIVES_MAX)
                return 0;
            if (base == FIRST_HARD_DISK &&
                drive - base >= (hard_disk_count != nullptr ? *hard_disk_count : 0u))
                break;
            if (!probe_drive(drive))
                break;
        }
    }
    return 0;
}

int bd_open_region(int unit, std::int32_t &slice, std::int32_t &partition, disk_state **state) {
    *state = nullptr;
    if (unit < 0 || unit >= bd_drive_count)
        return ERR_NXIO;
    // The state must start zeroed: the base is left alone for a whole disk, and closing after an
    // early error releases a GPT table that was never read.
    auto *st = static_cast<disk_state *>(calloc(1, sizeof(disk_state)));
    auto *sector = static_cast<std::uint8_t *>(malloc(SECTOR_SIZE));
    if (st == nullptr || sector == nullptr) {
        free(sector);
        free(st);
        return ERR_NOMEM;
    }
    st->unit = unit;
    st->drive = bd_drives[unit].number;
    st->flags = bd_drives[unit].flags;
    int error = select_region(st, slice, partition, sector);
    free(sector);
    if (error != 0) {
        bd_close_region(st);
        return error;
    }
    *state = st;
    return 0;
}

void bd_close_region(disk_state *state) {
    if (state == nullptr)
        return;
    // This also runs after select_region has already released the table, so gpt_release has to
    // accept a second call.
    gpt_release(state->gpt);
    free(state);
}

int bd_uncached_strategy(void *device_data, int direction, std::uint64_t block, std::size_t size,
                         void *buffer, std::size_t *done) {
    // A raw read of any length can reach here from the prompt (`more disk0:`), so a partial
    // block is refused with the message rather than stopping the machine.
    if (size % SECTOR_SIZE != 0) {
        printf("bd_strategy: %zu bytes I/O not multiple of block size\n", size);
        return ERR_INVAL;
    }
    if (done != nullptr)
        *done = 0;
    if (direction != DEV_READ && direction != DEV_WRITE)
        return ERR_ROFS;
    // The transfer counts sectors in an int; a larger request, cut to fit, would move a few
    // sectors and be reported as done whole.
    std::size_t count = size / SECTOR_SIZE;
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return ERR_INVAL;
    if (count == 0)
        return 0;
    // The block is already absolute here, since bd_strategy added the base; adding it again would
    // reach the wrong sectors.
    disk_state *st = state_of(device_data);
    int result = direction == DEV_READ
                     ? bd_sector_read(st, block, static_cast<int>(count), buffer)
                     : bd_sector_write(st, block, static_cast<int>(count), buffer);
    if (result != 0)
        return ERR_IO;
    if (done != nullptr)
        *done = size;
    return 0;
}

int bd_unit_of_drive(int drive) {
    for (int unit = 0; unit < bd_drive_count; unit++)
        if (bd_drives[unit].number == static_cast<std::uint32_t>(drive))
            return unit;
    return -1;
}

// Undoes bd_unit_of_drive: if 0x80 was registered as unit 1, unit 1 gives 0x80. Units outside the
// table give -1.
int bd_drive_of_unit(int unit) {
    if (unit < 0 || unit >= bd_drive_count)
        return -1;
    return static_cast<int>(bd_drives[unit].number);
}

} // namespace ldr
