// The "dosfs" reader: read-only access to FAT12, FAT16 and FAT32 volumes with 512-byte sectors
// and long (VFAT) names. Each open mounts the volume afresh from its boot sector. Every number
// taken from the medium is checked before it names a sector or moves a pointer, and every walk
// along a cluster chain has a bound, so a FAT whose chains loop cannot hold the loader.
#include <bit>

#include "lib/libstand/block_run.h"
#include "lib/libstand/byteorder.h"
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"

namespace ldr {

namespace {

inline constexpr std::size_t SECTOR_SIZE = 512;
inline constexpr std::uint32_t SECTOR_SHIFT = 9;
inline constexpr std::size_t ENTRY_SIZE = 32;
inline constexpr std::size_t ENTRIES_PER_SECTOR = SECTOR_SIZE / ENTRY_SIZE;
inline constexpr std::size_t NAME_MAX_LENGTH = 255;

// Boot sector fields.
inline constexpr std::size_t BS_JUMP = 0;
inline constexpr std::size_t BS_JUMP_NOP = 2;
inline constexpr std::size_t BS_BYTES_PER_SECTOR = 11;
inline constexpr std::size_t BS_SECTORS_PER_CLUSTER = 13;
inline constexpr std::size_t BS_RESERVED_SECTORS = 14;
inline constexpr std::size_t BS_FAT_COUNT = 16;
inline constexpr std::size_t BS_ROOT_ENTRIES = 17;
inline constexpr std::size_t BS_TOTAL_SECTORS_16 = 19;
inline constexpr std::size_t BS_MEDIA = 21;
inline constexpr std::size_t BS_FAT_SECTORS_16 = 22;
inline constexpr std::size_t BS_TOTAL_SECTORS_32 = 32;
inline constexpr std::size_t BS_FAT_SECTORS_32 = 36;
inline constexpr std::size_t BS_ROOT_CLUSTER = 44;

// Directory entry fields.
inline constexpr std::size_t DE_NAME = 0;
inline constexpr std::size_t DE_NAME_LENGTH = 8;
inline constexpr std::size_t DE_EXTENSION = 8;
inline constexpr std::size_t DE_EXTENSION_LENGTH = 3;
inline constexpr std::size_t DE_ATTRIBUTES = 11;
inline constexpr std::size_t DE_CASE = 12;
inline constexpr std::size_t DE_CLUSTER_HIGH = 20;
inline constexpr std::size_t DE_CLUSTER_LOW = 26;
inline constexpr std::size_t DE_SIZE = 28;

inline constexpr std::uint8_t NAME_END = 0x00;
inline constexpr std::uint8_t NAME_DELETED = 0xE5;
inline constexpr std::uint8_t NAME_KANJI_E5 = 0x05; // a name really starting with 0xE5

inline constexpr std::uint8_t ATTR_VOLUME_LABEL = 0x08;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_LONG_NAME_MASK = 0x3F;
inline constexpr std::uint8_t ATTR_LONG_NAME = 0x0F;

// The case byte: an 8.3 name shown in lower case without a long name.
inline constexpr std::uint8_t CASE_LOWER_NAME = 0x08;
inline constexpr std::uint8_t CASE_LOWER_EXTENSION = 0x10;

// Long-name entry fields: a sequence number, the short name's checksum and 13 UTF-16 units
// in three runs.
inline constexpr std::size_t LN_SEQUENCE = 0;
inline constexpr std::size_t LN_CHECKSUM = 13;
inline constexpr std::uint8_t LN_LAST_PIECE = 0x40;
inline constexpr std::uint8_t LN_PIECES_MAX = 20;
inline constexpr std::size_t LN_PIECE_CHARS = 13;
inline constexpr std::size_t LN_TEXT_SIZE = LN_PIECES_MAX * LN_PIECE_CHARS + 1;
struct unit_run {
    std::size_t offset;
    std::size_t count;
};
inline constexpr unit_run LN_RUNS[] = {{1, 5}, {14, 6}, {28, 2}};

inline constexpr std::uint16_t MODE_DOS_DIRECTORY = 0x416D; // directory, r-x for all
inline constexpr std::uint16_t MODE_DOS_FILE = 0x8124;      // regular file, r-- for all
inline constexpr std::uint16_t DOS_RECLEN = 264;

// A 16- or 32-bit little-endian field of a fixed-size record, its bounds checked when compiled.
template <std::size_t OFFSET, std::size_t N>
std::uint16_t field16(const std::uint8_t (&record)[N]) {
    static_assert(OFFSET + 2 <= N);
    return le16dec(record + OFFSET);
}
template <std::size_t OFFSET, std::size_t N>
std::uint32_t field32(const std::uint8_t (&record)[N]) {
    static_assert(OFFSET + 4 <= N);
    return le32dec(record + OFFSET);
}

using dir_record = std::uint8_t[ENTRY_SIZE];

// The mounted volume, one per open file.
struct dos_volume {
    std::uint8_t sector[SECTOR_SIZE];
    std::int64_t sector_held; // -1: none
    std::uint32_t sectors_per_cluster;
    std::uint32_t cluster_size;
    std::uint32_t cluster_shift;
    std::uint32_t root_entries;
    std::uint32_t fat_sectors;
    std::uint32_t root_cluster; // FAT32
    std::uint32_t fat_sector;   // the first FAT
    std::uint32_t root_sector;  // the fixed root area of FAT12 and FAT16
    std::uint32_t data_sector;  // cluster 2
    std::uint32_t fat_width;    // 12, 16 or 32
    std::uint32_t highest_cluster;
};

struct dos_file {
    dos_volume v;
    dir_record entry;
    std::uint32_t position;
    std::uint32_t cluster; // the cluster holding the last byte read; 0: none
    std::int64_t size;     // -1: a directory whose chain is broken
};

dos_file *state_of(file_slot *f) {
    return static_cast<dos_file *>(f->fs_state);
}

// The root directory stands for itself and its "." and "..": a directory at cluster 0.
constexpr dir_record ROOT_DOT = {'.', ' ', ' ', ' ', ' ', ' ',
                                 ' ', ' ', ' ', ' ', ' ', ATTR_DIRECTORY};
constexpr dir_record ROOT_DOT_DOT = {'.', '.', ' ', ' ', ' ', ' ',
                                     ' ', ' ', ' ', ' ', ' ', ATTR_DIRECTORY};

bool is_directory(const dir_record &e) {
    return (e[DE_ATTRIBUTES] & ATTR_DIRECTORY) != 0;
}

// The entry's start cluster: both halves on FAT32, the low one otherwise.
std::uint32_t start_cluster(const dos_volume *v, const dir_record &e) {
    std::uint32_t c = field16<DE_CLUSTER_LOW>(e);
    if (v->fat_width == 32) {
        c |= static_cast<std::uint32_t>(field16<DE_CLUSTER_HIGH>(e)) << 16;
    }
    return c;
}

// The first cluster of what the entry holds; 0 for nothing, or the fixed root area of FAT12
// and FAT16. A directory at cluster 0 is the root, which FAT32 keeps in a chain of its own.
std::uint32_t first_cluster(const dos_volume *v, const dir_record &e) {
    std::uint32_t c = start_cluster(v, e);
    return c == 0 && is_directory(e) && v->fat_width == 32 ? v->root_cluster : c;
}

bool valid_cluster(const dos_volume *v, std::uint32_t c) {
    return c >= 2 && c <= v->highest_cluster;
}

bool end_of_chain(const dos_volume *v, std::uint32_t c) {
    switch (v->fat_width) {
    case 12:
        return c > 0xFF7;
    case 16:
        return c > 0xFFF7;
    default:
        return c > 0xFFFFFF7;
    }
}

std::uint64_t cluster_sector(const dos_volume *v, std::uint32_t c) {
    return std::uint64_t{c - 2} * v->sectors_per_cluster + v->data_sector;
}

// Reads `count` whole sectors at `sector` into `buffer`; a short transfer is an I/O error.
int read_sectors(file_slot *f, std::uint64_t sector, std::size_t count, void *buffer) {
    std::size_t size = count * SECTOR_SIZE;
    std::size_t done = 0;
    int error = f->dev->strategy(f->device_data, DEV_READ, sector, size, buffer, &done);
    if (error != 0) {
        return error;
    }
    return done < size ? ERR_IO : 0;
}

// Makes the volume's sector buffer hold `sector`, reading it only when it holds another.
int load_sector(file_slot *f, dos_volume *v, std::uint64_t sector) {
    if (v->sector_held == static_cast<std::int64_t>(sector)) {
        return 0;
    }
    v->sector_held = -1;
    int error = read_sectors(f, sector, 1, v->sector);
    if (error == 0) {
        v->sector_held = static_cast<std::int64_t>(sector);
    }
    return error;
}

// Reads `length` bytes at byte `offset` of the volume into `out`: a partial sector at either
// end through the sector buffer, the whole sectors between them with one device request.
int read_bytes(file_slot *f, dos_volume *v, std::uint64_t offset, std::size_t length,
               std::uint8_t *out) {
    std::uint64_t sector = offset >> SECTOR_SHIFT;
    std::size_t in_sector = offset & (SECTOR_SIZE - 1);
    if (length > 0 && (in_sector != 0 || length < SECTOR_SIZE)) {
        std::size_t n = SECTOR_SIZE - in_sector < length ? SECTOR_SIZE - in_sector : length;
        int error = load_sector(f, v, sector);
        if (error != 0) {
            return error;
        }
        memcpy(out, v->sector + in_sector, n);
        out += n;
        length -= n;
        sector++;
    }
    std::size_t whole = length / SECTOR_SIZE;
    if (whole > 0) {
        int error = read_sectors(f, sector, whole, out);
        if (error != 0) {
            return error;
        }
        out += whole * SECTOR_SIZE;
        length -= whole * SECTOR_SIZE;
        sector += whole;
    }
    if (length > 0) {
        int error = load_sector(f, v, sector);
        if (error != 0) {
            return error;
        }
        memcpy(out, v->sector, length);
    }
    return 0;
}

// The FAT's entry for cluster `c` (which lies in 2..highest, so inside the first FAT).
int fat_entry(file_slot *f, dos_volume *v, std::uint32_t c, std::uint32_t *next) {
    std::uint64_t at = std::uint64_t{v->fat_sector} * SECTOR_SIZE;
    std::size_t length = v->fat_width == 32 ? 4 : 2;
    at += v->fat_width == 12 ? c + c / 2 : std::uint64_t{c} * length;
    std::uint8_t bytes[4];
    int error = read_bytes(f, v, at, length, bytes);
    if (error != 0) {
        return error;
    }
    switch (v->fat_width) {
    case 12:
        *next = (c & 1) != 0 ? le16dec(bytes) >> 4 : le16dec(bytes) & 0xFFF;
        break;
    case 16:
        *next = le16dec(bytes);
        break;
    default:
        // Used as read: the reserved top bits make a value an end of chain or a bad link.
        *next = le32dec(bytes);
        break;
    }
    return 0;
}

// The next cluster of a chain in *c; a link outside the volume's clusters is ERR_INVAL.
int next_cluster(file_slot *f, dos_volume *v, std::uint32_t *c) {
    int error = fat_entry(f, v, *c, c);
    if (error == 0 && !valid_cluster(v, *c)) {
        error = ERR_INVAL;
    }
    return error;
}

// The number of clusters in the chain from `c`, or -1 for a chain with a bad link, a FAT that
// cannot be read, or more links than the volume has clusters (a loop).
std::int64_t chain_length(file_slot *f, dos_volume *v, std::uint32_t c) {
    for (std::int64_t n = 1;; n++) {
        if (!valid_cluster(v, c) || n > v->highest_cluster - 1 || fat_entry(f, v, c, &c) != 0) {
            return -1;
        }
        if (end_of_chain(v, c)) {
            return n;
        }
    }
}

// The size of the open file: its entry's, or for a directory the bytes its area or chain holds.
std::int64_t file_size(file_slot *f, dos_file *fp) {
    dos_volume *v = &fp->v;
    std::uint32_t size = field32<DE_SIZE>(fp->entry);
    if (!is_directory(fp->entry) || size != 0) {
        return size;
    }
    std::uint32_t c = first_cluster(v, fp->entry);
    if (c == 0) {
        return std::int64_t{v->root_entries} * ENTRY_SIZE;
    }
    std::int64_t clusters = chain_length(f, v, c);
    std::int64_t bytes = clusters * v->cluster_size;
    // Positions are 32-bit; no directory is that large.
    return clusters < 0 || bytes > 0xFFFFFFFF ? -1 : bytes;
}

// Reads and checks the boot sector; ERR_INVAL when it is not a usable FAT boot sector.
int mount(file_slot *f, dos_volume *v) {
    std::size_t done = 0;
    int error = f->dev->strategy(f->device_data, DEV_READ, 0, SECTOR_SIZE, v->sector, &done);
    if (error != 0) {
        return error;
    }
    if (done < SECTOR_SIZE) {
        return ERR_INVAL;
    }
    v->sector_held = 0;
    const std::uint8_t(&bs)[SECTOR_SIZE] = v->sector;
    std::uint8_t jump = bs[BS_JUMP];
    std::uint32_t per_cluster = bs[BS_SECTORS_PER_CLUSTER];
    if (!(jump == 0x69 || jump == 0xE9 || (jump == 0xEB && bs[BS_JUMP_NOP] == 0x90)) ||
        bs[BS_MEDIA] < 0xF0 || field16<BS_BYTES_PER_SECTOR>(bs) != SECTOR_SIZE ||
        per_cluster == 0 || (per_cluster & (per_cluster - 1)) != 0) {
        return ERR_INVAL;
    }
    std::uint32_t fats = bs[BS_FAT_COUNT];
    v->root_entries = field16<BS_ROOT_ENTRIES>(bs);
    v->fat_sectors = field16<BS_FAT_SECTORS_16>(bs);
    if (v->fat_sectors == 0) {
        v->fat_sectors = field32<BS_FAT_SECTORS_32>(bs);
        v->root_cluster = field32<BS_ROOT_CLUSTER>(bs);
        if (v->fat_sectors == 0 || fats < 1 || fats > 16 || v->root_cluster < 2) {
            return ERR_INVAL;
        }
    } else if (fats != 2 || v->root_entries == 0) {
        return ERR_INVAL;
    }
    std::uint32_t reserved = field16<BS_RESERVED_SECTORS>(bs);
    std::uint64_t total = field16<BS_TOTAL_SECTORS_16>(bs);
    if (total == 0) {
        total = field32<BS_TOTAL_SECTORS_32>(bs);
    }
    std::uint64_t root = reserved + std::uint64_t{fats} * v->fat_sectors;
    std::uint64_t data = root + v->root_entries / ENTRIES_PER_SECTOR;
    if (reserved == 0 || total == 0 || total < data) {
        return ERR_INVAL;
    }
    // Every sector number below lies in the volume, whose size is a 32-bit count.
    v->fat_sector = reserved;
    v->root_sector = static_cast<std::uint32_t>(root);
    v->data_sector = static_cast<std::uint32_t>(data);
    v->sectors_per_cluster = per_cluster;
    v->cluster_shift = SECTOR_SHIFT + static_cast<std::uint32_t>(std::countr_zero(per_cluster));
    v->cluster_size = 1u << v->cluster_shift;
    std::uint64_t highest = ((total - data) >> (v->cluster_shift - SECTOR_SHIFT)) + 1;
    if (highest <= 1) {
        return ERR_INVAL;
    }
    v->fat_width = v->root_entries == 0 ? 32 : highest < 0xFF6 ? 12 : 16;
    std::uint64_t fat_holds = std::uint64_t{v->fat_sectors} * 1024 / (v->fat_width / 4) - 1;
    v->highest_cluster = static_cast<std::uint32_t>(highest < fat_holds ? highest : fat_holds);
    return 0;
}

// A long name being collected from its pieces, which come last piece first.
struct long_name {
    char text[LN_TEXT_SIZE];
    std::uint8_t checksum;
    std::uint8_t next; // the sequence number the next piece must carry; 0: none collected
    bool complete;     // every piece down to the first is there
};

void forget(long_name *ln) {
    ln->next = 0;
    ln->complete = false;
}

// Adds a long-name piece to *ln, or forgets the name when the piece does not continue it.
void add_piece(long_name *ln, const dir_record &e) {
    std::uint8_t sequence = e[LN_SEQUENCE] & ~LN_LAST_PIECE;
    std::uint8_t checksum = e[LN_CHECKSUM];
    bool last = (e[LN_SEQUENCE] & LN_LAST_PIECE) != 0;
    if (sequence < 1 || sequence > LN_PIECES_MAX ||
        (!last && (ln->next == 0 || sequence != ln->next || checksum != ln->checksum))) {
        forget(ln);
        return;
    }
    char *at = ln->text + (sequence - 1) * LN_PIECE_CHARS;
    if (last) {
        ln->checksum = checksum;
        at[LN_PIECE_CHARS] = '\0';
    }
    std::uint16_t units[LN_PIECE_CHARS];
    std::size_t n = 0;
    for (const unit_run &run : LN_RUNS) {
        for (std::size_t k = 0; k < run.count; k++) {
            units[n++] = le16dec(e + run.offset + 2 * k);
        }
    }
    std::size_t i = 0;
    for (; i < LN_PIECE_CHARS && units[i] != 0; i++) {
        at[i] = units[i] < 0x20 || units[i] > 0x7F ? '?' : static_cast<char>(units[i]);
    }
    if (i < LN_PIECE_CHARS) {
        at[i] = '\0';
    }
    ln->next = static_cast<std::uint8_t>(sequence - 1);
    ln->complete = sequence == 1;
}

std::uint8_t short_name_checksum(const dir_record &e) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < DE_NAME_LENGTH + DE_EXTENSION_LENGTH; i++) {
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[DE_NAME + i]);
    }
    return sum;
}

// Whether the complete long name collected belongs to another entry than `e`.
bool belongs_elsewhere(const long_name *ln, const dir_record &e) {
    return ln->complete && ln->checksum != short_name_checksum(e);
}

// The complete long name that belongs to the file entry `e`, or none. A name too long for a
// directory entry (only malformed pieces make one) or an empty one counts as none.
const char *long_name_of(const long_name *ln, const dir_record &e) {
    if (!ln->complete || belongs_elsewhere(ln, e)) {
        return nullptr;
    }
    std::size_t length = strlen(ln->text);
    return length == 0 || length > NAME_MAX_LENGTH ? nullptr : ln->text;
}

void copy_padded(char *out, std::size_t *at, const std::uint8_t *from, std::size_t length,
                 bool lower) {
    while (length > 0 && from[length - 1] == ' ') {
        length--;
    }
    for (std::size_t i = 0; i < length; i++) {
        char c = static_cast<char>(from[i]);
        out[(*at)++] = lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

inline constexpr std::size_t SHORT_NAME_SIZE = DE_NAME_LENGTH + 1 + DE_EXTENSION_LENGTH + 1;

// The 8.3 name of `e` as text: name and extension without their padding, in lower case where
// the case byte asks for it, a leading 0x05 shown as 0xE5.
void short_name(const dir_record &e, char (&out)[SHORT_NAME_SIZE]) {
    std::size_t at = 0;
    copy_padded(out, &at, e + DE_NAME, DE_NAME_LENGTH, (e[DE_CASE] & CASE_LOWER_NAME) != 0);
    if (at > 0 && e[DE_NAME] == NAME_KANJI_E5) {
        out[0] = static_cast<char>(NAME_DELETED);
    }
    std::size_t dot = at;
    out[at++] = '.';
    copy_padded(out, &at, e + DE_EXTENSION, DE_EXTENSION_LENGTH,
                (e[DE_CASE] & CASE_LOWER_EXTENSION) != 0);
    if (at == dot + 1) {
        at = dot;
    }
    out[at] = '\0';
}

enum class entry_kind { end, skipped, file };

// Sorts one directory entry, collecting long-name pieces in *ln as it goes: the end of the
// directory, an entry that names nothing (deleted, a label, a piece of a long name), or a file.
entry_kind examine(long_name *ln, const dir_record &e) {
    if (e[DE_NAME] == NAME_END) {
        return entry_kind::end;
    }
    if (e[DE_NAME] == NAME_DELETED) {
        forget(ln);
    } else if ((e[DE_ATTRIBUTES] & ATTR_LONG_NAME_MASK) == ATTR_LONG_NAME) {
        add_piece(ln, e);
    } else if ((e[DE_ATTRIBUTES] & ATTR_VOLUME_LABEL) != 0) {
        forget(ln);
    } else {
        return entry_kind::file;
    }
    return entry_kind::skipped;
}

// Whether the file entry `e`, with the long name collected before it, is called `name`.
bool is_called(const long_name *ln, const dir_record &e, const char *name) {
    const char *long_text = long_name_of(ln, e);
    if (long_text != nullptr && strcasecmp(long_text, name) == 0) {
        return true;
    }
    char text[SHORT_NAME_SIZE];
    short_name(e, text);
    return strcasecmp(text, name) == 0;
}

// Finds `name` in the directory whose first cluster is `c` (0: the fixed root area); its
// entry in *found.
int search(file_slot *f, dos_volume *v, std::uint32_t c, const char *name, dir_record &found) {
    long_name ln = {};
    for (std::uint32_t clusters = 0;; clusters++) {
        std::uint64_t sector = v->root_sector;
        std::uint32_t sectors = v->root_entries / ENTRIES_PER_SECTOR;
        if (c != 0) {
            if (!valid_cluster(v, c) || clusters == v->highest_cluster - 1) {
                return ERR_INVAL;
            }
            sector = cluster_sector(v, c);
            sectors = v->sectors_per_cluster;
        }
        for (std::uint32_t s = 0; s < sectors; s++) {
            int error = load_sector(f, v, sector + s);
            if (error != 0) {
                return error;
            }
            for (std::size_t i = 0; i < ENTRIES_PER_SECTOR; i++) {
                dir_record e;
                memcpy(e, v->sector + i * ENTRY_SIZE, ENTRY_SIZE);
                entry_kind kind = examine(&ln, e);
                if (kind == entry_kind::end) {
                    return ERR_NOENT;
                }
                if (kind == entry_kind::file) {
                    if (is_called(&ln, e, name)) {
                        memcpy(found, e, ENTRY_SIZE);
                        return 0;
                    }
                    forget(&ln);
                }
            }
        }
        if (c == 0) {
            return ERR_NOENT;
        }
        int error = fat_entry(f, v, c, &c);
        if (error != 0) {
            return error;
        }
        if (end_of_chain(v, c)) {
            return ERR_NOENT;
        }
    }
}

// The entry at the end of a path: a file has a cluster exactly when it has bytes, a directory
// has no size of its own, and a cluster lies on the volume.
bool consistent(const dos_volume *v, const dir_record &e) {
    std::uint32_t c = start_cluster(v, e);
    std::uint32_t size = field32<DE_SIZE>(e);
    if (is_directory(e) ? size != 0 : (c == 0) != (size == 0)) {
        return false;
    }
    return c == 0 || valid_cluster(v, c);
}

// Walks `path` from the root, component by component (a run of '/' separates two); the entry
// found is left in the file state.
int walk(file_slot *f, dos_file *fp, const char *path) {
    dos_volume *v = &fp->v;
    memcpy(fp->entry, ROOT_DOT, ENTRY_SIZE);
    for (const char *cp = path;;) {
        while (*cp == '/') {
            cp++;
        }
        if (*cp == '\0') {
            break;
        }
        const char *start = cp;
        while (*cp != '\0' && *cp != '/') {
            cp++;
        }
        std::size_t length = static_cast<std::size_t>(cp - start);
        if (length > NAME_MAX_LENGTH) {
            return ERR_NAMETOOLONG;
        }
        if (!is_directory(fp->entry)) {
            return ERR_NOTDIR;
        }
        char name[NAME_MAX_LENGTH + 1];
        memcpy(name, start, length);
        name[length] = '\0';
        if (start_cluster(v, fp->entry) == 0 &&
            (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)) {
            memcpy(fp->entry, length == 1 ? ROOT_DOT : ROOT_DOT_DOT, ENTRY_SIZE);
            continue;
        }
        int error = search(f, v, first_cluster(v, fp->entry), name, fp->entry);
        if (error != 0) {
            return error;
        }
    }
    return consistent(v, fp->entry) ? 0 : ERR_INVAL;
}

int dosfs_open(const char *path, file_slot *f) {
    auto *fp = static_cast<dos_file *>(calloc(1, sizeof(dos_file)));
    if (fp == nullptr) {
        return ERR_NOMEM;
    }
    int error = mount(f, &fp->v);
    if (error == 0) {
        error = walk(f, fp, path);
    }
    if (error != 0) {
        free(fp);
        return error;
    }
    fp->size = file_size(f, fp);
    f->fs_state = fp;
    return 0;
}

int dosfs_close(file_slot *f) {
    free(state_of(f));
    f->fs_state = nullptr;
    return 0;
}

// The cluster that holds the byte at the position: the current one while the position is
// inside it, the next one when the last read ended with it, else found from the start.
int cluster_at_position(file_slot *f, dos_file *fp, std::uint32_t first, std::uint32_t *c) {
    dos_volume *v = &fp->v;
    if (fp->cluster != 0) {
        *c = fp->cluster;
        return (fp->position & (v->cluster_size - 1)) != 0 ? 0 : next_cluster(f, v, c);
    }
    *c = first;
    if (!valid_cluster(v, *c)) {
        return ERR_INVAL;
    }
    for (std::uint32_t links = fp->position >> v->cluster_shift; links > 0; links--) {
        int error = next_cluster(f, v, c);
        if (error != 0) {
            return error;
        }
    }
    return 0;
}

// The clusters of a run from cluster `first` on, for find_run, which asks for them in order:
// each one after the first is the link of the one before. The chain's end or a link that
// leads nowhere ends the run as a hole would.
struct chain_context {
    file_slot *f;
    dos_volume *v;
    std::uint32_t cluster;
};

int next_in_chain(void *context, std::uint64_t logical, std::uint64_t *cluster) {
    auto *c = static_cast<chain_context *>(context);
    if (logical > 0) {
        std::uint32_t next;
        if (fat_entry(c->f, c->v, c->cluster, &next) != 0 || !valid_cluster(c->v, next)) {
            *cluster = 0;
            return 0;
        }
        c->cluster = next;
    }
    *cluster = c->cluster;
    return 0;
}

int dosfs_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    dos_file *fp = state_of(f);
    dos_volume *v = &fp->v;
    auto *out = static_cast<std::uint8_t *>(buffer);
    if (residual != nullptr) {
        *residual = size;
    }
    if (fp->size < 0) {
        return ERR_INVAL;
    }
    std::uint64_t left = static_cast<std::uint64_t>(fp->size) - fp->position;
    std::size_t count = size < left ? size : static_cast<std::size_t>(left);
    std::uint32_t first = first_cluster(v, fp->entry);
    std::size_t done = 0;
    int error = 0;
    if (first == 0) {
        error = read_bytes(f, v, std::uint64_t{v->root_sector} * SECTOR_SIZE + fp->position, count,
                           out);
        done = error == 0 ? count : 0;
        fp->position += static_cast<std::uint32_t>(done);
    }
    while (first != 0 && done < count) {
        std::uint32_t c;
        error = cluster_at_position(f, fp, first, &c);
        if (error != 0) {
            break;
        }
        // Clusters that follow one another on the disk are read with one request.
        std::size_t want = count - done;
        std::uint32_t in_cluster = fp->position & (v->cluster_size - 1);
        chain_context chain = {f, v, c};
        std::uint64_t start;
        std::uint64_t clusters;
        error = find_run({next_in_chain, &chain}, 0,
                         (std::uint64_t{in_cluster} + want + v->cluster_size - 1) / v->cluster_size,
                         &start, &clusters);
        if (error != 0) {
            break;
        }
        std::uint64_t run = clusters * v->cluster_size - in_cluster;
        std::uint32_t last = c + static_cast<std::uint32_t>(clusters - 1);
        std::size_t n = run < want ? static_cast<std::size_t>(run) : want;
        error = read_bytes(f, v, cluster_sector(v, c) * SECTOR_SIZE + in_cluster, n, out + done);
        if (error != 0) {
            break;
        }
        done += n;
        fp->position += static_cast<std::uint32_t>(n);
        fp->cluster = last;
    }
    if (residual != nullptr) {
        *residual = size - done;
    }
    return error;
}

off_t dosfs_seek(file_slot *f, off_t offset, int whence) {
    dos_file *fp = state_of(f);
    off_t size = field32<DE_SIZE>(fp->entry);
    off_t base;
    switch (whence) {
    case SEEK_FROM_START:
        base = 0;
        break;
    case SEEK_FROM_CURRENT:
        base = fp->position;
        break;
    case SEEK_FROM_END:
        base = size;
        break;
    default:
        errnum = ERR_INVAL;
        return -1;
    }
    // Base and size are 32-bit, so neither bound overflows.
    if (offset < -base || offset > size - base) {
        errnum = ERR_INVAL;
        return -1;
    }
    fp->position = static_cast<std::uint32_t>(base + offset);
    fp->cluster = 0;
    return fp->position;
}

int dosfs_stat(file_slot *f, file_stat *st) {
    const dos_file *fp = state_of(f);
    if (fp->size < 0) {
        return ERR_INVAL;
    }
    st->mode = is_directory(fp->entry) ? MODE_DOS_DIRECTORY : MODE_DOS_FILE;
    st->nlink = 1;
    st->uid = 0;
    st->gid = 0;
    st->size = fp->size;
    return 0;
}

int dosfs_readdir(file_slot *f, dir_entry *d) {
    long_name ln = {};
    for (;;) {
        dir_record e;
        std::size_t residual;
        int error = dosfs_read(f, e, ENTRY_SIZE, &residual);
        if (error != 0) {
            return error;
        }
        if (residual != 0) {
            return ERR_NOENT;
        }
        entry_kind kind = examine(&ln, e);
        if (kind == entry_kind::end) {
            return ERR_NOENT;
        }
        if (kind == entry_kind::skipped) {
            continue;
        }
        if (belongs_elsewhere(&ln, e)) {
            // A complete long name made for another short name: the pair is inconsistent, and
            // the entry is left out.
            forget(&ln);
            continue;
        }
        const char *long_text = long_name_of(&ln, e);
        d->fileno = field16<DE_CLUSTER_LOW>(e);
        d->reclen = DOS_RECLEN;
        d->type = is_directory(e) ? DIRENT_DIRECTORY : DIRENT_REGULAR;
        if (long_text != nullptr) {
            strlcpy(d->name, long_text, sizeof d->name);
        } else {
            char text[SHORT_NAME_SIZE];
            short_name(e, text);
            strlcpy(d->name, text, sizeof d->name);
        }
        return 0;
    }
}

} // namespace

constinit const filesystem_ops dosfs_ops = {
    .name = "dosfs",
    .open = dosfs_open,
    .close = dosfs_close,
    .read = dosfs_read,
    .write = write_unsupported,
    .seek = dosfs_seek,
    .stat = dosfs_stat,
    .readdir = dosfs_readdir,
};

} // namespace ldr
