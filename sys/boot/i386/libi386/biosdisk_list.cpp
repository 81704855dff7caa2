// The disk listing of lsdev: every BIOS disk with its GPT partitions, MBR slices and disklabel
// partitions, and the size texts it shows.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/i386/libi386/biosdisk.h"

namespace ldr {

namespace {

// Walks the drives in unit order and prints through the pager, so a quit in any helper comes back
// as 1 and ends the whole listing. bd_list opens a disk with nothing chosen, then hands the state
// to list_gpt or list_mbr according to its flags. list_mbr passes regions that hold a disklabel on
// to list_label, which reads the label sector itself. A disk that cannot be opened or a label that
// cannot be read is passed over, and the listing goes on.
constexpr std::size_t NAME_SIZE = 32;
constexpr std::size_t DETAIL_SIZE = 64;
constexpr std::size_t LINE_SIZE = 160;

// The listing text of a disklabel partition type (short or padded for the verbose form), or
// null for the types that are not listed.
const char *fstype_text(std::uint8_t fstype, bool verbose) {
    switch (fstype) {
    case FS_UFS:
        return verbose ? "FFS  " : "FFS";
    case FS_SWAP:
        return verbose ? "swap " : "swap";
    case FS_VINUM:
        return "vinum";
    default:
        return nullptr;
    }
}

// Lists the disklabel of the region starting at `start` under `name`; 1 when the user quit.
int list_label(disk_state *st, std::uint64_t start, const char *name, bool verbose) {
    std::uint8_t *sector = static_cast<std::uint8_t *>(malloc(SECTOR_SIZE));
    // Without memory for the sector this label is left out, and 0 lets the caller go on to the
    // next slice.
    if (sector == nullptr)
        return 0;
    char line[LINE_SIZE];
    int quit = 0;
    // A read error prints nothing and does not count as a quit, unlike a bad magic, which gets a
    // line of its own.
    if (bd_sector_read(st, start + DISKLABEL_SECTOR, 1, sector) != 0) {
        quit = 0;
    } else if (!disklabel_magic_ok(sector)) {
        snprintf(line, sizeof line, "%s: FFS  bad disklabel\n", name);
        quit = pager_output(line);
    } else {
        // Entries past the eight of a label sector's copy are never read.
        int count = disklabel_partition_count(sector);
        if (count > DISKLABEL_PARTITIONS_MAX)
            count = DISKLABEL_PARTITIONS_MAX;
        for (int i = 0; i < count && quit == 0; i++) {
            disklabel_partition p = disklabel_entry(sector, i);
            std::uint8_t fstype = p.fstype;
            // On a floppy the first partition is listed as FFS even when its label entry says
            // unused; elsewhere an unused entry is skipped.
            if (fstype == FS_UNUSED && i == 0 && (st->flags & DRIVE_FLOPPY) != 0)
                fstype = FS_UFS;
            const char *type = fstype_text(fstype, verbose);
            if (type == nullptr)
                continue;
            char letter = static_cast<char>('a' + i);
            if (verbose)
                snprintf(line, sizeof line, "  %s%c: %s %s (%d - %d)\n", name, letter, type,
                         bd_size_text(p.size), static_cast<int>(p.offset),
                         static_cast<int>(p.offset + p.size));
            else
                snprintf(line, sizeof line, "  %s%c: %s\n", name, letter, type);
            quit = pager_output(line);
        }
    }
    free(sector);
    return quit;
}

int list_gpt(disk_state *st, int unit, bool verbose) {
    char name[NAME_SIZE];
    char detail[DETAIL_SIZE];
    char line[LINE_SIZE];
    for (std::uint32_t i = 0; i < st->gpt.count; i++) {
        const gpt_entry_info &e = st->gpt.entries[i];
        snprintf(name, sizeof name, "      disk%dp%d", unit, static_cast<int>(e.index));
        detail[0] = '\0';
        // The last block belongs to the partition, hence the 1: blocks 34 to 161 are 128 blocks.
        if (verbose)
            snprintf(detail, sizeof detail, " %s", bd_size_text(e.last - e.first + 1));
        gpt_type_line(line, sizeof line, e.type, name, detail);
        if (pager_output(line) != 0)
            return 1;
    }
    return 0;
}

int list_mbr(disk_state *st, int unit, bool verbose) {
    char name[NAME_SIZE];
    char detail[DETAIL_SIZE];
    char line[LINE_SIZE];
    // With a placeholder MBR the slices are ignored and the label is looked for from block 0, so
    // the names carry no slice number, as in disk0a.
    if (mbr_is_placeholder(st->mbr)) {
        snprintf(name, sizeof name, "      disk%d", unit);
        return list_label(st, 0, name, verbose);
    }
    for (int i = 0; i < st->mbr.count; i++) {
        const mbr_slice &s = st->mbr.slices[i];
        snprintf(name, sizeof name, "      disk%ds%d", unit, i + 1);
        // A slice of this type is shown by the partitions of its label, not by a line of its own.
        if (s.type == MBR_TYPE_SYSTEM) {
            if (list_label(st, s.start, name, verbose) != 0)
                return 1;
            continue;
        }
        detail[0] = '\0';
        if (verbose)
            snprintf(detail, sizeof detail, " %s (%d - %d)", bd_size_text(s.size),
                     static_cast<int>(s.start), static_cast<int>(s.start + s.size));
        // When mbr_type_line returns false the slice gets no line, and the pager is not called.
        if (mbr_type_line(line, sizeof line, s, name, detail) && pager_output(line) != 0)
            return 1;
    }
    return 0;
}

} // namespace

void bd_list(int verbose) {
    char line[LINE_SIZE];
    for (int unit = 0; unit < bd_drive_count; unit++) {
        std::uint32_t drive = bd_drives[unit].number;
        // Floppies count from A and hard disks from C: drive 1 is B, drive 0x81 is D.
        char letter = static_cast<char>(drive < 0x80 ? 'A' + drive : 'C' + drive - 0x80);
        snprintf(line, sizeof line, "    disk%d:   BIOS drive %c:\n", unit, letter);
        if (pager_output(line) != 0)
            return;
        // Set afresh for each unit, since the open writes its choice back and the next disk must
        // not inherit it.
        std::int32_t slice = -1;
        std::int32_t partition = -1;
        disk_state *st = nullptr;
        if (bd_open_region(unit, slice, partition, &st) != 0)
            continue;
        int quit = 0;
        // GPT is tested first, so a disk with both flags is listed by its GPT entries alone.
        if ((st->flags & DISK_GPT_OK) != 0)
            quit = list_gpt(st, unit, verbose != 0);
        else if ((st->flags & DISK_MBR_OK) != 0)
            quit = list_mbr(st, unit, verbose != 0);
        // Closed before the quit is looked at, so that leaving early does not leak the state.
        bd_close_region(st);
        if (quit != 0)
            return;
    }
}

const char *bd_size_text(std::uint64_t blocks) {
    static constinit char text[32] = {};
    // Two blocks make a kilobyte; an odd last block is dropped.
    std::uint64_t kb = blocks / 2;
    char unit = 'K';
    // Largest unit first, and shifts round down. A unit is taken up only near ten of it, so
    // smaller sizes keep more digits: 41943040 blocks are 20971520 KB, shown as 000020GB, while
    // 16384 blocks stay 008192KB.
    if (kb >= 10485760000ull) {
        kb >>= 30;
        unit = 'T';
    } else if (kb >= 10240000) {
        kb >>= 20;
        unit = 'G';
    } else if (kb >= 10000) {
        kb >>= 10;
        unit = 'M';
    }
    snprintf(text, sizeof text, "%.6ld%cB", static_cast<long>(kb), unit);
    return text;
}

} // namespace ldr
