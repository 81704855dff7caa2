// The guarded heap over a host buffer: guard messages, merges, statistics and the break.
#include "lib/libstand/mem_pool.h"
#include "lib/libstand/stand.h"
#include "tests/unit/console_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the allocator, the pool beneath it and the break on one static buffer, which set_heap
// hands out afresh for each fixture test, so counts and peaks start from zero. A block has a
// 16-byte header before the caller's bytes and a one-byte guard after them, and the total is
// rounded up to 8; most expected numbers follow from that. Tests compare captured console text
// with the exact messages, while fatal stops run in a death test's child process and leave the
// parent's heap as it was.
alignas(16) char arena[64 * 1024];

// What the console showed while body ran.
template <typename F>
std::string console_output(F body) {
    return console_capture::output_of(body);
}

std::string stats() {
    return console_output([] { ldr::heap_print_stats(); });
}

// Builds the whole statistics text, so one comparison checks all six numbers. The byte counts
// include header, guard and rounding: a 15-byte request counts as 32.
std::string stats_text(int active, int peak, int reserved, int allocated, int fragments,
                       int fragmented) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Active Allocations: %d/%d\n%d bytes reserved %d bytes allocated\n"
                  "%d fragments (%d bytes fragmented)\n",
                  active, peak, reserved, allocated, fragments, fragmented);
    return text;
}

// Breaks a byte that is no caller's (a guard, a header) as a buggy caller would: past the address
// sanitizer, which the heap has told those bytes are not to be touched.
__attribute__((no_sanitize("address"))) void stray_write(void *at, unsigned char value) {
    *static_cast<volatile unsigned char *>(at) = value;
}

// Reads a heap-owned byte past the address sanitizer, for changing a header byte relative to its
// present value.
__attribute__((no_sanitize("address"))) unsigned char stray_read(const void *at) {
    return *static_cast<const volatile unsigned char *>(at);
}

std::string free_message(const char *what, const void *ptr, const char *file, int line) {
    char text[200];
    std::snprintf(text, sizeof text, "free: %s @ %p from %s:%d\n", what, ptr, file, line);
    return text;
}

// A free without a place of its own reports its caller's, so this must match the path by which the
// compiler was given this source.
constexpr const char *THIS_FILE = "tests/unit/heap_test.cpp";

class heap : public testing::Test {
  protected:
    void SetUp() override {
        console_capture::start();
        ldr::set_heap(arena, arena + sizeof arena);
    }
};

TEST_F(heap, zero_byte_allocation_is_a_real_block) {
    void *p = ldr::malloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(stats(), stats_text(1, 1, 4096, 24, 0, 0)) << "17 bytes of overhead, rounded to 8";
    EXPECT_EQ(console_output([&] { ldr::free(p); }), "");
    EXPECT_EQ(stats(), stats_text(0, 1, 4096, 0, 0, 0));
}

TEST_F(heap, duplicate_free_is_reported_once_and_changes_nothing) {
    void *p = ldr::malloc(10);
    ldr::free(p);
    const std::string before = stats();
    int line = 0;
    std::string shown = console_output([&] {
        // The free must stay on the very next line, or the expected line number no longer matches.
        line = __LINE__ + 1;
        ldr::free(p);
    });
    EXPECT_EQ(shown, free_message("duplicate free", p, THIS_FILE, line));
    EXPECT_EQ(stats(), before);
    EXPECT_EQ(console_output([&] { ldr::free(p, nullptr, 7); }),
              free_message("duplicate free", p, "unknown", 7));
}

TEST_F(heap, freed_blocks_stay_recognisable_after_merging) {
    void *a = ldr::malloc(15);
    void *b = ldr::malloc(15);
    // b goes first and joins the free end, then a joins that span. Merging must leave the freed
    // marks of both blocks readable, though b's header now lies inside a larger span.
    ldr::free(b);
    ldr::free(a); // a's span now runs through b's to the end of the pool
    EXPECT_EQ(console_output([&] { ldr::free(a, "x.cpp", 1); }),
              free_message("duplicate free", a, "x.cpp", 1));
    EXPECT_EQ(console_output([&] { ldr::free(b, "x.cpp", 2); }),
              free_message("duplicate free", b, "x.cpp", 2));
}

TEST_F(heap, end_guard_already_freed_is_reported_as_second_duplicate) {
    auto *p = static_cast<unsigned char *>(ldr::malloc(10));
    // The guard follows directly after the 10 requested bytes. 0xFF there reads as already freed,
    // while the header still says live; another wrong value is an overrun, as the next test shows.
    stray_write(p + 10, 0xFF);
    EXPECT_EQ(console_output([&] { ldr::free(p, "y.cpp", 3); }),
              free_message("duplicate2 free", p, "y.cpp", 3));
}

TEST_F(heap, one_byte_overrun_stops_with_guard2) {
    auto *p = static_cast<char *>(ldr::malloc(10));
    stray_write(p + 10, 'x');
    // The screen is sent to standard error inside the statement, because the death test matches
    // its pattern against the child's standard error.
    EXPECT_DEATH(
        {
            console_capture::screen_on_stderr();
            ldr::free(p);
        },
        "panic: free: guard2 fail @ 0x[0-9a-f]+ \\+ 11 from "
        "tests/unit/heap_test.cpp:[0-9]+");
}

TEST_F(heap, broken_header_stops_with_guard1) {
    auto *p = static_cast<char *>(ldr::malloc(10));
    // The header starts at p - 16 with the size, and the magic follows 4 bytes later. Flipping one
    // bit changes it whatever it held.
    stray_write(p - 12, stray_read(p - 12) ^ 1); // the magic
    EXPECT_DEATH(
        {
            console_capture::screen_on_stderr();
            ldr::free(p, "z.cpp", 4);
        },
        "panic: free: guard1 fail @ 0x[0-9a-f]+ from z.cpp:4");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
// This sits in a branch of its own because a compiler without __has_feature could not parse the
// call.
constexpr bool ADDRESS_SANITIZER = __has_feature(address_sanitizer);
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

TEST_F(heap, sanitized_builds_stop_an_overrun_at_its_first_byte) {
    if (!ADDRESS_SANITIZER)
        GTEST_SKIP() << "a build without the address sanitizer";
    // Volatile keeps the compiler from dropping accesses whose results are not used.
    auto *p = static_cast<volatile char *>(ldr::malloc(10));
    p[9] = 'x';
    EXPECT_DEATH(p[10] = 'x', "use-after-poison");
    EXPECT_DEATH((void)p[-1], "use-after-poison") << "the header";
    ldr::free(const_cast<char *>(p));
    EXPECT_DEATH((void)p[0], "use-after-poison") << "freed memory";
}

TEST_F(heap, block_outside_the_pool_is_a_wild_pointer) {
    (void)ldr::malloc(1);
    // The block looks live to free, with both guards right, so it passes those checks and is
    // stopped by the pool, whose memory it does not belong to.
    alignas(16) static unsigned char forged[64];
    const std::uint32_t header[2] = {25, 0x55FF44FD}; // the size and magic of a live block
    std::memcpy(forged, header, sizeof header);
    // The end guard of a live block: 16 bytes of header and 8 of data put it at offset 24. The
    // size of 25 is rounded up to the 32 in the message.
    forged[24] = 0xFE;
    EXPECT_DEATH(
        {
            console_capture::screen_on_stderr();
            ldr::free(forged + 16);
        },
        "panic: zfree\\(0x[0-9a-f]+,32\\): wild pointer");
}

TEST(mem_pool, frees_overlapping_free_memory_stop) {
    alignas(16) static char region[256];
    ldr::mem_pool pool{};
    ldr::pool_extend(pool, region, sizeof region);
    // Extending the pool only makes the region part of it; this free is what makes the memory
    // available.
    ldr::pool_free(pool, region, sizeof region);
    // Now bytes 0 to 63 are in use and 64 to 255 form one free span, the starting point for the
    // three stops below.
    ASSERT_EQ(ldr::pool_alloc(pool, 64), region);
    // Bytes 32 to 95 begin in used memory but run into the free span that follows.
    EXPECT_DEATH(
        {
            console_capture::screen_on_stderr();
            ldr::pool_free(pool, region + 32, 64);
        },
        "panic: zfree\\(0x[0-9a-f]+,64\\): corrupt memlist1");
    // Bytes 72 to 79 lie wholly inside the free span, so the clash is with the span that begins
    // before them.
    EXPECT_DEATH(
        {
            console_capture::screen_on_stderr();
            ldr::pool_free(pool, region + 72, 8);
        },
        "panic: zfree\\(0x[0-9a-f]+,8\\): corrupt memlist2");
    // This address is inside the pool but is not a multiple of 8, so it is refused as no block's
    // start.
    EXPECT_DEATH(
        {
            console_capture::screen_on_stderr();
            ldr::pool_free(pool, region + 4, 8);
        },
        "panic: zfree\\(0x[0-9a-f]+,8\\): wild pointer");
}

TEST_F(heap, adjacent_frees_merge_into_one_free_span) {
    // Four 32-byte blocks a, b, c, d from the start of the pool; the rest of the page is the
    // free span at the pool's end, which is no fragment.
    struct merge_case {
        const char *why;
        std::vector<int> frees;
        int fragments;
        int fragmented;
    };
    const merge_case cases[] = {
        {"a then b: one span", {0, 1}, 1, 64},
        {"b then a: one span", {1, 0}, 1, 64},
        {"a, c, then b joins both sides", {0, 2, 1}, 1, 96},
        {"a and c apart stay two", {0, 2}, 2, 64},
        {"d joins the free end", {3}, 0, 0},
        {"c then d join the free end", {2, 3}, 0, 0},
        {"everything", {3, 1, 0, 2}, 0, 0},
    };
    for (const merge_case &c : cases) {
        SCOPED_TRACE(c.why);
        void *blocks[4];
        for (void *&b : blocks) {
            b = ldr::malloc(15);
        }
        for (int i : c.frees) {
            ldr::free(blocks[i]);
        }
        int active = 4 - static_cast<int>(c.frees.size());
        // The peak stays 4 in each case because the heap is not set up again between them. With a,
        // c and b freed, one block of 32 bytes remains and the fragment is 3 * 32 = 96 bytes.
        EXPECT_EQ(stats(), stats_text(active, 4, 4096, active * 32, c.fragments, c.fragmented));
        // Frees what the case left, so the next one again gets its four blocks from the start of
        // the pool.
        for (int i = 0; i < 4; ++i) {
            if (std::find(c.frees.begin(), c.frees.end(), i) == c.frees.end()) {
                ldr::free(blocks[i]);
            }
        }
        ASSERT_EQ(stats(), stats_text(0, 4, 4096, 0, 0, 0)) << "the pool is whole again";
    }
}

TEST_F(heap, exhausted_break_returns_null_and_heap_stays_usable) {
    ldr::set_heap(arena, arena + 8192);
    void *big = ldr::malloc(5000);
    ASSERT_NE(big, nullptr) << "5017 bytes take two pages";
    ldr::errnum = 0;
    // The big block takes 5024 of the 8192 bytes, leaving 3168. This request needs 3224, while the
    // 100 bytes asked for next need just 120.
    EXPECT_EQ(ldr::malloc(3200), nullptr) << "no third page";
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOMEM);
    void *small = ldr::malloc(100);
    EXPECT_NE(small, nullptr) << "what fits in the pool still comes";
    ldr::free(big);
    void *again = ldr::malloc(5000);
    EXPECT_EQ(again, big) << "the freed block is found again";
    EXPECT_EQ(console_output([&] {
                  ldr::free(small);
                  ldr::free(again);
              }),
              "");
    EXPECT_EQ(stats(), stats_text(0, 2, 8192, 0, 0, 0));
}

TEST_F(heap, pool_grows_by_whole_pages) {
    // 4079 bytes plus 17 of overhead fill a page exactly, and 4080 go just beyond it. Nothing is
    // freed, so the sizes add up, to about 27 KB, well within the arena.
    for (std::size_t size : {1, 100, 4000, 4079, 4080, 5000, 10000}) {
        ASSERT_NE(ldr::malloc(size), nullptr);
        int reserved = 0;
        // Both allocation counts are skipped, so a single converted value is expected.
        ASSERT_EQ(std::sscanf(stats().c_str(), "Active Allocations: %*d/%*d\n%d", &reserved), 1);
        EXPECT_EQ(reserved % 4096, 0) << size;
        EXPECT_EQ(static_cast<char *>(ldr::heap_break()) - arena, reserved) << size;
    }
}

TEST(heap_break, aligned_base_zero_fill_and_limit) {
    // Filled with non-zero bytes first, since a static buffer starts as zeros and would hide a
    // missing clear.
    std::memset(arena, 0xAA, 1024);
    ldr::set_heap(arena + 3, arena + 1000);
    EXPECT_EQ(ldr::heap_break(), arena + 16) << "the base is aligned up to 16";
    EXPECT_EQ(ldr::sbrk(0), arena + 16);
    auto *p = static_cast<unsigned char *>(ldr::sbrk(100));
    ASSERT_EQ(p, reinterpret_cast<unsigned char *>(arena + 16));
    EXPECT_EQ(std::count(p, p + 100, 0), 100) << "new memory is zero-filled";
    EXPECT_EQ(ldr::heap_break(), arena + 116);
    ldr::errnum = 0;
    // The break is at 116 and the limit at 1000, so 884 bytes are left. A refused request must not
    // move the break, or the exact fit below would fail.
    EXPECT_EQ(ldr::sbrk(885), reinterpret_cast<void *>(-1)) << "one byte past the top";
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOMEM);
    EXPECT_EQ(ldr::heap_break(), arena + 116);
    EXPECT_EQ(ldr::sbrk(884), arena + 116) << "exactly up to the top";
    EXPECT_EQ(ldr::sbrk(1), reinterpret_cast<void *>(-1));
}

TEST_F(heap, calloc_zeroes_reused_memory) {
    void *p = ldr::malloc(64);
    std::memset(p, 0xAA, 64);
    ldr::free(p);
    auto *q = static_cast<unsigned char *>(ldr::calloc(8, 8));
    ASSERT_EQ(q, p) << "first fit hands the same block back";
    EXPECT_EQ(std::count(q, q + 64, 0), 64);
    // With a 64-bit size the product wraps to 2^64 - 4, and 17 bytes of overhead would wrap that
    // to 13, so the overflow has to be caught before multiplying.
    EXPECT_EQ(ldr::calloc(SIZE_MAX / 2, 4), nullptr) << "count times size overflows";
}

TEST_F(heap, realloc_keeps_contents_and_counts_each_block_once) {
    char *p = ldr::strdup("kernel");
    auto *q = static_cast<char *>(ldr::realloc(p, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "kernel");
    EXPECT_EQ(console_output([&] { ldr::free(p, "r.cpp", 5); }),
              free_message("duplicate free", p, "r.cpp", 5))
        << "the old block was freed";
    auto *r = static_cast<char *>(ldr::realloc(q, 3));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r, "ker", 3), 0) << "as much as fits";
    void *s = ldr::realloc(nullptr, 8);
    EXPECT_NE(s, nullptr) << "a null address just allocates";
    // The blocks still live are r and s. The peak is also 2, since old and new block exist
    // together while the contents move. The 25 characters compared end with the first digit of the
    // reserved bytes.
    EXPECT_EQ(stats().substr(0, 25), "Active Allocations: 2/2\n4");
}

TEST_F(heap, failed_realloc_keeps_the_block_and_reallocf_frees_it) {
    // A single page, so that growing to 10000 bytes must fail.
    ldr::set_heap(arena, arena + 4096);
    void *p = ldr::malloc(100);
    EXPECT_EQ(ldr::realloc(p, 10000), nullptr);
    EXPECT_EQ(console_output([&] { ldr::free(p); }), "") << "still a live block";
    void *q = ldr::malloc(100);
    // Unlike realloc above, this gives the old block back on failure, so the free that follows is
    // a duplicate.
    EXPECT_EQ(ldr::reallocf(q, 10000), nullptr);
    EXPECT_EQ(console_output([&] { ldr::free(q, "f.cpp", 6); }),
              free_message("duplicate free", q, "f.cpp", 6));
}

} // namespace
