// The machine as a whole: command line, the earlier stage's arguments, processor, monitor.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>

#include "sim/memory.h"
#include "sim/services.h"
#include "sim/sim.h"
#include "tests/unit/sim_bios_calls.h"

namespace {

// Each option lands in its own field of the block. Without --bootinfo the address is 0, which
// tells the loader that there is no such structure.
TEST(SimMachine, ArgumentBlock) {
    ASSERT_EQ(sim::start({"--howto", "0x1002", "--bootdev", "0xA0200000", "--kind", "1"}), 0);
    ldr::handover_args *a = sim::handover_block();
    // The block has to lie in simulated memory, since the loader reaches it by physical address.
    ASSERT_NE(ldr::phys_of(a), ldr::NO_PHYS_ADDRESS);
    EXPECT_EQ(a->boot_flags, 0x1002u);
    EXPECT_EQ(a->boot_device, 0xA0200000u);
    EXPECT_EQ(a->kind_flags, 1u);
    EXPECT_EQ(a->bootinfo_address, 0u);

    ASSERT_EQ(sim::start({"--bootinfo", "0x81"}), 0);
    // Fetched again because the second start sets up a new machine; the pointer from the first is
    // not relied on.
    a = sim::handover_block();
    ASSERT_NE(a->bootinfo_address, 0u);
    // The structure is read by byte offset, as the earlier stage lays it out in memory: version at
    // 0, size at 48, boot drive at 53.
    auto *bi = static_cast<std::uint8_t *>(ldr::ptr_of_phys(a->bootinfo_address));
    EXPECT_EQ(bi[0], 1) << "version";
    EXPECT_EQ(bi[48], 136) << "size";
    EXPECT_EQ(bi[53], 0x81) << "boot drive";
}

TEST(SimMachine, CommandLineErrors) {
    // The first list spells out its type so that the others can be bare braces. 0x100000000 is one
    // more than 32 bits hold, and --no-e820 is a switch that takes no value. The valid start after
    // the loop shows that "--name=value" is accepted where an option does take one.
    for (auto options : {std::initializer_list<const char *>{"--memory", "1M"},
                         {"--memory", "4G"},
                         {"--memory", "12x"},
                         {"--howto"},
                         {"--howto", "0x100000000"},
                         {"--no-e820=1"},
                         {"--disk-typo", "x"},
                         {"--input", "/nonexistent"},
                         {"--video-out", "/nonexistent/dir/file"}})
        EXPECT_EQ(sim::start(options), sim::EXIT_USAGE) << *options.begin();
    EXPECT_EQ(sim::start({"--memory=64M", "--idle-limit=10"}), 0);
}

TEST(SimMachine, MemoryDoors) {
    ASSERT_EQ(sim::start({"--memory", "64M"}), 0);
    EXPECT_EQ(ldr::phys_of(ldr::ptr_of_phys(0x123456)), 0x123456u);
    // 64 << 20 is the first address past a 64 MB machine, so it has no pointer. In the other
    // direction, a variable of the host has no physical address.
    EXPECT_EQ(ldr::ptr_of_phys(64 << 20), nullptr);
    int host = 0;
    EXPECT_EQ(ldr::phys_of(&host), ldr::NO_PHYS_ADDRESS);
    std::uint32_t low = ldr::phys_of(ldr::low_memory_area());
    std::uint32_t end = ldr::phys_of(ldr::image_end());
    EXPECT_GE(low, LOADER_BASE);
    EXPECT_LE(low + ldr::low_memory_size(), end) << "the low memory area lies in the image";
    // 0x9FC00 is 639 KB, where usable base memory ends in the default map.
    EXPECT_LT(end, 0x9FC00u) << "room for the heap up to the top of base memory";
}

// mincore stores one byte for each page asked about, and the test asks about one page at a time.
unsigned char resident_scratch;

TEST(SimMachine, GuardPagesLieOnBothSidesOfMemory) {
    ASSERT_EQ(sim::start({"--memory", "64M"}), 0);
    const auto page = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
    auto *first = static_cast<std::uint8_t *>(ldr::ptr_of_phys(0));
    // The end of the run of memory from address 0, wherever the map ends it.
    std::uint32_t end = 0;
    // Checks the last byte of each page against the host address it would have if memory were
    // contiguous. A null pointer or a jump in the mapping ends the loop, leaving in end the offset
    // of the first page that is not memory.
    while (ldr::ptr_of_phys(end + page - 1) == first + end + page - 1)
        end += page;
    // One page just below address 0 and one just above the end found.
    for (std::uint8_t *guard : {first - page, first + end}) {
        // Mapped (mincore answers for it), so that nothing else of the host can lie there...
        EXPECT_EQ(mincore(guard, page, &resident_scratch), 0);
        // ...and no access: a loader pointer that runs off memory faults.
        EXPECT_DEATH((void)*reinterpret_cast<volatile std::uint8_t *>(guard), "");
    }
}

TEST(SimMachine, ARunEndsInTheHookWhenThereIsOne) {
    ASSERT_EQ(sim::start({}), 0);
    // Static, so that the lambda can use both without capturing them; a lambda with captures would
    // not convert to a plain function pointer.
    static int ended_with;
    static std::jmp_buf back;
    sim::on_run_end([](int status) {
        ended_with = status;
        std::longjmp(back, 1);
    });
    // setjmp returns 0 the first time, and the run is ended. The hook then jumps back here with 1,
    // which skips the call and goes on below.
    if (setjmp(back) == 0)
        ldr::monitor_exit(7);
    // The hook must go before this function returns. A later run that ended would otherwise jump
    // into a stack frame that no longer exists.
    sim::on_run_end(nullptr);
    EXPECT_EQ(ended_with, 7);
}

TEST(SimMachine, Processor) {
    std::uint32_t out[4];
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_TRUE(ldr::cpu_id_flag_toggles());
    // Leaf 0x80000000 returns the highest extended leaf in EAX. It has to reach 0x80000001 before
    // the feature bits read from that leaf mean anything.
    ldr::cpuid(0x80000000, out);
    EXPECT_GE(out[0], 0x80000001u);
    ldr::cpuid(0x80000001, out);
    // out holds EAX, EBX, ECX and EDX in that order, so this is bit 29 of EDX.
    EXPECT_TRUE(out[3] & 1u << 29) << "long mode";
    ASSERT_EQ(sim::start({"--no-long-mode"}), 0);
    ldr::cpuid(0x80000001, out);
    EXPECT_FALSE(out[3] & 1u << 29);
}

// The two services end differently: monitor_exit hands its own status to the process, while
// monitor_exec has the handoff decoded and the outcome becomes the status.
TEST(SimMachine, MonitorServicesEndTheRun) {
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_EXIT(ldr::monitor_exit(1), testing::ExitedWithCode(1), "");
    // Six words are no handoff a kernel could use: the decoder says so in the exit status.
    const std::uint32_t words[] = {0x80000000, 0xA0000000, 0, 0, 0, 0x9000};
    EXPECT_EXIT(ldr::monitor_exec(0x200000, words, 6),
                testing::ExitedWithCode(sim::EXIT_MALFORMED_HANDOFF), "");
}

// An entry point gets the registers and the words pushed for it; a new machine has none.
TEST(SimMachine, FarCallsReachRegisteredEntryPoints) {
    ASSERT_EQ(sim::start({}), 0);
    // The entry point packs what it was given into its results, so the checks below can see it: ES
    // and DS in EAX, the number of words in EBX, and the first and last word in ECX, here 0x0001
    // and 0xF000. It sets carry on both calls.
    sim::register_far_entry(0xF0001234,
                            [](ldr::bios_call_regs &r, const ldr::bios_stack_args &stack) {
                                r.eax = r.es << 16 | r.ds;
                                r.ebx = static_cast<std::uint32_t>(stack.count);
                                r.ecx = stack.words[0] << 16 | stack.words[stack.count - 1];
                                sim::set_carry(r, true);
                            });
    // Both forms reach the same entry point and return the same registers. Only the one with flags
    // passes the carry back; the plain one leaves eflags as the caller set them.
    for (std::uint32_t control : {ldr::BIOS_CALL_FAR, ldr::BIOS_CALL_FAR_FLAGS}) {
        ldr::bios_call_regs regs{};
        regs.control = control;
        regs.target = 0xF0001234;
        regs.es = 0x1000;
        regs.ds = 0x2000;
        regs.eflags = ldr::BIOS_CALL_EFLAGS;
        ldr::firmware_call(regs, {{0x0001, 0x5000, 0x0A00, 0xF000}, 4});
        EXPECT_EQ(regs.eax, 0x10002000u);
        EXPECT_EQ(regs.ebx, 4u);
        EXPECT_EQ(regs.ecx, 0x0001F000u);
        EXPECT_EQ(sim_test::carry(regs), control == ldr::BIOS_CALL_FAR_FLAGS);
    }
    // Starting again drops the registration, so the address that worked above is now a fatal
    // mistake.
    ASSERT_EQ(sim::start({}), 0);
    ldr::bios_call_regs regs{};
    regs.control = ldr::BIOS_CALL_FAR;
    regs.target = 0xF0001234;
    EXPECT_EXIT(ldr::firmware_call(regs), testing::ExitedWithCode(sim::EXIT_FIRMWARE_MISUSE),
                "no firmware entry point");
}

TEST(SimMachine, FirmwareMisuse) {
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_EXIT(sim_test::bios_int(0x1A, {}, 0x12345),
                testing::ExitedWithCode(sim::EXIT_FIRMWARE_MISUSE), "control word");
    ldr::bios_call_regs far{};
    far.control = ldr::BIOS_CALL_FAR;
    far.target = 0xF000E000;
    EXPECT_EXIT(ldr::firmware_call(far), testing::ExitedWithCode(sim::EXIT_FIRMWARE_MISUSE),
                "far call");
    // One word more than the block can carry. The target is unregistered here too, yet the message
    // expected is the one about the stack words.
    EXPECT_EXIT(ldr::firmware_call(far, {{}, ldr::BIOS_STACK_WORDS + 1}),
                testing::ExitedWithCode(sim::EXIT_FIRMWARE_MISUSE), "stack words");
    // Unlike the misuses above, asking for a missing service is something a loader may do to
    // probe, so it returns with carry set and the run goes on.
    auto r = sim_test::bios_int(0x13, {.eax = 0x4100});
    EXPECT_TRUE(sim_test::carry(r)) << "a service the machine lacks fails as a BIOS fails";
}

} // namespace
