// The memory-size probe, the heap placement, the memory-map collector and kernel memory below
// the ceiling, against crafted BIOS address maps of the simulated PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "lib/libstand/stand.h"
#include "sim/sim.h"
#include "sys/boot/common/platform_ops.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/biossmap.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/startup_state.h"

namespace {

constexpr std::uint32_t KB = 1024;
constexpr std::uint32_t MB = 1024 * 1024;

// The region that starts at 1 MB gives the extended size, and the ceiling is 1 MB plus that size.
// A region directly above is not joined on: with 0xF00000 bytes at 1 MB and 0x400000 at 0x1000000,
// extended memory stays 0xF00000 and the second region becomes the high heap.
TEST(MemoryProbe, SizesAndHighHeapFollowTheMap) {
    struct {
        const char *why;
        // Entries are base:length:type, parted by commas; type 1 is usable memory. A fourth
        // number, where a test gives one, holds the entry's attributes.
        const char *map;
        // Both heap values are 0 when no high heap is expected. The last 3 MB of the first case
        // begin at 0x4000000 - 0x300000 = 0x3D00000.
        std::uint32_t base, extended, heap_base, heap_size;
    } cases[] = {
        {"memory from 1 MB is extended memory, not a high heap; the heap is its last 3 MB",
         "0:0x9FC00:1,0x100000:0x3F00000:1", 0x9FC00, 0x3F00000, 0x4000000 - 3 * MB, 3 * MB},
        {"a region above 1 MB of 3 MB or more is the high heap",
         "0:0x9FC00:1,0x100000:0xF00000:1,0x1000000:0x400000:2,0x1400000:0x800000:1", 0x9FC00,
         0xF00000, 0x1400000, 0x800000},
        {"of two regions of one size the first wins",
         "0:0x9FC00:1,0x100000:0xF00000:1,0x1000000:0x400000:1,0x1800000:0x400000:1", 0x9FC00,
         0xF00000, 0x1000000, 0x400000},
        {"the larger region wins",
         "0:0x9FC00:1,0x100000:0xF00000:1,0x1000000:0x400000:1,"
         "0x1800000:0x500000:1",
         0x9FC00, 0xF00000, 0x1800000, 0x500000},
        {"a region smaller than 3 MB gives way to the last 3 MB",
         "0:0x9FC00:1,0x100000:0xF00000:1,0x1000000:0x100000:1", 0x9FC00, 0xF00000,
         0x1000000 - 3 * MB, 3 * MB},
        {"only usable memory counts", "0:0x9FC00:1,0x100000:0x3F00000:1,0x4000000:0x800000:3",
         0x9FC00, 0x3F00000, 0x4000000 - 3 * MB, 3 * MB},
        {"less than 3 MB of extended memory: no high heap", "0:0x9FC00:1,0x100000:0x200000:1",
         0x9FC00, 0x200000, 0, 0},
        {"a region at 0 running past 640 KB stops there: video memory and the BIOS follow",
         "0:0x100000:1,0x100000:0x200000:1", 0xA0000, 0x200000, 0, 0},
        {"however far it claims to run", "0:0xFFFFFFFFFFFFFFFF:1", 0xA0000, 0, 0, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(sim::start({"--e820", c.map}), 0) << c.why;
        ldr::probe_memory_size();
        EXPECT_EQ(ldr::bios_memory.base, c.base) << c.why;
        EXPECT_EQ(ldr::bios_memory.extended, c.extended) << c.why;
        EXPECT_EQ(ldr::bios_memory.high_heap_base, c.heap_base) << c.why;
        EXPECT_EQ(ldr::bios_memory.high_heap_size, c.heap_size) << c.why;
        EXPECT_EQ(ldr::bios_memory.ceiling, MB + c.extended) << c.why;
        // Until place_heap runs the two ceilings are equal, even where the high heap lies inside
        // extended memory.
        EXPECT_EQ(ldr::bios_memory.copyin_ceiling, MB + c.extended) << c.why;
    }
}

// The region ends at 0xC0000000 + 0x80000000 = 0x140000000, which 32-bit addresses cannot reach.
// Only the part below 0x100000000 counts, so the heap is 0x40000000 bytes and not the 0x80000000
// the map states.
TEST(MemoryProbe, ARegionReachingPastFourGigabytesIsCutThere) {
    ASSERT_EQ(sim::start({"--e820", "0:0x9FC00:1,0x100000:0xF00000:1,0xC0000000:0x80000000:1"}), 0);
    ldr::probe_memory_size();
    EXPECT_EQ(ldr::bios_memory.high_heap_base, 0xC0000000);
    EXPECT_EQ(ldr::bios_memory.high_heap_size, 0x40000000);
}

// 0x70000 is 448 KB, too little for the probe to take as base memory, whereas the 639 KB (0x9FC00)
// of other maps is accepted. The expected 600 KB matches no entry, so it can only come from the
// interrupt.
TEST(MemoryProbe, AShortRegionAtZeroLeavesBaseMemoryToInterrupt12) {
    ASSERT_EQ(sim::start({"--e820", "0:0x70000:1,0x100000:0xF00000:1"}), 0);
    // Interrupt 0x12 reports the word of the BIOS data area.
    auto *bda_base_kb = static_cast<std::uint8_t *>(ldr::ptr_of_phys(0x413));
    // The word is little-endian: 600 is 0x258, so 0x58 goes first and 0x02 second. It must be in
    // place before the probe, which reads it.
    bda_base_kb[0] = 600 & 0xFF;
    bda_base_kb[1] = 600 >> 8;
    ldr::probe_memory_size();
    EXPECT_EQ(ldr::bios_memory.base, 600 * KB);
}

TEST(MemoryProbe, WithoutTheMapFunctionE801GivesExtendedMemory) {
    ASSERT_EQ(sim::start({"--no-e820", "--memory", "64M"}), 0);
    ldr::probe_memory_size();
    std::uint32_t extended = 64 * MB - MB - 128 * KB; // the BIOS keeps 128 KB at the top
    EXPECT_EQ(ldr::bios_memory.base, 639 * KB);
    EXPECT_EQ(ldr::bios_memory.extended, extended);
    EXPECT_EQ(ldr::bios_memory.high_heap_base, MB + extended - 3 * MB);
    EXPECT_EQ(ldr::bios_memory.high_heap_size, 3 * MB);
}

// This heap is the end of extended memory, where kernel copies could also land, so place_heap
// moves the copy-in ceiling down to the heap's bottom, 0x3D00000. The memory ceiling stays at
// 0x4000000.
TEST(HeapPlacement, TheHighHeapLowersTheCopyInCeiling) {
    ASSERT_EQ(sim::start({"--e820", "0:0x9FC00:1,0x100000:0x3F00000:1"}), 0);
    ldr::probe_memory_size();
    ldr::place_heap();
    EXPECT_EQ(ldr::phys_of(ldr::startup.heap_bottom), 0x4000000 - 3 * MB);
    EXPECT_EQ(ldr::phys_of(ldr::startup.heap_top) - 1, 0x4000000 - 1);
    EXPECT_EQ(ldr::bios_memory.copyin_ceiling, 0x4000000 - 3 * MB);
    EXPECT_EQ(ldr::bios_memory.ceiling, 0x4000000);
    // Only the megabyte is compared, 0x3D for both, because the allocator may place its own data
    // ahead of the block.
    EXPECT_EQ(ldr::phys_of(ldr::malloc(100)) >> 20, (0x4000000 - 3 * MB) >> 20);
}

// Extended memory ends at 0x1000000 and the heap begins at 0x1400000. The two do not overlap, so
// no copy-in space has to be given up.
TEST(HeapPlacement, AHighHeapAboveTheCeilingLeavesIt) {
    ASSERT_EQ(sim::start({"--e820", "0:0x9FC00:1,0x100000:0xF00000:1,0x1000000:0x400000:2,"
                                    "0x1400000:0x800000:1"}),
              0);
    ldr::probe_memory_size();
    ldr::place_heap();
    EXPECT_EQ(ldr::phys_of(ldr::startup.heap_bottom), 0x1400000u);
    EXPECT_EQ(ldr::bios_memory.copyin_ceiling, 0x1000000u);
}

// 2 MB of extended memory cannot hold a 3 MB heap, so the heap runs from image_end() to the end of
// base memory at 0x9FC00. Copies in may then use extended memory up to its end at 0x300000.
TEST(HeapPlacement, WithoutAHighHeapTheHeapIsBaseMemoryPastTheImage) {
    ASSERT_EQ(sim::start({"--e820", "0:0x9FC00:1,0x100000:0x200000:1"}), 0);
    ldr::probe_memory_size();
    ldr::place_heap();
    EXPECT_EQ(ldr::startup.heap_bottom, ldr::image_end());
    EXPECT_EQ(ldr::phys_of(ldr::startup.heap_top) - 1, 0x9FC00u - 1);
    EXPECT_EQ(ldr::bios_memory.copyin_ceiling, MB + 0x200000);
    void *p = ldr::malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_LT(ldr::phys_of(p), 0x9FC00u);
}

TEST(HeapPlacement, AHugeRegionAtZeroLeavesTheHeapBelowVideoMemory) {
    ASSERT_EQ(sim::start({"--e820", "0:0xFFFFFFFFFFFFFFFF:1"}), 0);
    ldr::probe_memory_size();
    ldr::place_heap();
    EXPECT_EQ(ldr::phys_of(ldr::startup.heap_top), 0xA0000u);
}

// The collector runs on a heap, as at start-up.
void collect(std::initializer_list<const char *> options) {
    // The ASSERT macros return from the function they stand in, so a failed start leaves collect
    // early but does not end the calling test.
    ASSERT_EQ(sim::start(options), 0);
    ldr::probe_memory_size();
    ldr::place_heap();
    ldr::collect_memory_map();
}

TEST(MemoryMap, EntriesAreKeptInBiosOrder) {
    collect({"--e820", "0:0x9FC00:1:1,0x9FC00:0x400:2:3,0x100000:0x3F00000:1:5"});
    ASSERT_EQ(ldr::bios_smap.count, 3);
    ASSERT_NE(ldr::bios_smap.entries, nullptr);
    // Each entry takes 20 bytes: a 64-bit base, a 64-bit length at offset 8 and a 32-bit type at
    // offset 16, all little-endian. The base 0x9FC00 is thus stored as 00 FC 09, and byte 9 is the
    // second byte of the length.
    const std::uint8_t *second = ldr::bios_smap.entries + 20;
    EXPECT_EQ(second[0], 0x00);
    EXPECT_EQ(second[1], 0xFC);
    EXPECT_EQ(second[2], 0x09);
    EXPECT_EQ(second[9], 0x04); // length 0x400
    EXPECT_EQ(second[16], 2);
    ASSERT_NE(ldr::bios_smap.attributes, nullptr);
    EXPECT_EQ(ldr::bios_smap.attributes[0], 1u);
    EXPECT_EQ(ldr::bios_smap.attributes[1], 3u);
    // 5 is binary 101; masking with 3 drops bit 2 and leaves 1.
    EXPECT_EQ(ldr::bios_smap.attributes[2], 1u) << "only bits 0 and 1 are kept";
}

// One entry without attributes is enough to leave the pointer null for the whole map. The entries
// themselves are kept either way.
TEST(MemoryMap, AttributesOnlyWhenEveryEntryHadOne) {
    struct {
        const char *why;
        std::initializer_list<const char *> options;
    } cases[] = {
        {"one entry in the 20-byte form", {"--e820", "0:0x9FC00:1:1,0x100000:0x3F00000:1"}},
        {"every entry in the 20-byte form", {"--e820-20"}},
    };
    for (const auto &c : cases) {
        collect(c.options);
        EXPECT_GT(ldr::bios_smap.count, 0) << c.why;
        EXPECT_NE(ldr::bios_smap.entries, nullptr) << c.why;
        EXPECT_EQ(ldr::bios_smap.attributes, nullptr) << c.why;
    }
}

TEST(MemoryMap, ABiosWithoutTheMapLeavesItEmpty) {
    collect({"--no-e820"});
    EXPECT_EQ(ldr::bios_smap.count, 0);
    EXPECT_EQ(ldr::bios_smap.entries, nullptr);
    char name[] = "smap";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(ldr::command_smap.handler(1, argv), ldr::COMMAND_ERROR);
}

} // namespace

namespace {

// Kernel memory through the platform operations, below the ceiling of a 64 MB machine, whose
// top 3 MB are the heap.
void start_kernel_memory() {
    ASSERT_EQ(sim::start({"--e820", "0:0x9FC00:1,0x100000:0x3F00000:1"}), 0);
    ldr::probe_memory_size();
    ldr::place_heap();
}

// Copies in stop short of the copy-in ceiling, where the heap begins (nothing written into
// kernel memory may reach it), copies out short of the memory ceiling.
TEST(KernelMemory, CopiesStopShortOfTheCeiling) {
    start_kernel_memory();
    const std::uint32_t ceiling = 0x4000000;
    const std::uint32_t heap = ceiling - 3 * MB;
    ASSERT_EQ(ldr::bios_memory.copyin_ceiling, heap);
    // The text is 13 characters and the rest of the array is zero. All 16 bytes are copied, so the
    // terminator that the string comparison needs travels along.
    char bytes[16] = "kernel memory";
    char back[16] = {};
    struct {
        const char *why;
        std::uint32_t address;
        std::size_t length;
        // The end of a copy, address + length, must stay below the ceiling and not merely reach
        // it: heap - 17 + 16 is heap - 1 and passes, heap - 16 + 16 is heap and fails. For
        // 0xFFFFFFF8 the sum would wrap to 8 in 32 bits, which must not pass for a low address.
        bool in_allowed, out_allowed;
    } cases[] = {
        {"well below", 0x200000, 16, true, true},
        {"ending one byte before the heap", heap - 17, 16, true, true},
        {"ending at the heap", heap - 16, 16, false, true},
        {"ending one byte before the ceiling", ceiling - 17, 16, false, true},
        {"ending at the ceiling", ceiling - 16, 16, false, false},
        {"starting above it", ceiling + 0x1000, 16, false, false},
        {"wrapping past 4 GB", 0xFFFFFFF8, 16, false, false},
    };
    for (const auto &c : cases) {
        ldr::errnum = 0;
        ldr::ssize_t in = ldr::platform_ops.copyin(bytes, c.address, c.length);
        EXPECT_EQ(in, c.in_allowed ? 16 : -1) << c.why;
        EXPECT_EQ(ldr::errnum, c.in_allowed ? 0 : ldr::ERR_FBIG) << c.why;
        ldr::errnum = 0;
        ldr::ssize_t out = ldr::platform_ops.copyout(c.address, back, c.length);
        EXPECT_EQ(out, c.out_allowed ? 16 : -1) << c.why;
        EXPECT_EQ(ldr::errnum, c.out_allowed ? 0 : ldr::ERR_FBIG) << c.why;
        // Between the two ceilings a copy out succeeds although the copy in was refused, so back
        // then holds no text of this case to compare.
        if (c.in_allowed) {
            EXPECT_STREQ(back, "kernel memory") << c.why;
        }
    }
}

} // namespace
