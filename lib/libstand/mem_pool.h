// The pool beneath the guarded heap: first fit over an address-ordered free list, 8-byte
// granularity, grown by the caller with regions taken from the break.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

struct free_node;

// Blocks and free spans start and end on multiples of this.
inline constexpr std::size_t POOL_GRANULE = 8;

struct mem_pool {
    char *base;
    char *end;
    free_node *first; // lowest free node
    std::size_t size; // bytes between base and end
    std::size_t used; // bytes in no free node
};

// Adds [base, base+bytes) to the pool's span, counted as used; the caller then frees it in.
void pool_extend(mem_pool &pool, void *base, std::size_t bytes);
// A block of at least bytes (rounded up to the granule), or null when no free node holds it.
[[nodiscard]] void *pool_alloc(mem_pool &pool, std::size_t bytes);
// Panics ("wild pointer") unless [block, block+bytes) lies in the pool and is 8-aligned.
void pool_check(const mem_pool &pool, const void *block, std::size_t bytes);
// Returns a block to the free list, merging it with free neighbours; panics on a block outside
// the pool or one that overlaps free memory.
void pool_free(mem_pool &pool, void *block, std::size_t bytes);
void pool_print_stats(const mem_pool &pool);

} // namespace ldr
