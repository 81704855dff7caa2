// ZAP lookups: micro ZAPs by scanning their entries, fat ZAPs through the salted CRC-64 hash,
// the pointer table and a leaf's hash chains. Every chunk number and chain is checked against
// the leaf, so a lying or looping chain ends the lookup.
#include "sys/boot/zfs/zap.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/dnode.h"

namespace ldr {

namespace {

// Finds the value stored under a name, and gives the leaf readers that directory listing also
// uses. A lookup reads the object's first block into a shared scratch buffer, and that block's
// first word selects the micro or the fat path. On the fat path the same buffer holds the header,
// then a table block if the table lies outside the header, then the leaf, so each stage must take
// what it needs before the next read. A zap_leaf only points into its block and is good until that
// buffer is reused. zap_crc64_init must run before the first fat lookup.
constexpr std::uint64_t CRC64_POLYNOMIAL = 0xC96C5795D7870F42;
constexpr std::uint64_t ZAP_MAGIC = 0x2F52AB2AB;
constexpr std::size_t ZAP_MAGIC_OFFSET = 8;
constexpr std::size_t ZAP_TABLE_BLOCK_OFFSET = 16;
constexpr std::size_t ZAP_TABLE_SHIFT_OFFSET = 32;
constexpr std::size_t ZAP_SALT_OFFSET = 80;
constexpr std::uint32_t ZAP_HASH_BITS = 28;

// A leaf is this header, then a hash table of 2-byte chunk numbers, then the 24-byte chunks.
constexpr std::size_t LEAF_HEADER_SIZE = 48;
constexpr std::size_t LEAF_PREFIX_OFFSET = 16;
constexpr std::size_t LEAF_PREFIX_LENGTH_OFFSET = 32;
constexpr std::size_t CHUNK_SIZE = 24;
constexpr std::uint16_t CHAIN_END = 0xFFFF;

std::uint64_t crc64_table[256];

// The exponent of a power of two (a loop: the compiler's builtin needs instructions newer than
// the i486).
std::uint32_t log2_of(std::size_t power) {
    std::uint32_t shift = 0;
    while (power > 1) {
        power >>= 1;
        shift++;
    }
    return shift;
}

std::uint64_t zap_hash(std::uint64_t salt, const char *name) {
    std::uint64_t crc = salt;
    for (const char *c = name; *c != '\0'; c++)
        crc = crc >> 8 ^ crc64_table[(crc ^ static_cast<std::uint8_t>(*c)) & 0xFF];
    // Only the top 28 bits are kept and the low 36 become zero, so leaf entries are compared with
    // a hash cut the same way.
    return crc & ~((std::uint64_t{1} << (64 - ZAP_HASH_BITS)) - 1);
}

// x >> n that is 0 for every n of 64 and more.
std::uint64_t shift_right(std::uint64_t x, std::uint64_t n) {
    // C++ leaves a shift of a 64-bit value by 64 undefined, and a table shift of 0 asks for
    // exactly that.
    return n >= 64 ? 0 : x >> n;
}

int micro_find(const std::uint8_t *block, std::size_t block_size, const char *name,
               std::uint64_t *value) {
    std::size_t length = strlen(name);
    // The name field also holds the NUL, so 49 characters is the longest name a micro entry can
    // match.
    if (length >= ZAP_MICRO_NAME_SIZE)
        return ERR_NOENT;
    // The first 64 bytes are the block's own header, so entries begin at the second slot.
    for (std::size_t at = ZAP_MICRO_ENTRY_SIZE; at + ZAP_MICRO_ENTRY_SIZE <= block_size;
         at += ZAP_MICRO_ENTRY_SIZE) {
        const std::uint8_t *entry_name = block + at + ZAP_MICRO_NAME_OFFSET;
        // The NUL test keeps "boot" from matching a stored "bootfs".
        if (memcmp(entry_name, name, length) == 0 && entry_name[length] == '\0') {
            *value = le64dec(block + at);
            return 0;
        }
    }
    return ERR_NOENT;
}

// Compares the entry's stored name, chunk by chunk, with `name` and its terminating NUL.
bool leaf_name_is(const zap_leaf &leaf, const std::uint8_t *entry, const char *name) {
    // The stored length counts the NUL, hence the 1 added to the length of the name sought.
    std::size_t length = le16dec(entry + 6);
    if (length != strlen(name) + 1)
        return false;
    std::uint32_t chunk = le16dec(entry + 4);
    for (std::size_t done = 0; done < length;) {
        const std::uint8_t *array = zap_leaf_chunk(leaf, chunk);
        if (array == nullptr)
            return false;
        std::size_t count = length - done < ZAP_ARRAY_BYTES ? length - done : ZAP_ARRAY_BYTES;
        if (memcmp(array + 1, name + done, count) != 0)
            return false;
        // The length ends the loop, not the chain's end mark, so even a looping chain stops after
        // the bytes of the name.
        done += count;
        chunk = le16dec(array + 22);
    }
    return true;
}

int leaf_find(const zap_leaf &leaf, std::uint64_t hash, const char *name, std::uint64_t *value) {
    std::uint32_t bs = log2_of(leaf.block_size);
    std::uint32_t prefix_length = le16dec(leaf.block + LEAF_PREFIX_LENGTH_OFFSET);
    // Prefix and slot bits together must fit in the 64-bit hash, or the slot shift below would
    // wrap.
    if (prefix_length > 64 - (bs - 5))
        return ERR_IO;
    if (prefix_length != 0 &&
        shift_right(hash, 64 - prefix_length) != le64dec(leaf.block + LEAF_PREFIX_OFFSET))
        return ERR_NOENT;
    // The slot is taken from the bits just below the prefix. A 16 KiB leaf has bs 14 and 512
    // slots, so with a prefix of 3 bits the shift is 52 and the mask keeps 9 bits.
    std::uint64_t slot =
        (hash >> (64 - (bs - 5) - prefix_length)) & (std::uint64_t{leaf.hash_entries} - 1);
    std::uint32_t chunk = le16dec(leaf.block + LEAF_HEADER_SIZE + slot * 2);
    // A chain visits each chunk once at most; a longer one loops.
    for (std::uint32_t steps = 0; chunk != CHAIN_END; steps++) {
        const std::uint8_t *entry = zap_leaf_chunk(leaf, chunk);
        // The null test must come first, since the type byte is read through the pointer.
        if (entry == nullptr || steps >= leaf.chunks || entry[0] != ZAP_CHUNK_ENTRY)
            return ERR_IO;
        if (le64dec(entry + 16) == hash) {
            if (!leaf_name_is(leaf, entry, name))
                return ERR_NOENT;
            return zap_leaf_value(leaf, entry, value) ? 0 : ERR_IO;
        }
        chunk = le16dec(entry + 2);
    }
    return ERR_NOENT;
}

int fat_find(const zfs_pool *pool, const std::uint8_t *dnode, std::uint8_t *scratch,
             std::size_t block_size, const char *name, std::uint64_t *value) {
    if (le64dec(scratch + ZAP_MAGIC_OFFSET) != ZAP_MAGIC)
        return ERR_IO;
    // Hash and index are computed now because the reads below overwrite the header that holds the
    // salt and the shift.
    std::uint64_t hash = zap_hash(le64dec(scratch + ZAP_SALT_OFFSET), name);
    // The table is indexed by the top bits of the hash: a shift of 10 gives an index from 0 to
    // 1023.
    std::uint64_t index = shift_right(hash, 64 - le64dec(scratch + ZAP_TABLE_SHIFT_OFFSET));
    if (le64dec(scratch + ZAP_TABLE_SHIFT_OFFSET) == 0)
        index = 0;
    std::uint64_t table_block = le64dec(scratch + ZAP_TABLE_BLOCK_OFFSET);
    std::uint64_t leaf_block;
    if (table_block == 0) {
        // A table inside the header block fills its second half, so a 16 KiB block has 1024
        // entries of 8 bytes from byte 8192 on.
        if (index >= block_size / 2 / 8)
            return ERR_IO;
        leaf_block = le64dec(scratch + block_size / 2 + index * 8);
    } else {
        // Only the table's first block is read: an index past it is not looked for.
        if (index >= block_size / 8 || table_block > UINT64_MAX / block_size)
            return ERR_IO;
        int error = object_read(pool, dnode, table_block * block_size, scratch, block_size);
        if (error != 0)
            return error;
        leaf_block = le64dec(scratch + index * 8);
    }
    // The block number comes from the disk, so the product is checked for overflow before it is
    // formed.
    if (leaf_block > UINT64_MAX / block_size)
        return ERR_IO;
    int error = object_read(pool, dnode, leaf_block * block_size, scratch, block_size);
    if (error != 0)
        return error;
    zap_leaf leaf;
    if (!zap_leaf_of(scratch, block_size, &leaf))
        return ERR_IO;
    return leaf_find(leaf, hash, name, value);
}

} // namespace

void zap_crc64_init() {
    // Entry 128 shifts down to 1 in seven rounds and becomes the polynomial in the eighth, so it
    // shows whether the table is already built.
    if (crc64_table[128] == CRC64_POLYNOMIAL)
        return;
    for (std::uint32_t i = 0; i < 256; i++) {
        std::uint64_t crc = i;
        for (int round = 0; round < 8; round++)
            crc = (crc >> 1) ^ ((crc & 1) ? CRC64_POLYNOMIAL : 0);
        crc64_table[i] = crc;
    }
}

bool zap_leaf_of(const std::uint8_t *block, std::size_t block_size, zap_leaf *leaf) {
    // The smallest leaf holds its header, a hash table and a few chunks.
    if (block_size < 512 || (block_size & (block_size - 1)) != 0)
        return false;
    std::uint32_t bs = log2_of(block_size);
    leaf->block = block;
    leaf->block_size = block_size;
    leaf->hash_entries = std::uint32_t{1} << (bs - 5);
    // The 2 taken off are the 48 header bytes, which equal two chunks. For 16 KiB this is (16384 -
    // 1024) / 24 - 2 = 638.
    leaf->chunks =
        static_cast<std::uint32_t>((block_size - 2 * leaf->hash_entries) / CHUNK_SIZE - 2);
    return true;
}

const std::uint8_t *zap_leaf_chunk(const zap_leaf &leaf, std::uint32_t chunk) {
    if (chunk >= leaf.chunks)
        return nullptr;
    // With 16 KiB, chunk 637 starts at 48 + 1024 + 15288 = 16360 and ends exactly at the block's
    // end.
    return leaf.block + LEAF_HEADER_SIZE + 2 * leaf.hash_entries + chunk * CHUNK_SIZE;
}

bool zap_leaf_name(const zap_leaf &leaf, const std::uint8_t *entry, char *name, std::size_t size) {
    std::size_t length = le16dec(entry + 6);
    // A longer name is cut without an error; size must be at least 1.
    if (length > size - 1)
        length = size - 1;
    std::uint32_t chunk = le16dec(entry + 4);
    std::size_t done = 0;
    while (done < length) {
        const std::uint8_t *array = zap_leaf_chunk(leaf, chunk);
        if (array == nullptr)
            return false;
        std::size_t count = length - done < ZAP_ARRAY_BYTES ? length - done : ZAP_ARRAY_BYTES;
        memcpy(name + done, array + 1, count);
        done += count;
        chunk = le16dec(array + 22);
    }
    name[done] = '\0';
    return true;
}

bool zap_leaf_value(const zap_leaf &leaf, const std::uint8_t *entry, std::uint64_t *value) {
    const std::uint8_t *array = zap_leaf_chunk(leaf, le16dec(entry + 8));
    if (array == nullptr)
        return false;
    *value = be64dec(array + 1);
    return true;
}

int zap_find_value(const zfs_pool *pool, const std::uint8_t *dnode, const char *name,
                   std::uint64_t *value) {
    std::size_t block_size = dnode_block_size(dnode);
    // The limit is the size of the shared buffer that the blocks are read into.
    if (block_size == 0 || block_size > ZFS_LABEL_BUFFER_SIZE)
        return ERR_IO;
    // Each lookup overwrites this buffer, so dnode must not point into it: the fat path still
    // needs dnode after the first read.
    std::uint8_t *scratch = zfs_label_buffer;
    int error = object_read(pool, dnode, 0, scratch, block_size);
    if (error != 0)
        return error;
    std::uint64_t type = le64dec(scratch);
    if (type == ZAP_BLOCK_MICRO)
        return micro_find(scratch, block_size, name, value);
    if (type == ZAP_BLOCK_HEADER)
        return fat_find(pool, dnode, scratch, block_size, name, value);
    printf("ZFS: invalid zap_type=%d\n", static_cast<int>(static_cast<std::uint32_t>(type)));
    return ERR_IO;
}

} // namespace ldr
