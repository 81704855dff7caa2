// The "cd9660" reader: read-only access to ISO 9660 volumes through the slot's device, with
// Rock Ridge names where the volume carries the System Use Sharing Protocol markers. Sectors
// are 2048 bytes; every length and offset taken from the medium is checked against the sector
// or record that holds it before it moves a pointer.
#include "lib/libstand/block_read.h"
#include "lib/libstand/byteorder.h"
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"
#include "lib/libstand/scope_guard.h"

namespace ldr {

namespace {

inline constexpr std::size_t SECTOR = 2048;
inline constexpr std::uint64_t BLOCKS_PER_SECTOR = SECTOR / DEV_BLOCK_SIZE;

// Volume descriptors, from sector 16 on. A volume has a handful; a run of them longer than
// this is no volume we can read.
inline constexpr std::uint64_t FIRST_DESCRIPTOR = 16;
inline constexpr std::uint64_t DESCRIPTORS_MAX = 64;
inline constexpr std::size_t VD_TYPE = 0;
inline constexpr std::size_t VD_ID = 1;
inline constexpr std::size_t VD_ID_LENGTH = 5;
inline constexpr std::uint8_t VD_PRIMARY = 1;
inline constexpr std::uint8_t VD_TERMINATOR = 255;
inline constexpr std::size_t PVD_VOLUME_SPACE = 80;
inline constexpr std::size_t PVD_BLOCK_SIZE = 128;
inline constexpr std::size_t PVD_ROOT = 156;
inline constexpr std::size_t ROOT_RECORD_SIZE = 34;

// Directory record fields.
inline constexpr std::size_t DR_LENGTH = 0;
inline constexpr std::size_t DR_EXTATTR_LENGTH = 1;
inline constexpr std::size_t DR_EXTENT = 2;
inline constexpr std::size_t DR_DATA_LENGTH = 10;
inline constexpr std::size_t DR_FLAGS = 25;
inline constexpr std::size_t DR_NAME_LENGTH = 32;
inline constexpr std::size_t DR_NAME = 33;
inline constexpr std::uint8_t DR_FLAG_DIRECTORY = 0x2;

// System-use entries: signature, length, version, data.
inline constexpr std::size_t SUSP_HEADER = 4;
inline constexpr std::size_t SUSP_LENGTH = 2;
inline constexpr std::size_t SP_LENGTH = 7;
inline constexpr std::size_t SP_CHECK = 4;
inline constexpr std::size_t SP_SKIP = 6;
inline constexpr std::size_t NM_FLAGS = 4;
inline constexpr std::size_t NM_NAME = 5;
inline constexpr std::uint8_t NM_CURRENT = 0x2;
inline constexpr std::uint8_t NM_PARENT = 0x4;
inline constexpr std::size_t CE_SECTOR = 4;
inline constexpr std::size_t CE_OFFSET = 12;
inline constexpr std::size_t CE_AREA_LENGTH = 20;
inline constexpr std::size_t CE_LENGTH = 24;
// Continuation areas may chain; a chain this long is a loop.
inline constexpr int CONTINUATIONS_MAX = 16;

// Flags of an open file.
inline constexpr std::uint32_t F_DIRECTORY = 0x1;
inline constexpr std::uint32_t F_ROOT = 0x2;
inline constexpr std::uint32_t F_ROCK_RIDGE = 0x4;

inline constexpr std::uint16_t MODE_READ_ALL = 0x124;

struct cd9660_file {
    std::uint32_t flags;
    off_t position;
    std::uint64_t first_sector; // extent plus extended-attribute length
    std::uint64_t size;
    std::int64_t buffered; // the sector in `buffer`; -1: none
    std::uint8_t *buffer;  // allocated on first use
    std::uint8_t rock_ridge_skip;
    std::uint64_t volume_sectors;
};

// The last continuation-area sector read; an entry found there is used before the next read.
constinit std::uint8_t continuation[SECTOR];

cd9660_file *state_of(file_slot *f) {
    return static_cast<cd9660_file *>(f->fs_state);
}

// Reads `count` sectors at `sector`: the device's error, or ERR_IO for a short transfer.
int read_sectors(file_slot *f, std::uint64_t sector, std::size_t count, std::uint8_t *buffer) {
    progress_spinner();
    std::size_t bytes = count * SECTOR;
    std::size_t done = 0;
    int error = f->dev->strategy(f->device_data, DEV_READ, sector * BLOCKS_PER_SECTOR, bytes,
                                 buffer, &done);
    if (error != 0) {
        return error;
    }
    return done < bytes ? ERR_IO : 0;
}

// What a volume gives every open: its size and the root directory record.
struct volume {
    std::uint64_t sectors;
    std::uint8_t root[ROOT_RECORD_SIZE];
};

// Finds the primary volume descriptor; ERR_INVAL when the medium holds no ISO 9660 volume.
int read_volume(file_slot *f, std::uint8_t *sector, volume *v) {
    for (std::uint64_t s = FIRST_DESCRIPTOR; s < FIRST_DESCRIPTOR + DESCRIPTORS_MAX; s++) {
        int error = read_sectors(f, s, 1, sector);
        if (error != 0) {
            return error;
        }
        if (memcmp(sector + VD_ID, "CD001", VD_ID_LENGTH) != 0 ||
            sector[VD_TYPE] == VD_TERMINATOR) {
            return ERR_INVAL;
        }
        if (sector[VD_TYPE] != VD_PRIMARY) {
            continue;
        }
        if (le16dec(sector + PVD_BLOCK_SIZE) != SECTOR) {
            return ERR_INVAL;
        }
        v->sectors = le32dec(sector + PVD_VOLUME_SPACE);
        memcpy(v->root, sector + PVD_ROOT, ROOT_RECORD_SIZE);
        return 0;
    }
    return ERR_INVAL;
}

// One directory record, checked to lie within the bytes that hold it.
struct record_view {
    const std::uint8_t *bytes;
    std::size_t length;
    const std::uint8_t *name;
    std::size_t name_length;
};

std::uint64_t record_first_sector(const record_view &r) {
    return std::uint64_t{le32dec(r.bytes + DR_EXTENT)} + r.bytes[DR_EXTATTR_LENGTH];
}
std::uint32_t record_size(const record_view &r) {
    return le32dec(r.bytes + DR_DATA_LENGTH);
}
bool record_is_directory(const record_view &r) {
    return (r.bytes[DR_FLAGS] & DR_FLAG_DIRECTORY) != 0;
}

// The record at `at`, of which `available` bytes are readable; ERR_IO when its length or its
// name runs past them.
int view_record(const std::uint8_t *at, std::size_t available, record_view *r) {
    if (available <= DR_NAME_LENGTH) {
        return ERR_IO;
    }
    r->bytes = at;
    r->length = at[DR_LENGTH];
    r->name = at + DR_NAME;
    r->name_length = at[DR_NAME_LENGTH];
    if (r->length < DR_NAME || r->length > available || r->name_length > r->length - DR_NAME) {
        return ERR_IO;
    }
    return 0;
}

// Where a record's system-use area starts: after the name and its padding byte.
std::size_t system_use_start(const record_view &r) {
    return DR_NAME + r.name_length + (r.name_length % 2 == 0 ? 1 : 0);
}

struct susp_entry {
    const std::uint8_t *bytes;
    std::size_t length;
};

bool is_signature(const std::uint8_t *entry, const char *signature) {
    return entry[0] == signature[0] && entry[1] == signature[1];
}

// Follows the continuation entry `ce` into the static buffer: its bytes in *area, *at and *end,
// or false when it points outside the volume or its sector, or cannot be read.
bool follow_continuation(file_slot *f, std::uint64_t volume_sectors, const std::uint8_t *ce,
                         const std::uint8_t **area, std::size_t *at, std::size_t *end) {
    std::uint64_t sector = le16dec(ce + CE_SECTOR) | std::uint32_t{ce[CE_SECTOR + 2]} << 16;
    std::uint32_t offset = le32dec(ce + CE_OFFSET);
    std::uint32_t length = le32dec(ce + CE_AREA_LENGTH);
    if (sector >= volume_sectors || offset >= SECTOR || length > SECTOR - offset) {
        return false;
    }
    if (read_sectors(f, sector, 1, continuation) != 0) {
        return false;
    }
    *area = continuation;
    *at = offset;
    *end = offset + length;
    return true;
}

// Finds the system-use entry `signature` of a record, `skip` bytes into its area, following
// continuation areas; false when there is none, or the entries are damaged.
bool find_entry(file_slot *f, std::uint64_t volume_sectors, const record_view &r, std::size_t skip,
                const char *signature, susp_entry *found) {
    const std::uint8_t *area = r.bytes;
    std::size_t at = system_use_start(r) + skip;
    std::size_t end = r.length;
    int continuations = 0;
    while (at <= end && end - at >= SUSP_HEADER) {
        const std::uint8_t *entry = area + at;
        std::size_t length = entry[SUSP_LENGTH];
        if (length < SUSP_HEADER || length > end - at) {
            return false;
        }
        if (is_signature(entry, signature)) {
            *found = {entry, length};
            return true;
        }
        if (is_signature(entry, "ST")) {
            return false;
        }
        if (is_signature(entry, "CE")) {
            if (length < CE_LENGTH || ++continuations > CONTINUATIONS_MAX ||
                !follow_continuation(f, volume_sectors, entry, &area, &at, &end)) {
                return false;
            }
            continue;
        }
        at += length;
    }
    return false;
}

// Whether the record (the root's "." record) starts the SUSP markers and announces Rock
// Ridge; its bytes-to-skip in *skip.
bool rock_ridge_check(file_slot *f, std::uint64_t volume_sectors, const record_view &r,
                      std::uint8_t *skip) {
    std::size_t at = DR_NAME + r.name_length;
    if (at > r.length || r.length - at < SP_LENGTH) {
        return false;
    }
    const std::uint8_t *sp = r.bytes + at;
    if (!is_signature(sp, "SP") || sp[SUSP_LENGTH] != SP_LENGTH || sp[SP_CHECK] != 0xBE ||
        sp[SP_CHECK + 1] != 0xEF) {
        return false;
    }
    susp_entry er;
    if (!find_entry(f, volume_sectors, r, 0, "ER", &er)) {
        return false;
    }
    *skip = sp[SP_SKIP];
    return true;
}

// The Rock Ridge name of a record; false when it has no usable one.
bool rock_ridge_name(file_slot *f, std::uint64_t volume_sectors, const record_view &r,
                     std::size_t skip, const std::uint8_t **name, std::size_t *length) {
    susp_entry nm;
    if (!find_entry(f, volume_sectors, r, skip, "NM", &nm) || nm.length <= NM_FLAGS) {
        return false;
    }
    switch (nm.bytes[NM_FLAGS]) {
    case 0:
        *name = nm.bytes + NM_NAME;
        *length = nm.length - NM_NAME;
        return true;
    case NM_CURRENT:
        *name = reinterpret_cast<const std::uint8_t *>(".");
        *length = 1;
        return true;
    case NM_PARENT:
        *name = reinterpret_cast<const std::uint8_t *>("..");
        *length = 2;
        return true;
    default:
        return false;
    }
}

bool only_versions(const std::uint8_t *text, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        if (text[i] != ';' && !isdigit(text[i])) {
            return false;
        }
    }
    return true;
}

// Whether path component `c` of `n` bytes names a record called `name`. Rock Ridge names match
// in any case, ISO names byte for byte; an ISO version suffix (";1", ".;1") may be left out,
// and a component that stops before any other character of the name matches too.
bool name_matches(const char *c, std::size_t n, const std::uint8_t *name, std::size_t length,
                  bool rock_ridge) {
    std::size_t i = 0;
    for (; i < n && i < length; i++) {
        auto ch = static_cast<std::uint8_t>(c[i]);
        if (ch == name[i] || (rock_ridge && toupper(ch) == toupper(name[i]))) {
            continue;
        }
        return false;
    }
    if (i < n) {
        return false;
    }
    const std::uint8_t *rest = name + i;
    std::size_t left = length - i;
    if (left == 0) {
        return true;
    }
    if (rest[0] == ';') {
        return only_versions(rest, left);
    }
    if (rest[0] == '.') {
        return left > 1 && rest[1] == ';' && only_versions(rest + 1, left - 1);
    }
    return true;
}

// A directory or file as the walk knows it.
struct found_record {
    std::uint64_t first_sector;
    std::uint32_t size;
    bool directory;
};

found_record from_view(const record_view &r) {
    return {record_first_sector(r), record_size(r), record_is_directory(r)};
}

// What a walk learns of Rock Ridge at the root's first record.
struct rock_ridge_state {
    bool in_use;
    std::uint8_t skip;
};

// The record at `offset` of a directory whose sector holding it is in `sector`: its view,
// within the sector and the directory's size. Length 0 sets *empty instead.
int record_at(const std::uint8_t *sector, std::uint64_t offset, std::uint64_t size, record_view *r,
              bool *empty) {
    std::size_t in_sector = offset % SECTOR;
    std::uint64_t available = SECTOR - in_sector;
    if (available > size - offset) {
        available = size - offset;
    }
    *empty = sector[in_sector] == 0;
    if (*empty) {
        return 0;
    }
    return view_record(sector + in_sector, static_cast<std::size_t>(available), r);
}

std::uint64_t next_sector_boundary(std::uint64_t offset) {
    return (offset / SECTOR + 1) * SECTOR;
}

// Whether the directory's byte `offset` lies past the end of the volume. A directory's records
// lie within the volume: a size running past it is damage, and scanning on would read up to the
// medium's end at every lookup.
bool past_volume(std::uint64_t first_sector, std::uint64_t offset, std::uint64_t volume_sectors) {
    return first_sector + offset / SECTOR >= volume_sectors;
}

// Looks component `c` of `n` bytes up in `dir`; the first record that matches in *found.
int search_directory(file_slot *f, const volume &v, const found_record &dir, bool in_root,
                     rock_ridge_state *rr, const char *c, std::size_t n, std::uint8_t *sector,
                     found_record *found) {
    for (std::uint64_t offset = 0; offset < dir.size;) {
        if (offset % SECTOR == 0) {
            if (past_volume(dir.first_sector, offset, v.sectors)) {
                return ERR_IO;
            }
            int error = read_sectors(f, dir.first_sector + offset / SECTOR, 1, sector);
            if (error != 0) {
                return error;
            }
        }
        record_view r;
        bool empty;
        int error = record_at(sector, offset, dir.size, &r, &empty);
        if (error != 0) {
            return error;
        }
        if (empty) {
            offset = next_sector_boundary(offset);
            continue;
        }
        bool first_of_root = in_root && offset == 0;
        if (first_of_root) {
            rr->in_use = rock_ridge_check(f, v.sectors, r, &rr->skip);
        }
        const std::uint8_t *name = r.name;
        std::size_t length = r.name_length;
        bool rock_ridge =
            rr->in_use &&
            rock_ridge_name(f, v.sectors, r, first_of_root ? 0 : rr->skip, &name, &length);
        if (name_matches(c, n, name, length, rock_ridge)) {
            *found = from_view(r);
            return 0;
        }
        offset += r.length;
    }
    return ERR_NOENT;
}

// Walks `path` from the root; the record it names in *found, and whether it is the root.
int walk(file_slot *f, const volume &v, const char *path, std::uint8_t *sector,
         rock_ridge_state *rr, found_record *found, bool *is_root) {
    record_view root;
    int error = view_record(v.root, ROOT_RECORD_SIZE, &root);
    if (error != 0) {
        return error;
    }
    *found = from_view(root);
    *is_root = true;
    if (*path == '/') {
        path++;
    }
    while (*path != '\0') {
        if (!found->directory) {
            return ERR_NOTDIR;
        }
        const char *c = path;
        while (*path != '\0' && *path != '/') {
            path++;
        }
        found_record dir = *found;
        error = search_directory(f, v, dir, *is_root, rr, c, static_cast<std::size_t>(path - c),
                                 sector, found);
        if (error != 0) {
            return error;
        }
        *is_root = false;
        if (*path == '/') {
            path++;
        }
    }
    return 0;
}

// The root's Rock Ridge markers, from its first record, for an open of the root itself.
int root_rock_ridge(file_slot *f, const volume &v, const found_record &root, std::uint8_t *sector,
                    rock_ridge_state *rr) {
    if (root.size == 0) {
        return 0;
    }
    int error = read_sectors(f, root.first_sector, 1, sector);
    if (error != 0) {
        return error;
    }
    record_view r;
    bool empty;
    error = record_at(sector, 0, root.size, &r, &empty);
    if (error == 0 && !empty) {
        rr->in_use = rock_ridge_check(f, v.sectors, r, &rr->skip);
    }
    return error;
}

int cd9660_open(const char *path, file_slot *f) {
    auto *sector = static_cast<std::uint8_t *>(malloc(SECTOR));
    if (sector == nullptr) {
        return ERR_NOMEM;
    }
    scope_guard free_sector([sector] { free(sector); });
    volume v;
    int error = read_volume(f, sector, &v);
    if (error != 0) {
        return error;
    }
    rock_ridge_state rr = {false, 0};
    found_record found;
    bool is_root;
    error = walk(f, v, path, sector, &rr, &found, &is_root);
    if (error == 0 && is_root) {
        error = root_rock_ridge(f, v, found, sector, &rr);
    }
    if (error != 0) {
        return error;
    }
    auto *fp = static_cast<cd9660_file *>(calloc(1, sizeof(cd9660_file)));
    if (fp == nullptr) {
        return ERR_NOMEM;
    }
    fp->flags = (found.directory ? F_DIRECTORY : 0) | (is_root ? F_ROOT : 0) |
                (rr.in_use ? F_ROCK_RIDGE : 0);
    fp->first_sector = found.first_sector;
    fp->size = found.size;
    fp->buffered = -1;
    fp->rock_ridge_skip = rr.skip;
    fp->volume_sectors = v.sectors;
    f->fs_state = fp;
    return 0;
}

int cd9660_close(file_slot *f) {
    cd9660_file *fp = state_of(f);
    free(fp->buffer);
    free(fp);
    f->fs_state = nullptr;
    return 0;
}

// The sector holding the position (read unless it is the buffered one) and its bytes from the
// position on, cut at the end of the file: *data and *length (not 0 below the size).
int sector_at_position(file_slot *f, cd9660_file *fp, const std::uint8_t **data,
                       std::size_t *length) {
    auto position = static_cast<std::uint64_t>(fp->position);
    if (fp->position < 0 || position >= fp->size) {
        return ERR_IO;
    }
    if (fp->buffer == nullptr) {
        fp->buffer = static_cast<std::uint8_t *>(malloc(SECTOR));
        if (fp->buffer == nullptr) {
            return ERR_NOMEM;
        }
    }
    auto sector = static_cast<std::int64_t>(fp->first_sector + position / SECTOR);
    if (fp->buffered != sector) {
        fp->buffered = -1;
        int error = read_sectors(f, static_cast<std::uint64_t>(sector), 1, fp->buffer);
        if (error != 0) {
            return error;
        }
        fp->buffered = sector;
    }
    std::size_t offset = position % SECTOR;
    std::uint64_t available = SECTOR - offset;
    if (available > fp->size - position) {
        available = fp->size - position;
    }
    *data = fp->buffer + offset;
    *length = static_cast<std::size_t>(available);
    return 0;
}

// The whole sectors at the position straight into `out`, at most `size` bytes: a file is one
// extent, so they go to the caller as one request.
int read_run(file_slot *f, cd9660_file *fp, std::uint8_t *out, std::size_t size,
             std::size_t *read) {
    auto position = static_cast<std::uint64_t>(fp->position);
    std::uint64_t left = fp->size - position;
    *read = 0;
    if (position % SECTOR != 0 || size < SECTOR || left < SECTOR) {
        return 0;
    }
    std::uint64_t sectors = (size < left ? size : left) / SECTOR;
    int error = read_sectors(f, fp->first_sector + position / SECTOR,
                             static_cast<std::size_t>(sectors), out);
    if (error == 0) {
        *read = static_cast<std::size_t>(sectors * SECTOR);
    }
    return error;
}

std::uint64_t file_size(const cd9660_file *fp) {
    return fp->size;
}

constexpr block_read_ops<cd9660_file> READ_OPS = {
    .file_size = file_size,
    .read_run = read_run,
    .block_at_position = sector_at_position,
};

// A position before the start (seek allows one) reads nothing: as unsigned it lies past the end.
int cd9660_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    return read_blocks(READ_OPS, f, state_of(f), buffer, size, residual);
}

int cd9660_write(file_slot *, const void *, std::size_t, std::size_t *) {
    return ERR_ROFS;
}

off_t cd9660_seek(file_slot *f, off_t offset, int whence) {
    cd9660_file *fp = state_of(f);
    switch (whence) {
    case SEEK_FROM_START:
        fp->position = offset;
        break;
    case SEEK_FROM_CURRENT:
        fp->position += offset;
        break;
    case SEEK_FROM_END:
        fp->position = static_cast<off_t>(fp->size) - offset;
        break;
    default:
        return -1;
    }
    return fp->position;
}

int cd9660_stat(file_slot *f, file_stat *st) {
    const cd9660_file *fp = state_of(f);
    st->mode = ((fp->flags & F_DIRECTORY) != 0 ? MODE_DIRECTORY : MODE_REGULAR) | MODE_READ_ALL;
    st->uid = 0;
    st->gid = 0;
    st->size = static_cast<std::int64_t>(fp->size);
    return 0;
}

int cd9660_readdir(file_slot *f, dir_entry *entry) {
    cd9660_file *fp = state_of(f);
    for (;;) {
        if (fp->position < 0 || static_cast<std::uint64_t>(fp->position) >= fp->size) {
            return ERR_NOENT;
        }
        if (past_volume(fp->first_sector, static_cast<std::uint64_t>(fp->position),
                        fp->volume_sectors)) {
            return ERR_IO;
        }
        const std::uint8_t *data;
        std::size_t length;
        int error = sector_at_position(f, fp, &data, &length);
        if (error != 0) {
            return error;
        }
        if (data[0] == 0) {
            fp->position =
                static_cast<off_t>(next_sector_boundary(static_cast<std::uint64_t>(fp->position)));
            continue;
        }
        record_view r;
        error = view_record(data, length, &r);
        if (error != 0) {
            return error;
        }
        const std::uint8_t *name = r.name;
        std::size_t name_length = r.name_length;
        bool first_of_root = (fp->flags & F_ROOT) != 0 && fp->position == 0;
        if ((fp->flags & F_ROCK_RIDGE) == 0 ||
            !rock_ridge_name(f, fp->volume_sectors, r, first_of_root ? 0 : fp->rock_ridge_skip,
                             &name, &name_length)) {
            // The ISO names of the first two records are the bytes 0 and 1.
            if (name_length == 1 && name[0] <= 1) {
                bool parent = name[0] == 1;
                name = reinterpret_cast<const std::uint8_t *>(parent ? ".." : ".");
                name_length = parent ? 2 : 1;
            }
        }
        // Both kinds of name have a one-byte length, so the entry's name always has room.
        static_assert(DIR_NAME_SIZE > 255);
        entry->fileno = le32dec(r.bytes + DR_EXTENT);
        entry->reclen = static_cast<std::uint16_t>((name_length + 12) & ~std::size_t{3});
        entry->namlen = static_cast<std::uint8_t>(name_length);
        entry->type = record_is_directory(r) ? DIRENT_DIRECTORY : DIRENT_REGULAR;
        memcpy(entry->name, name, name_length);
        entry->name[name_length] = '\0';
        fp->position += static_cast<off_t>(r.length);
        return 0;
    }
}

} // namespace

constinit const filesystem_ops cd9660_ops = {
    .name = "cd9660",
    .open = cd9660_open,
    .close = cd9660_close,
    .read = cd9660_read,
    .write = cd9660_write,
    .seek = cd9660_seek,
    .stat = cd9660_stat,
    .readdir = cd9660_readdir,
};

} // namespace ldr
