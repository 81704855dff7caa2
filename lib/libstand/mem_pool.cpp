// The pool beneath the guarded heap. A free span's record (next span, size; both 32-bit so it fits
// the 8-byte granule on every target) lies in the span's last 8 bytes: freeing a block never
// overwrites its first bytes, where the guarded layer's header keeps the freed mark that catches
// a second free.
#include "lib/libstand/mem_pool.h"

#include "lib/libstand/stand.h"

#include <new>

namespace ldr {

struct free_node {
    std::uint32_t next_gap; // bytes from this record to the next span's; 0: the last span
    std::uint32_t bytes;    // the span's size, this record included

    free_node *next() const {
        return next_gap == 0 ? nullptr : reinterpret_cast<free_node *>(record() + next_gap);
    }
    void set_next(const free_node *n) {
        next_gap = n == nullptr ? 0 : static_cast<std::uint32_t>(n->record() - record());
    }
    char *record() const { return reinterpret_cast<char *>(const_cast<free_node *>(this)); }
    char *start() const { return finish() - bytes; }
    char *finish() const { return record() + sizeof(free_node); }
};
static_assert(sizeof(free_node) == 8);

namespace {

// What a request for 0 bytes yields: not null, and never a block of the pool.
char zero_size_marker;

std::size_t round_up(std::size_t bytes) {
    return (bytes + POOL_GRANULE - 1) & ~(POOL_GRANULE - 1);
}

// Describes the free span [start, start+bytes) by a record at its end.
free_node *make_span(char *start, std::size_t bytes, const free_node *next) {
    auto *n =
        new (start + bytes - sizeof(free_node)) free_node{0, static_cast<std::uint32_t>(bytes)};
    n->set_next(next);
    return n;
}

void link_after(mem_pool &pool, free_node *prev, free_node *n) {
    if (prev == nullptr) {
        pool.first = n;
    } else {
        prev->set_next(n);
    }
}

[[noreturn]] void corrupt(const char *what, const char *block, std::size_t bytes) {
    panic("zfree(%p,%ju): %s", static_cast<const void *>(block), static_cast<std::uintmax_t>(bytes),
          what);
}

} // namespace

void pool_extend(mem_pool &pool, void *base, std::size_t bytes) {
    char *b = static_cast<char *>(base);
    if (pool.size == 0) {
        pool.base = b;
        pool.end = b + bytes;
        pool.size = bytes;
        pool.used = bytes;
        return;
    }
    if (b < pool.base) {
        std::size_t added = static_cast<std::size_t>(pool.base - b);
        pool.base = b;
        pool.size += added;
        pool.used += added;
    }
    if (b + bytes > pool.end) {
        std::size_t added = static_cast<std::size_t>(b + bytes - pool.end);
        pool.end = b + bytes;
        pool.size += added;
        pool.used += added;
    }
}

void *pool_alloc(mem_pool &pool, std::size_t bytes) {
    bytes = round_up(bytes);
    if (bytes == 0) {
        return &zero_size_marker;
    }
    if (pool.size - pool.used < bytes) {
        return nullptr;
    }
    free_node *prev = nullptr;
    for (free_node *n = pool.first; n != nullptr; prev = n, n = n->next()) {
        if (n->bytes < bytes) {
            continue;
        }
        char *block = n->start();
        if (n->bytes == bytes) {
            link_after(pool, prev, n->next());
        } else {
            n->bytes -= static_cast<std::uint32_t>(bytes); // the upper part stays free
        }
        pool.used += bytes;
        return block;
    }
    return nullptr;
}

void pool_check(const mem_pool &pool, const void *ptr, std::size_t bytes) {
    bytes = round_up(bytes);
    const char *block = static_cast<const char *>(ptr);
    if (block < pool.base || block > pool.end ||
        bytes > static_cast<std::size_t>(pool.end - block) ||
        reinterpret_cast<std::uintptr_t>(block) % POOL_GRANULE != 0) {
        corrupt("wild pointer", block, bytes);
    }
}

void pool_free(mem_pool &pool, void *ptr, std::size_t bytes) {
    bytes = round_up(bytes);
    if (bytes == 0) {
        return;
    }
    char *block = static_cast<char *>(ptr);
    pool_check(pool, block, bytes);
    pool.used -= bytes;
    free_node *before_prev = nullptr;
    free_node *prev = nullptr;
    free_node *n = pool.first;
    for (; n != nullptr && n->start() < block; before_prev = prev, prev = n, n = n->next()) {
        if (n->finish() > block) {
            corrupt("corrupt memlist2", block, bytes);
        }
    }
    free_node *freed;
    if (n != nullptr && block + bytes > n->start()) {
        corrupt("corrupt memlist1", block, bytes);
    }
    if (n != nullptr && block + bytes == n->start()) {
        n->bytes += static_cast<std::uint32_t>(bytes);
        freed = n;
    } else {
        freed = make_span(block, bytes, n);
        link_after(pool, prev, freed);
    }
    if (prev != nullptr && prev->finish() == block) {
        freed->bytes += prev->bytes;
        link_after(pool, before_prev, freed);
    }
}

void pool_print_stats(const mem_pool &pool) {
    std::size_t free_bytes = 0;
    int fragments = 0;
    std::size_t fragmented = 0;
    for (const free_node *n = pool.first; n != nullptr; n = n->next()) {
        free_bytes += n->bytes;
        if (n->finish() != pool.end) {
            ++fragments;
            fragmented += n->bytes;
        }
    }
    printf("%d bytes reserved", static_cast<int>(pool.size));
    printf(" %d bytes allocated\n%d fragments (%d bytes fragmented)\n",
           static_cast<int>(pool.size - free_bytes), fragments, static_cast<int>(fragmented));
}

} // namespace ldr
