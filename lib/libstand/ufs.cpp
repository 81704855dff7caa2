// The "ufs" reader: UFS1 and UFS2 file systems through the slot's device, with one cached
// block per indirect level and one cached data block per open file. Whole blocks that lie one
// after another on the medium reach the device as one request; writes go only into blocks a
// file already has. Every number taken from the medium is checked before it moves a pointer or
// names a fragment.
#include "lib/libstand/block_read.h"
#include "lib/libstand/block_run.h"
#include "lib/libstand/byteorder.h"
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"
#include "lib/libstand/path_walk.h"
#include "lib/libstand/seek_position.h"

namespace ldr {

namespace {

// Tried in this order; a UFS2 superblock counts only where it says it lies, so the backup copy
// that 64 KB blocks put at 65536 is passed over for the superblock at 8192.
inline constexpr std::uint64_t SUPERBLOCK_LOCATIONS[] = {65536, 8192, 0, 262144};
inline constexpr std::size_t SUPERBLOCK_SIZE = 8192;
inline constexpr std::uint32_t UFS1_MAGIC = 0x011954;
inline constexpr std::uint32_t UFS2_MAGIC = 0x19540119;
inline constexpr std::uint32_t BLOCK_SIZE_MIN = 1376;
inline constexpr std::uint32_t BLOCK_SIZE_MAX = 65536;
inline constexpr std::uint32_t FRAG_SHIFT_MAX = 3; // at most 8 fragments a block
inline constexpr std::uint32_t DEVICE_BLOCK_SHIFT = 9;
inline constexpr std::uint32_t ROOT_INODE = 2;
inline constexpr int DIRECT_BLOCKS = 12;
inline constexpr int INDIRECT_LEVELS = 3;
inline constexpr std::size_t INODE_ROOM = 256;
inline constexpr std::size_t PATH_MAX_LENGTH = 1024;
inline constexpr std::size_t DIRENT_HEADER_SIZE = 8;
// No directory a loader reads comes near this; the bound keeps a size from a damaged inode,
// whose blocks all name one block, from making a scan without end.
inline constexpr std::uint64_t DIRECTORY_MAX_BYTES = 64u << 20;

// Superblock field offsets.
inline constexpr std::size_t SB_INODE_BLOCK_OFFSET = 16;
inline constexpr std::size_t SB_GROUP_OFFSET = 24; // UFS1
inline constexpr std::size_t SB_GROUP_MASK = 28;   // UFS1
inline constexpr std::size_t SB_UFS1_SIZE = 36;
inline constexpr std::size_t SB_GROUPS = 44;
inline constexpr std::size_t SB_BLOCK_SIZE = 48;
inline constexpr std::size_t SB_FRAG_MASK = 76;
inline constexpr std::size_t SB_BLOCK_SHIFT = 80;
inline constexpr std::size_t SB_FRAG_SHIFT = 96;
inline constexpr std::size_t SB_FRAG_TO_DEVICE = 100;
inline constexpr std::size_t SB_POINTERS_PER_BLOCK = 116;
inline constexpr std::size_t SB_INODES_PER_BLOCK = 120;
inline constexpr std::size_t SB_INODES_PER_GROUP = 184;
inline constexpr std::size_t SB_FRAGS_PER_GROUP = 188;
inline constexpr std::size_t SB_LOCATION = 1000; // UFS2
inline constexpr std::size_t SB_UFS2_SIZE = 1080;
inline constexpr std::size_t SB_SYMLINK_MAX = 1320;
inline constexpr std::size_t SB_BLOCK_OFFSET_MASK = 1336;
inline constexpr std::size_t SB_FRAG_ROUNDUP_MASK = 1344;
inline constexpr std::size_t SB_MAGIC = 1372;
static_assert(SB_MAGIC + 4 <= SUPERBLOCK_SIZE);

// Where the fields of an inode lie, which differs between the two versions.
struct inode_layout {
    std::size_t size; // of the whole inode
    std::size_t file_size;
    std::size_t uid;
    std::size_t gid;
    std::size_t direct;        // the twelve direct block pointers
    std::size_t indirect;      // single, double and triple indirect pointers
    std::size_t pointer_bytes; // of a block pointer, here and in indirect blocks
};
inline constexpr std::size_t INODE_MODE = 0;
inline constexpr inode_layout UFS1_INODE = {128, 8, 112, 116, 40, 88, 4};
inline constexpr inode_layout UFS2_INODE = {256, 16, 4, 8, 112, 208, 8};
static_assert(UFS1_INODE.indirect + INDIRECT_LEVELS * UFS1_INODE.pointer_bytes <= UFS1_INODE.size);
static_assert(UFS2_INODE.indirect + INDIRECT_LEVELS * UFS2_INODE.pointer_bytes <= UFS2_INODE.size);
static_assert(UFS2_INODE.size <= INODE_ROOM);

// What the superblock says, checked once at open.
struct geometry {
    const inode_layout *inode;
    std::uint32_t block_size;
    std::uint32_t block_shift;
    std::uint32_t frag_shift; // log2 of the fragments of a block
    std::uint32_t frag_to_device;
    std::uint64_t block_offset_mask;
    std::uint64_t frag_roundup_mask;
    std::uint64_t frag_mask;
    // N, N^2, N^3 as 32-bit products; a level whose count wrapped to 0 is out of reach.
    std::uint32_t level_counts[INDIRECT_LEVELS];
    std::uint32_t inodes_per_block;
    std::uint32_t inodes_per_group;
    std::uint32_t frags_per_group;
    std::uint32_t inode_block_offset;
    std::uint32_t group_offset; // UFS1
    std::uint32_t group_mask;   // UFS1
    std::uint64_t inodes;
    std::uint64_t frags; // of the whole volume
    std::int32_t symlink_max;
    bool old_directories; // name length at byte 6, no type byte
};

struct cached_block {
    std::uint8_t *buffer; // block size, allocated on first use
    std::size_t bytes;
    std::int64_t key; // fragment (indirect) or logical block (data); -1: none
};

struct ufs_file {
    off_t position;
    geometry g;
    std::uint32_t inumber;
    std::uint8_t inode[INODE_ROOM];
    cached_block indirect[INDIRECT_LEVELS];
    cached_block data; // keyed by logical block of the current inode
};

ufs_file *state_of(file_slot *f) {
    return static_cast<ufs_file *>(f->fs_state);
}

std::uint64_t min_of(std::uint64_t a, std::uint64_t b) {
    return a < b ? a : b;
}

std::uint64_t pointer_at(const geometry &g, const std::uint8_t *p) {
    return g.inode->pointer_bytes == 8 ? le64dec(p) : le32dec(p);
}

std::uint64_t inode_size(const ufs_file *fp) {
    return le64dec(fp->inode + fp->g.inode->file_size);
}
std::uint16_t inode_mode(const ufs_file *fp) {
    return le16dec(fp->inode + INODE_MODE);
}
std::uint64_t inode_pointer(const ufs_file *fp, std::size_t field, std::uint64_t i) {
    return pointer_at(fp->g, fp->inode + field + i * fp->g.inode->pointer_bytes);
}

// Moves `size` bytes to or from fragment `frag`; fragments outside the volume or a short
// transfer are an input/output error.
int transfer_frags(file_slot *f, const geometry &g, int direction, std::uint64_t frag,
                   std::size_t size, std::uint8_t *buffer) {
    std::uint32_t frag_bytes_shift = g.block_shift - g.frag_shift;
    std::uint64_t count = (std::uint64_t{size} + (1u << frag_bytes_shift) - 1) >> frag_bytes_shift;
    if (frag >= g.frags || count > g.frags - frag) {
        return ERR_IO;
    }
    progress_spinner();
    std::size_t done = 0;
    int error =
        f->dev->strategy(f->device_data, direction, frag << g.frag_to_device, size, buffer, &done);
    if (error != 0) {
        return error;
    }
    return done < size ? ERR_IO : 0;
}

int read_frags(file_slot *f, const geometry &g, std::uint64_t frag, std::size_t size,
               std::uint8_t *buffer) {
    return transfer_frags(f, g, DEV_READ, frag, size, buffer);
}

// Whether the `done` bytes read at `location` are a superblock this reader takes.
bool recognised(const std::uint8_t *sb, std::size_t done, std::uint64_t location) {
    if (done < SUPERBLOCK_SIZE) {
        return false;
    }
    std::uint32_t magic = le32dec(sb + SB_MAGIC);
    std::uint32_t block_size = le32dec(sb + SB_BLOCK_SIZE);
    bool here =
        magic == UFS1_MAGIC || (magic == UFS2_MAGIC && le64dec(sb + SB_LOCATION) == location);
    return here && block_size >= BLOCK_SIZE_MIN && block_size <= BLOCK_SIZE_MAX;
}

// Takes the geometry from a recognised superblock; ERR_INVAL when its fields do not agree
// with one another, since nothing could then be read safely.
int decode_geometry(const std::uint8_t *sb, geometry *g) {
    bool ufs2 = le32dec(sb + SB_MAGIC) == UFS2_MAGIC;
    *g = {};
    g->inode = ufs2 ? &UFS2_INODE : &UFS1_INODE;
    g->block_size = le32dec(sb + SB_BLOCK_SIZE);
    g->block_shift = le32dec(sb + SB_BLOCK_SHIFT);
    g->frag_shift = le32dec(sb + SB_FRAG_SHIFT);
    g->frag_to_device = le32dec(sb + SB_FRAG_TO_DEVICE);
    if (g->block_shift >= 32 || std::uint64_t{1} << g->block_shift != g->block_size ||
        g->frag_shift > FRAG_SHIFT_MAX || g->block_shift < g->frag_shift + DEVICE_BLOCK_SHIFT ||
        g->frag_to_device != g->block_shift - g->frag_shift - DEVICE_BLOCK_SHIFT) {
        return ERR_INVAL;
    }
    std::uint32_t frag_size = g->block_size >> g->frag_shift;
    g->block_offset_mask = le64dec(sb + SB_BLOCK_OFFSET_MASK);
    g->frag_roundup_mask = le64dec(sb + SB_FRAG_ROUNDUP_MASK);
    g->frag_mask = ~std::uint64_t{frag_size - 1};
    if (g->block_offset_mask != g->block_size - 1 || g->frag_roundup_mask != frag_size - 1 ||
        le32dec(sb + SB_FRAG_MASK) != static_cast<std::uint32_t>(g->frag_mask)) {
        return ERR_INVAL;
    }
    std::uint32_t n = le32dec(sb + SB_POINTERS_PER_BLOCK);
    g->inodes_per_block = le32dec(sb + SB_INODES_PER_BLOCK);
    g->inodes_per_group = le32dec(sb + SB_INODES_PER_GROUP);
    g->frags_per_group = le32dec(sb + SB_FRAGS_PER_GROUP);
    g->inode_block_offset = le32dec(sb + SB_INODE_BLOCK_OFFSET);
    g->group_offset = le32dec(sb + SB_GROUP_OFFSET);
    g->group_mask = le32dec(sb + SB_GROUP_MASK);
    std::uint32_t groups = le32dec(sb + SB_GROUPS);
    g->frags = ufs2 ? le64dec(sb + SB_UFS2_SIZE) : le32dec(sb + SB_UFS1_SIZE);
    g->symlink_max = static_cast<std::int32_t>(le32dec(sb + SB_SYMLINK_MAX));
    if (n != g->block_size / g->inode->pointer_bytes ||
        g->inodes_per_block != g->block_size / g->inode->size || g->inodes_per_group == 0 ||
        g->inodes_per_group % g->inodes_per_block != 0 || g->frags_per_group == 0 || groups == 0 ||
        g->frags == 0 || g->frags > ~std::uint64_t{0} >> (g->frag_to_device + DEVICE_BLOCK_SHIFT)) {
        return ERR_INVAL;
    }
    g->level_counts[0] = n;
    g->level_counts[1] = n * n;
    g->level_counts[2] = n * n * n;
    g->inodes = std::uint64_t{groups} * g->inodes_per_group;
    g->old_directories = g->symlink_max <= 0;
    return 0;
}

// Finds the superblock and fills *g; ERR_INVAL when the medium holds no UFS.
int read_geometry(file_slot *f, geometry *g) {
    auto *sb = static_cast<std::uint8_t *>(malloc(SUPERBLOCK_SIZE));
    if (sb == nullptr) {
        return ERR_NOMEM;
    }
    int error = ERR_INVAL;
    for (std::uint64_t location : SUPERBLOCK_LOCATIONS) {
        std::size_t done = 0;
        int read_error = f->dev->strategy(f->device_data, DEV_READ, location / DEV_BLOCK_SIZE,
                                          SUPERBLOCK_SIZE, sb, &done);
        if (read_error != 0) {
            error = read_error;
            break;
        }
        if (recognised(sb, done, location)) {
            error = decode_geometry(sb, g);
            break;
        }
    }
    free(sb);
    return error;
}

void forget_cached_blocks(ufs_file *fp) {
    for (cached_block &c : fp->indirect) {
        c.key = -1;
    }
    fp->data.key = -1;
}

// Makes inode `inumber` the current one, at position 0.
int read_inode(file_slot *f, ufs_file *fp, std::uint32_t inumber) {
    const geometry &g = fp->g;
    if (inumber >= g.inodes) {
        return ERR_IO;
    }
    std::uint64_t group = inumber / g.inodes_per_group;
    std::uint64_t start = group * g.frags_per_group;
    if (g.inode == &UFS1_INODE) {
        start += std::uint64_t{g.group_offset} * (group & ~std::uint64_t{g.group_mask});
    }
    std::uint64_t frag =
        start + g.inode_block_offset +
        (std::uint64_t{inumber % g.inodes_per_group / g.inodes_per_block} << g.frag_shift);
    // The data buffer serves as scratch: the cached data block is dropped anyway.
    forget_cached_blocks(fp);
    int error = read_frags(f, g, frag, g.block_size, fp->data.buffer);
    if (error != 0) {
        return error;
    }
    memcpy(fp->inode, fp->data.buffer + inumber % g.inodes_per_block * g.inode->size,
           g.inode->size);
    fp->inumber = inumber;
    fp->position = 0;
    return 0;
}

// Maps logical block `b` of the current inode to a fragment number; 0 is a hole.
int map_block(file_slot *f, ufs_file *fp, std::uint64_t b, std::uint64_t *result) {
    const geometry &g = fp->g;
    if (b < DIRECT_BLOCKS) {
        *result = inode_pointer(fp, g.inode->direct, b);
        return 0;
    }
    b -= DIRECT_BLOCKS;
    int level = 0;
    while (b >= g.level_counts[level]) {
        b -= g.level_counts[level];
        if (++level == INDIRECT_LEVELS) {
            return ERR_FBIG;
        }
    }
    std::uint64_t pointer = inode_pointer(fp, g.inode->indirect, static_cast<std::uint64_t>(level));
    for (int k = level; k >= 0; k--) {
        if (pointer == 0) {
            *result = 0;
            return 0;
        }
        cached_block &c = fp->indirect[k];
        if (c.buffer == nullptr) {
            c.buffer = static_cast<std::uint8_t *>(malloc(g.block_size));
            if (c.buffer == nullptr) {
                return ERR_NOMEM;
            }
        }
        // Fragment numbers that pass the volume check fit an int64 key.
        if (c.key < 0 || static_cast<std::uint64_t>(c.key) != pointer) {
            c.key = -1;
            int error = read_frags(f, g, pointer, g.block_size, c.buffer);
            if (error != 0) {
                return error;
            }
            c.key = static_cast<std::int64_t>(pointer);
        }
        std::uint64_t index = b;
        if (k > 0) {
            index = b / g.level_counts[k - 1];
            b %= g.level_counts[k - 1];
        }
        pointer = pointer_at(g, c.buffer + index * g.inode->pointer_bytes);
    }
    *result = pointer;
    return 0;
}

// The bytes logical block `logical` holds: a whole block, or for a file's last direct block
// only the fragments its size reaches.
std::size_t block_length(const ufs_file *fp, std::uint64_t logical) {
    const geometry &g = fp->g;
    std::uint64_t size = inode_size(fp);
    if (logical < DIRECT_BLOCKS && (logical + 1) << g.block_shift > size) {
        return static_cast<std::size_t>(((size & g.block_offset_mask) + g.frag_roundup_mask) &
                                        g.frag_mask);
    }
    return g.block_size;
}

// Brings logical block `logical` into the data buffer (zeros for a hole).
int load_block(file_slot *f, ufs_file *fp, std::uint64_t logical) {
    if (fp->data.key == static_cast<std::int64_t>(logical)) {
        return 0;
    }
    std::uint64_t frag;
    int error = map_block(f, fp, logical, &frag);
    if (error != 0) {
        return error;
    }
    std::size_t length = block_length(fp, logical);
    fp->data.key = -1;
    if (frag == 0) {
        memset(fp->data.buffer, 0, length);
    } else {
        error = read_frags(f, fp->g, frag, length, fp->data.buffer);
        if (error != 0) {
            return error;
        }
    }
    fp->data.key = static_cast<std::int64_t>(logical);
    fp->data.bytes = length;
    return 0;
}

// The bytes of the current inode at the position, up to the end of their block or of the
// file: *data and *length (never 0 below the file's size).
int block_at_position(file_slot *f, ufs_file *fp, const std::uint8_t **data, std::size_t *length) {
    std::uint64_t position = static_cast<std::uint64_t>(fp->position);
    std::uint64_t size = inode_size(fp);
    if (position >= size) {
        return ERR_IO;
    }
    int error = load_block(f, fp, position >> fp->g.block_shift);
    if (error != 0) {
        return error;
    }
    std::size_t offset = position & fp->g.block_offset_mask;
    if (offset >= fp->data.bytes) {
        return ERR_IO;
    }
    *data = fp->data.buffer + offset;
    *length = static_cast<std::size_t>(min_of(fp->data.bytes - offset, size - position));
    return 0;
}

struct map_context {
    file_slot *f;
    ufs_file *fp;
};

int map_for_run(void *context, std::uint64_t logical, std::uint64_t *frag) {
    auto *c = static_cast<map_context *>(context);
    return map_block(c->f, c->fp, logical, frag);
}

// Reads the whole blocks at the position that lie one after another on the medium straight
// into `out`, in one device request, as many as `size` and the file hold. *done is 0 when
// the position is inside a block, the block is a hole or the last partial one: the data buffer
// serves those. A block that cannot be mapped ends the run; its error comes when it is next.
int read_run(file_slot *f, ufs_file *fp, std::uint8_t *out, std::size_t size, std::size_t *done) {
    const geometry &g = fp->g;
    *done = 0;
    std::uint64_t position = static_cast<std::uint64_t>(fp->position);
    std::uint64_t whole_blocks = inode_size(fp) >> g.block_shift;
    std::uint64_t logical = position >> g.block_shift;
    if ((position & g.block_offset_mask) != 0 || logical >= whole_blocks) {
        return 0;
    }
    map_context context = {f, fp};
    std::uint64_t start;
    std::uint64_t count;
    int error = find_run({map_for_run, &context, std::uint64_t{1} << g.frag_shift}, logical,
                         min_of(size >> g.block_shift, whole_blocks - logical), &start, &count);
    if (error != 0 || count == 0) {
        return error;
    }
    std::size_t bytes = static_cast<std::size_t>(count << g.block_shift);
    error = read_frags(f, g, start, bytes, out);
    if (error == 0) {
        *done = bytes;
    }
    return error;
}

// One directory entry at `at` within `length` bytes: its inode, record length, type and name.
struct dirent_view {
    std::uint32_t inumber;
    std::size_t record_length;
    std::uint8_t type;
    const char *name;
    std::size_t name_length;
};

int view_entry(const geometry &g, const std::uint8_t *at, std::size_t length, dirent_view *e) {
    if (length < DIRENT_HEADER_SIZE) {
        return ERR_IO;
    }
    e->inumber = le32dec(at);
    e->record_length = le16dec(at + 4);
    e->type = g.old_directories ? DIRENT_UNKNOWN : at[6];
    e->name_length = g.old_directories ? at[6] : at[7];
    e->name = reinterpret_cast<const char *>(at + DIRENT_HEADER_SIZE);
    if (e->record_length < DIRENT_HEADER_SIZE || e->record_length > length ||
        e->name_length > e->record_length - DIRENT_HEADER_SIZE) {
        return ERR_IO;
    }
    return 0;
}

// Looks `name` up in the current directory; the inode number in *found.
int search_directory(file_slot *f, ufs_file *fp, const char *name, std::size_t name_length,
                     std::uint32_t *found) {
    std::uint64_t size = inode_size(fp);
    if (size > DIRECTORY_MAX_BYTES) {
        return ERR_IO;
    }
    fp->position = 0;
    while (static_cast<std::uint64_t>(fp->position) < size) {
        const std::uint8_t *data;
        std::size_t length;
        int error = block_at_position(f, fp, &data, &length);
        if (error != 0) {
            return error;
        }
        for (std::size_t at = 0; at < length;) {
            dirent_view e;
            error = view_entry(fp->g, data + at, length - at, &e);
            if (error != 0) {
                return error;
            }
            if (e.inumber != 0 && e.name_length == name_length &&
                memcmp(e.name, name, name_length) == 0) {
                *found = e.inumber;
                return 0;
            }
            at += e.record_length;
        }
        fp->position += static_cast<off_t>(length);
    }
    return ERR_NOENT;
}

// Builds in *path the text of the current inode (a symbolic link) followed by `rest`.
int expand_link(file_slot *f, ufs_file *fp, const char *rest, char **path) {
    std::uint64_t link_length = inode_size(fp);
    std::size_t rest_length = strlen(rest);
    if (link_length > PATH_MAX_LENGTH || link_length + rest_length > PATH_MAX_LENGTH) {
        return ERR_NOENT;
    }
    const geometry &g = fp->g;
    // Short links fill the block pointers, which end where the inode's fixed part does.
    bool in_inode = static_cast<std::int64_t>(link_length) < g.symlink_max;
    if (in_inode && link_length > (DIRECT_BLOCKS + INDIRECT_LEVELS) * g.inode->pointer_bytes) {
        return ERR_IO;
    }
    return link_then_rest(f, fp, in_inode, fp->inode + g.inode->direct,
                          static_cast<std::size_t>(link_length), rest, block_at_position, path);
}

constexpr inode_walk_ops<ufs_file> WALK_OPS = {
    .root_inode = ROOT_INODE,
    .read_inode = read_inode,
    .inode_mode = inode_mode,
    .search_directory = search_directory,
    .expand_link = expand_link,
};

void release(ufs_file *fp) {
    for (cached_block &c : fp->indirect) {
        free(c.buffer);
    }
    free(fp->data.buffer);
    free(fp);
}

int ufs_open(const char *path, file_slot *f) {
    auto *fp = static_cast<ufs_file *>(calloc(1, sizeof(ufs_file)));
    if (fp == nullptr) {
        return ERR_NOMEM;
    }
    progress_spinner();
    int error = read_geometry(f, &fp->g);
    if (error == 0) {
        fp->data.buffer = static_cast<std::uint8_t *>(malloc(fp->g.block_size));
        error = fp->data.buffer == nullptr ? ERR_NOMEM : 0;
    }
    char *copy = nullptr;
    if (error == 0) {
        copy = strdup(path);
        error = copy == nullptr ? ERR_NOMEM : 0;
    }
    if (error == 0) {
        error = walk_path(WALK_OPS, f, fp, copy);
    }
    if (error != 0) {
        release(fp);
        return error;
    }
    fp->position = 0;
    f->fs_state = fp;
    return 0;
}

int ufs_close(file_slot *f) {
    release(state_of(f));
    f->fs_state = nullptr;
    return 0;
}

constexpr block_read_ops<ufs_file> READ_OPS = {
    .file_size = inode_size,
    .read_run = read_run,
    .block_at_position = block_at_position,
};

int ufs_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    return read_blocks(READ_OPS, f, state_of(f), buffer, size, residual);
}

// Overwrites bytes inside blocks the file has; a hole is not filled in, and the file never
// grows: at its size the rest is the residual.
int ufs_write(file_slot *f, const void *buffer, std::size_t size, std::size_t *residual) {
    ufs_file *fp = state_of(f);
    const geometry &g = fp->g;
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    int error = 0;
    while (size > 0 && static_cast<std::uint64_t>(fp->position) < inode_size(fp)) {
        std::uint64_t position = static_cast<std::uint64_t>(fp->position);
        std::uint64_t logical = position >> g.block_shift;
        std::size_t offset = position & g.block_offset_mask;
        std::size_t length = block_length(fp, logical);
        std::uint64_t frag;
        error = map_block(f, fp, logical, &frag);
        if (error == 0 && frag == 0) {
            error = ERR_FBIG;
        }
        if (error == 0 && offset >= length) {
            error = ERR_IO;
        }
        if (error != 0) {
            break;
        }
        std::size_t n = static_cast<std::size_t>(
            min_of(min_of(size, length - offset), inode_size(fp) - position));
        if (n < length) {
            error = load_block(f, fp, logical);
            if (error != 0) {
                break;
            }
        }
        fp->data.key = -1;
        memcpy(fp->data.buffer + offset, in, n);
        error = transfer_frags(f, g, DEV_WRITE, frag, length, fp->data.buffer);
        if (error != 0) {
            break;
        }
        fp->data.key = static_cast<std::int64_t>(logical);
        fp->data.bytes = length;
        in += n;
        size -= n;
        fp->position += static_cast<off_t>(n);
    }
    if (residual != nullptr) {
        *residual = size;
    }
    return error;
}

off_t ufs_seek(file_slot *f, off_t offset, int whence) {
    ufs_file *fp = state_of(f);
    off_t position =
        seek_position(fp->position, static_cast<off_t>(inode_size(fp)), offset, whence);
    if (position >= 0) {
        fp->position = position;
    }
    return position;
}

int ufs_stat(file_slot *f, file_stat *st) {
    const ufs_file *fp = state_of(f);
    st->mode = inode_mode(fp);
    st->uid = le32dec(fp->inode + fp->g.inode->uid);
    st->gid = le32dec(fp->inode + fp->g.inode->gid);
    st->size = static_cast<std::int64_t>(inode_size(fp));
    return 0;
}

int ufs_readdir(file_slot *f, dir_entry *entry) {
    ufs_file *fp = state_of(f);
    if (inode_size(fp) > DIRECTORY_MAX_BYTES) {
        return ERR_IO;
    }
    for (;;) {
        if (static_cast<std::uint64_t>(fp->position) >= inode_size(fp)) {
            return ERR_NOENT;
        }
        const std::uint8_t *data;
        std::size_t length;
        int error = block_at_position(f, fp, &data, &length);
        if (error != 0) {
            return error;
        }
        dirent_view e;
        error = view_entry(fp->g, data, length, &e);
        if (error != 0) {
            return error;
        }
        fp->position += static_cast<off_t>(e.record_length);
        if (e.inumber == 0) {
            continue;
        }
        entry->type = e.type;
        memcpy(entry->name, e.name, e.name_length);
        entry->name[e.name_length] = '\0';
        return 0;
    }
}

} // namespace

constinit const filesystem_ops ufs_ops = {
    .name = "ufs",
    .open = ufs_open,
    .close = ufs_close,
    .read = ufs_read,
    .write = ufs_write,
    .seek = ufs_seek,
    .stat = ufs_stat,
    .readdir = ufs_readdir,
};

} // namespace ldr
