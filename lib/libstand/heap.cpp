// The guarded heap: the break region set up at start-up, and the allocation layer that wraps
// every block in a header and an end guard to catch double frees and one-byte overruns.
//
// A hosted build with the address sanitizer also tells it which heap bytes are a caller's: the
// headers, guards and free memory are poisoned, so that a reader running past its buffer is
// stopped at the first byte, not when free finds the guard changed. The pool keeps its records
// in free memory and is built without the sanitizer's checks; the header and guard are read
// and written past them here.
#include "lib/libstand/mem_pool.h"
#include "lib/libstand/stand.h"

#if defined(__SANITIZE_ADDRESS__)
#define LDR_HEAP_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LDR_HEAP_POISONING 1
#endif
#endif

#ifdef LDR_HEAP_POISONING
extern "C" void __asan_poison_memory_region(const volatile void *address, std::size_t size);
extern "C" void __asan_unpoison_memory_region(const volatile void *address, std::size_t size);
#endif

namespace ldr {

namespace {

void poison(const void *address, std::size_t size) {
#ifdef LDR_HEAP_POISONING
    __asan_poison_memory_region(address, size);
#else
    (void)address;
    (void)size;
#endif
}

void unpoison(const void *address, std::size_t size) {
#ifdef LDR_HEAP_POISONING
    __asan_unpoison_memory_region(address, size);
#else
    (void)address;
    (void)size;
#endif
}

constexpr std::uint32_t MAGIC_ALLOCATED = 0x55FF44FD;
constexpr std::uint32_t MAGIC_FREED = 0x5F54F4DF;
constexpr unsigned char GUARD_ALLOCATED = 0xFE;
constexpr unsigned char GUARD_FREED = 0xFF;

// A block: size (the caller's bytes plus HEADER_BYTES and the guard), magic, filler; the
// caller's bytes start HEADER_BYTES in and the guard byte follows them.
constexpr std::size_t HEADER_BYTES = 16;
constexpr std::size_t OVERHEAD = HEADER_BYTES + 1;
constexpr std::size_t PAGE = 4096;

// Largest caller's size whose block and break step still fit the 32-bit size field.
constexpr std::size_t MAX_REQUEST = UINT32_MAX - 2 * PAGE;

struct heap_region {
    char *base;
    std::size_t max_size;
    std::size_t size;
};

constinit heap_region region{};
constinit mem_pool pool{};
constinit int active_allocations = 0;
constinit int peak_allocations = 0;

char *block_of(void *ptr) {
    return static_cast<char *>(ptr) - HEADER_BYTES;
}

__attribute__((no_sanitize("address"))) std::uint32_t header_word(const char *block, int index) {
    std::uint32_t v;
    __builtin_memcpy(&v, block + 4 * index, sizeof v);
    return v;
}

__attribute__((no_sanitize("address"))) void set_header_word(char *block, int index,
                                                             std::uint32_t v) {
    __builtin_memcpy(block + 4 * index, &v, sizeof v);
}

__attribute__((no_sanitize("address"))) unsigned char guard_byte(const char *block,
                                                                 std::size_t block_size) {
    return static_cast<unsigned char>(block[block_size - 1]);
}

__attribute__((no_sanitize("address"))) void set_guard_byte(char *block, std::size_t block_size,
                                                            unsigned char guard) {
    block[block_size - 1] = static_cast<char>(guard);
}

std::size_t granules(std::size_t bytes) {
    return (bytes + POOL_GRANULE - 1) & ~(POOL_GRANULE - 1);
}

const char *file_name(const char *file) {
    return file != nullptr ? file : "unknown";
}

} // namespace

void set_heap(void *bottom, void *top) {
    auto b = reinterpret_cast<std::uintptr_t>(bottom);
    std::size_t skip = (HEADER_BYTES - b % HEADER_BYTES) % HEADER_BYTES;
    region.base = static_cast<char *>(bottom) + skip;
    region.max_size =
        region.base < top ? static_cast<std::size_t>(static_cast<char *>(top) - region.base) : 0;
    region.size = 0;
}

void *sbrk(std::ptrdiff_t increment) {
    char *old_break = region.base + region.size;
    if (increment < 0 || static_cast<std::size_t>(increment) > region.max_size - region.size) {
        errnum = ERR_NOMEM;
        return reinterpret_cast<void *>(-1);
    }
    region.size += static_cast<std::size_t>(increment);
    // The region may have served an earlier heap, whose poison it still wears.
    unpoison(old_break, static_cast<std::size_t>(increment));
    memset(old_break, 0, static_cast<std::size_t>(increment));
    return old_break;
}

void *heap_break() {
    return region.base + region.size;
}

void *malloc(std::size_t size, const char *, int) {
    if (size > MAX_REQUEST) {
        return nullptr;
    }
    const std::size_t block_size = size + OVERHEAD;
    char *block;
    while ((block = static_cast<char *>(pool_alloc(pool, block_size))) == nullptr) {
        const std::size_t step = (block_size + PAGE - 1) & ~(PAGE - 1);
        void *more = sbrk(static_cast<std::ptrdiff_t>(step));
        if (more == reinterpret_cast<void *>(-1)) {
            return nullptr;
        }
        pool_extend(pool, more, step);
        pool_free(pool, more, step);
        poison(more, step);
    }
    if (++active_allocations > peak_allocations) {
        peak_allocations = active_allocations;
    }
    set_header_word(block, 0, static_cast<std::uint32_t>(block_size));
    set_header_word(block, 1, MAGIC_ALLOCATED);
    set_guard_byte(block, block_size, GUARD_ALLOCATED);
    unpoison(block + HEADER_BYTES, size);
    return block + HEADER_BYTES;
}

void free(void *ptr, const char *file, int line) {
    if (ptr == nullptr) {
        return;
    }
    file = file_name(file);
    char *block = block_of(ptr);
    const std::uint32_t magic = header_word(block, 1);
    if (magic == MAGIC_FREED) {
        printf("free: duplicate free @ %p from %s:%d\n", ptr, file, line);
        return;
    }
    const std::size_t block_size = header_word(block, 0);
    // A size too small to be ours is as broken a header as a wrong magic.
    if (magic != MAGIC_ALLOCATED || block_size < OVERHEAD) {
        panic("free: guard1 fail @ %p from %s:%d", ptr, file, line);
    }
    set_header_word(block, 1, MAGIC_FREED);
    // The pool's own check, made before the guard byte is looked for where the size says.
    pool_check(pool, block, block_size);
    const unsigned char guard = guard_byte(block, block_size);
    if (guard == GUARD_FREED) {
        printf("free: duplicate2 free @ %p from %s:%d\n", ptr, file, line);
        return;
    }
    if (guard != GUARD_ALLOCATED) {
        panic("free: guard2 fail @ %p + %zu from %s:%d", ptr, block_size - HEADER_BYTES, file,
              line);
    }
    set_guard_byte(block, block_size, GUARD_FREED);
    pool_free(pool, block, block_size);
    poison(block, granules(block_size));
    --active_allocations;
}

void *calloc(std::size_t count, std::size_t size, const char *file, int line) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    void *p = malloc(count * size, file, line);
    if (p != nullptr) {
        memset(p, 0, count * size);
    }
    return p;
}

void *realloc(void *ptr, std::size_t size, const char *file, int line) {
    void *p = malloc(size, file, line);
    if (p == nullptr || ptr == nullptr) {
        return p;
    }
    const std::size_t old_size = header_word(block_of(ptr), 0) - OVERHEAD;
    memcpy(p, ptr, old_size < size ? old_size : size);
    free(ptr, file, line);
    return p;
}

void *reallocf(void *ptr, std::size_t size, const char *file, int line) {
    void *p = realloc(ptr, size, file, line);
    if (p == nullptr) {
        free(ptr, file, line);
    }
    return p;
}

char *strdup(const char *s, const char *file, int line) {
    const std::size_t len = strlen(s) + 1;
    auto *p = static_cast<char *>(malloc(len, file, line));
    if (p != nullptr) {
        memcpy(p, s, len);
    }
    return p;
}

void heap_print_stats() {
    printf("Active Allocations: %d/%d\n", active_allocations, peak_allocations);
    pool_print_stats(pool);
}

} // namespace ldr
