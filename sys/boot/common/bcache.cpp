// The block cache: write-through, a few blocks of one drive, each trusted for two seconds,
// the missing blocks of a request read in as few device calls as there are runs of them.
#include "sys/boot/common/bcache.h"

#include <limits>

#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/device.h"

namespace ldr {

namespace {

// Serves block transfers from a small table of recent blocks. bcache_strategy flushes when the
// drive changes, then either passes the request to the device unchanged or hands it to read_blocks
// or write_blocks. Reads copy the hits, then fetch and store the misses; writes go to the device
// first and are stored only once they succeed. The one static cache is shared by all of this, and
// bcache_init allocates its three areas together or not at all, so a null control area means there
// is no cache to use.
inline constexpr std::int64_t EMPTY_BLOCK = -1;
// Lies below the insertion numbers, which count up from 0, so store takes an emptied entry before
// it replaces a live one.
inline constexpr std::int32_t EMPTY_COUNT = -1;
inline constexpr std::int64_t LIFETIME_SECONDS = 2;

struct control_entry {
    std::int64_t block;
    std::uint32_t time;
    std::int32_t count; // insertion number; the smallest is replaced first
};
static_assert(sizeof(control_entry) == 16);

struct cache_state {
    std::size_t block_count = 0;
    std::size_t block_size = 0;
    std::uint8_t *data = nullptr;
    control_entry *control = nullptr; // null: disabled
    // One bit for each block of the request being read, numbered from the start of the request and
    // not by cache slot.
    std::uint8_t *miss_map = nullptr;
    int current_drive = -1;
    std::uint32_t ops = 0, bypasses = 0, hits = 0, misses = 0, flushes = 0;
    std::int32_t insertions = 0;
};

constinit cache_state cache;

void release_areas() {
    free(cache.data);
    free(cache.control);
    free(cache.miss_map);
    cache.data = nullptr;
    cache.control = nullptr;
    cache.miss_map = nullptr;
}

bool enabled() {
    return cache.control != nullptr;
}

void set_missing(std::size_t i, bool missing) {
    std::uint8_t bit = static_cast<std::uint8_t>(1u << (i % 8));
    if (missing) {
        cache.miss_map[i / 8] |= bit;
    } else {
        cache.miss_map[i / 8] &= static_cast<std::uint8_t>(~bit);
    }
}

bool is_missing(std::size_t i) {
    return (cache.miss_map[i / 8] >> (i % 8) & 1) != 0;
}

std::uint8_t *slot_data(std::size_t entry) {
    return cache.data + entry * cache.block_size;
}

// The entry holding `block` that is still fresh at `now`, or -1.
long lookup(std::int64_t block, std::int64_t now) {
    for (std::size_t i = 0; i < cache.block_count; i++) {
        const control_entry &e = cache.control[i];
        // The limit is inclusive: a block stamped 100 still hits at 102 and misses at 103.
        if (e.block == block && e.time + LIFETIME_SECONDS >= now) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void store(std::int64_t block, const std::uint8_t *from, std::int64_t now) {
    std::size_t candidate = 0;
    std::int32_t oldest = cache.control[0].count;
    for (std::size_t i = 1; i < cache.block_count; i++) {
        if (cache.control[i].block == block) {
            candidate = i;
            break;
        }
        // With counts 7, 5 and 6 the second entry is replaced. A hit does not renew the count, so
        // the order is first in, first out, not least recently used.
        if (cache.control[i].count < oldest) {
            candidate = i;
            oldest = cache.control[i].count;
        }
    }
    memcpy(slot_data(candidate), from, cache.block_size);
    cache.control[candidate] = {
        .block = block, .time = static_cast<std::uint32_t>(now), .count = cache.insertions++};
}

// Empties every entry holding a block in [first, first + count).
void forget_range(std::int64_t first, std::int64_t count) {
    for (std::size_t i = 0; i < cache.block_count; i++) {
        std::int64_t b = cache.control[i].block;
        if (b != EMPTY_BLOCK && b >= first && b < first + count) {
            cache.control[i].block = EMPTY_BLOCK;
            cache.control[i].count = EMPTY_COUNT;
        }
    }
}

// A request's lookups and stores share one reading of the clock, which costs firmware calls;
// a block stamped with the time its request began can only expire sooner, never later.
int read_blocks(const bcache_device *device, std::uint64_t block, std::size_t size,
                std::uint8_t *buffer, std::size_t *done) {
    std::size_t blocks = size / cache.block_size;
    std::int64_t now = time(nullptr);
    // The hits are all copied out before the first store, because a store may replace an entry
    // this request still needs.
    for (std::size_t i = 0; i < blocks; i++) {
        long e = lookup(static_cast<std::int64_t>(block + i), now);
        if (e >= 0) {
            memcpy(buffer + i * cache.block_size, slot_data(static_cast<std::size_t>(e)),
                   cache.block_size);
            set_missing(i, false);
            cache.hits++;
        } else {
            set_missing(i, true);
            cache.misses++;
        }
    }
    for (std::size_t i = 0; i < blocks;) {
        if (!is_missing(i)) {
            i++;
            continue;
        }
        // For blocks 10 to 15 with only 12 cached, the runs are 10-11 and 13-15, so the device is
        // called twice.
        std::size_t run = 1;
        while (i + run < blocks && is_missing(i + run)) {
            run++;
        }
        std::uint8_t *at = buffer + i * cache.block_size;
        int error = device->strategy(device->device_data, DEV_READ, block + i,
                                     run * cache.block_size, at, nullptr);
        if (error != 0) {
            return error;
        }
        for (std::size_t k = 0; k < run; k++) {
            store(static_cast<std::int64_t>(block + i + k), at + k * cache.block_size, now);
        }
        i += run;
    }
    if (done != nullptr) {
        *done = size;
    }
    return 0;
}

int write_blocks(const bcache_device *device, std::uint64_t block, std::size_t size,
                 std::uint8_t *buffer, std::size_t *done) {
    std::size_t blocks = size / cache.block_size;
    // The old copies go before the write, so a write that fails part way leaves nothing cached
    // that may differ from the disk.
    forget_range(static_cast<std::int64_t>(block), static_cast<std::int64_t>(blocks));
    int error = device->strategy(device->device_data, DEV_WRITE, block, size, buffer, done);
    if (error != 0) {
        return error;
    }
    std::int64_t now = time(nullptr);
    for (std::size_t i = 0; i < blocks; i++) {
        store(static_cast<std::int64_t>(block + i), buffer + i * cache.block_size, now);
    }
    return 0;
}

int show_bcache_stats(int, char *[]) {
    // block_count keeps its value when the areas are released, so the test of enabled() keeps the
    // loop off a null control area.
    for (std::size_t i = 0; i < cache.block_count && enabled(); i++) {
        const control_entry &e = cache.control[i];
        // Time and count show only their low 16 bits; an emptied entry shows its block as
        // ffffffffffffffff and its count as ffff.
        printf("%08jx %04x %04x|", static_cast<std::uintmax_t>(e.block), e.time & 0xFFFF,
               static_cast<std::uint32_t>(e.count) & 0xFFFF);
        if ((i + 1) % 4 == 0) {
            printf("\n");
        }
    }
    printf("\n%d ops  %d bypasses  %d hits  %d misses  %d flushes\n", cache.ops, cache.bypasses,
           cache.hits, cache.misses, cache.flushes);
    return COMMAND_OK;
}

} // namespace

extern constinit const command_entry command_bcachestat = {
    "bcachestat", "get disk block cache stats", show_bcache_stats};

int bcache_init(std::size_t block_count, std::size_t block_size) {
    release_areas();
    if (block_count == 0 || block_size == 0) {
        return ERR_INVAL;
    }
    // Dividing finds a product that would wrap round and give an area far smaller than the slots
    // need.
    if (block_count > std::numeric_limits<std::size_t>::max() / block_size) {
        return ERR_NOMEM;
    }
    cache.data = static_cast<std::uint8_t *>(malloc(block_count * block_size));
    cache.control = static_cast<control_entry *>(malloc(block_count * sizeof(control_entry)));
    // bcache_strategy lets through at most half as many blocks as the cache holds, so the map
    // needs only that many bits: 32 blocks give 16 bits, which is 2 bytes.
    cache.miss_map = static_cast<std::uint8_t *>(malloc(((block_count + 1) / 2 + 7) / 8));
    if (cache.data == nullptr || cache.control == nullptr || cache.miss_map == nullptr) {
        release_areas();
        return ERR_NOMEM;
    }
    cache.block_count = block_count;
    cache.block_size = block_size;
    cache.current_drive = -1; // the first request flushes, emptying the entries
    return 0;
}

void bcache_flush() {
    for (std::size_t i = 0; i < cache.block_count && enabled(); i++) {
        cache.control[i] = {.block = EMPTY_BLOCK, .time = 0, .count = EMPTY_COUNT};
    }
    cache.flushes++;
}

int bcache_strategy(const bcache_device *device, int drive, int direction, std::uint64_t block,
                    std::size_t size, void *buffer, std::size_t *done) {
    cache.ops++;
    if (drive != cache.current_drive) {
        // Entries carry no drive number, so block 5 of the last drive would otherwise answer for
        // block 5 of this one.
        bcache_flush();
        cache.current_drive = drive;
    }
    // A request of partial blocks is the device's to judge; caching it would leave its tail
    // unread.
    if (!enabled() || 2 * size / cache.block_size > cache.block_count ||
        size % cache.block_size != 0) {
        // With 32 blocks of 512 bytes, a request of 8192 bytes is cached (2 * 16 is not above 32)
        // and one of 8704 comes here.
        cache.bypasses++;
        if (enabled() && direction == DEV_WRITE) {
            // This write goes round the cache, so the copies it makes stale are dropped. The count
            // rounds up: 700 bytes drop two blocks of 512.
            forget_range(
                static_cast<std::int64_t>(block),
                static_cast<std::int64_t>((size + cache.block_size - 1) / cache.block_size));
        }
        return device->strategy(device->device_data, direction, block, size, buffer, done);
    }
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    switch (direction) {
    case DEV_READ:
        return read_blocks(device, block, size, bytes, done);
    case DEV_WRITE:
        return write_blocks(device, block, size, bytes, done);
    default:
        return -1;
    }
}

} // namespace ldr
