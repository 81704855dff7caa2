// The kernel's boot flags from its arguments, the boot-flag variables and "console".
#include "sys/boot/i386/libi386/boot_flags.h"

#include <gtest/gtest.h>

#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"

namespace {

// The heap handed to set_heap before each case. It is static, so no environment entry made during
// a case can outlive the storage.
alignas(16) char arena[64 * 1024];

// One row: the inputs that are set up, then the exact flag word expected. Bits not listed must be
// clear, because the whole word is compared.
struct flags_case {
    const char *args;     // null: no arguments
    const char *console;  // null: unset
    const char *variable; // a boot-flag variable set to "NO", or null
    std::uint32_t flags;
    const char *why;
};

// Bits can be read off by comparing rows: "-s" gives 0x2 and "-v" adds 0x800, hence 0x802; with
// "-a" the s row grows from 0x2 to 0x3. boot_verbose yields the same 0x800 as "-v".
const flags_case cases[] = {
    {"-s -v", nullptr, nullptr, 0x802, "one group per word"},
    {"-sv", nullptr, nullptr, 0x802, "letters of one group"},
    {"--s", nullptr, nullptr, 0, "the second '-' ends the group; the s stands outside"},
    {"x-s", nullptr, nullptr, 0x2, "a group may start inside a word"},
    {"-s x -a", nullptr, nullptr, 0x3, "a blank ends a group"},
    {"-aCdDghmprsv", nullptr, nullptr, 0x2011B863, "every letter"},
    {nullptr, nullptr, "boot_verbose", 0x800, "a set variable counts whatever its value"},
    {nullptr, "vidconsole comconsole", nullptr, 0x20000000,
     "video first: both consoles, the serial one not primary"},
    {nullptr, "comconsole,vidconsole", nullptr, 0x20001000, "serial first: both, serial primary"},
    {nullptr, "nullconsole", nullptr, 0x10000, "the null console mutes"},
    {nullptr, " ,comconsole", nullptr, 0x1000, "empty pieces are skipped"},
    {"-h", "vidconsole", nullptr, 0x20000000, "a serial flag from the arguments with video first"},
};

TEST(BootFlags, FromArgumentsVariablesAndConsoles) {
    for (const flags_case &c : cases) {
        // Heap and environment start afresh for each row; otherwise a "console" or boot-flag
        // variable from an earlier row would still add its bits.
        ldr::set_heap(arena, arena + sizeof arena);
        ldr::environment = nullptr;
        if (c.console != nullptr) {
            ASSERT_EQ(ldr::setenv("console", c.console, 1), 0);
        }
        if (c.variable != nullptr) {
            ASSERT_EQ(ldr::setenv(c.variable, "NO", 1), 0);
        }
        EXPECT_EQ(ldr::boot_flags_from_args(c.args), c.flags) << c.why;
    }
}

} // namespace
