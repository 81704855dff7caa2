// The scripted keyboard: its format, its pace, and the end of a run that waits for keys forever.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/key_stream.h"
#include "sim/sim.h"
#include "tests/unit/sim_bios_calls.h"

namespace {

using sim_test::bios_int;

// A key is the word the BIOS would return, scan code in the high byte and character in the low
// one: 'a' is 0x1E61. A code given without a scan code gets one, so 0x15 becomes 0x1615. The blank
// after "@wait 2.5" is ignored, but the one after "@type a" is a key of its own, 0x3920.
TEST(SimKeyboard, ScriptFormat) {
    struct {
        const char *script;
        std::vector<sim::key_event> events;
        const char *why;
    } cases[] = {
        {"ab\n", {{false, 0x1E61, 0}, {false, 0x3062, 0}, {false, 0x1C0D, 0}}, "keys and Enter"},
        {"A", {{false, 0x1E41, 0}}, "no line end, no Enter"},
        {"x\r\n", {{false, 0x2D78, 0}, {false, 0x1C0D, 0}}, "a CR before the line end is dropped"},
        {"\n", {{false, 0x1C0D, 0}}, "an empty line is Enter alone"},
        {"@wait 2.5 \n", {{true, 0, 2500000}}, "a wait types nothing"},
        {"@key 0x15\n", {{false, 0x1615, 0}}, "Ctrl-U by its code"},
        {"@key 0x4800\n", {{false, 0x4800, 0}}, "a key with a scan code only"},
        {"@@x\n", {{false, 0x0340, 0}, {false, 0x2D78, 0}, {false, 0x1C0D, 0}}, "a line with @"},
        {"@key up\n@key f10\n", {{false, 0x4800, 0}, {false, 0x4400, 0}}, "keys by name"},
        {"@type a \n", {{false, 0x1E61, 0}, {false, 0x3920, 0}}, "typed as it stands, no Enter"},
    };
    for (const auto &c : cases) {
        std::vector<sim::key_event> got;
        std::string error;
        ASSERT_TRUE(sim::parse_key_script(c.script, got, error)) << c.why << ": " << error;
        // An assertion and not an expectation, because the loop below indexes the expected events
        // by the size of what was parsed.
        ASSERT_EQ(got.size(), c.events.size()) << c.why;
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].is_wait, c.events[i].is_wait) << c.why;
            EXPECT_EQ(got[i].key, c.events[i].key) << c.why << " #" << i;
            EXPECT_EQ(got[i].wait_microseconds, c.events[i].wait_microseconds) << c.why;
        }
    }
    // 0x10000 is one more than a 16-bit key can hold. The last script has a good first line, and
    // one bad line still refuses the whole. Each message must say "line", so that a person can
    // find the place.
    for (const char *bad : {"@wiat 3\n", "@wait\n", "@wait -1\n", "@wait 1x\n", "@key 0x10000\n",
                            "@key\n", "@key upp\n", "ok\n@\n"}) {
        std::vector<sim::key_event> got;
        std::string error;
        EXPECT_FALSE(sim::parse_key_script(bad, got, error)) << bad;
        EXPECT_NE(error.find("line"), std::string::npos) << bad;
    }
}

// Zero flag clear when a key waits.
bool key_waiting() {
    // Function 0x01 only looks: the key stays for read_key to take. Each look that finds nothing
    // also counts as an idle poll, so calling this moves the script along.
    auto r = bios_int(0x16, {.eax = 0x0100});
    return !(r.eflags & ldr::EFLAGS_ZERO);
}

// Function 0x00 waits for a key and removes it. Only AX matters here, so the flags are not asked
// for. With an idle limit set, a wait that finds the script used up ends the process instead of
// returning.
std::uint16_t read_key() {
    return static_cast<std::uint16_t>(bios_int(0x16, {.eax = 0x0000}, ldr::BIOS_CALL_INT).eax);
}

TEST(SimKeyboard, KeysComeWhenTheLoaderLooksForThem) {
    ASSERT_EQ(sim::start({}), 0);
    // There is no line end in the script, so no Enter follows the two keys.
    sim::type_keys("hi");
    // Keys already "typed" when the loader starts would be thrown away by a console that
    // drains the keyboard once; a scripted key is typed when the loader keeps finding the
    // keyboard idle, as a prompt does.
    EXPECT_FALSE(key_waiting());
    // The key appears at the third look, after two that found the keyboard idle. Once 'h' is
    // taken, the pace starts again: the next look finds nothing, and the read has to wait for 'i'.
    EXPECT_FALSE(key_waiting());
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(bios_int(0x16, {.eax = 0x0100}).eax & 0xFFFF, 0x2368u) << "status leaves the key";
    EXPECT_EQ(read_key(), 0x2368);
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(read_key(), 0x1769) << "a read waits for the key";
}

TEST(SimKeyboard, WaitHoldsTheKeyboardIdleOnTheVirtualClock) {
    ASSERT_EQ(sim::start({}), 0);
    sim::type_keys("@wait 3\nk");
    std::uint64_t before = sim::clock_now();
    int polls = 0;
    while (!key_waiting())
        polls++;
    // The clock is virtual and moves 10 ms with each idle poll, so 300 polls make up the 3 s. The
    // upper bound leaves room for the two idle polls that may come before a key.
    EXPECT_GE(sim::clock_now() - before, 3000000u);
    EXPECT_LE(sim::clock_now() - before, 3000000u + 2 * sim::IDLE_POLL_MICROSECONDS);
    EXPECT_EQ(polls, 300) << "10 ms a poll";
    EXPECT_EQ(read_key() & 0xFF, 'k');
}

TEST(SimKeyboard, AWaitCountsFromTheKeyBeforeIt) {
    ASSERT_EQ(sim::start({}), 0);
    sim::type_keys("@key 0x61\n@wait 2\nb");
    EXPECT_EQ(read_key() & 0xFF, 'a');
    // CX:DX is 0x1E8480, which is 2,000,000 microseconds, the whole of the scripted wait.
    bios_int(0x15, {.eax = 0x8600, .ecx = 0x1E, .edx = 0x8480}); // 2 s in the loader's own wait
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(read_key() & 0xFF, 'b');
}

TEST(SimKeyboard, IdleKeyboardEndsTheRun) {
    ASSERT_EQ(sim::start({"--idle-limit", "5"}), 0);
    sim::type_keys("x");
    EXPECT_EQ(read_key() & 0xFF, 'x');
    // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test
    // program, and the machine here stays as it was.
    EXPECT_EXIT(read_key(), testing::ExitedWithCode(sim::EXIT_IDLE), "idle for 5 s");
}

TEST(SimKeyboard, EndlessEnterAnswersEveryWaitOnceTheScriptIsUsedUp) {
    ASSERT_EQ(sim::start({"--idle-limit", "5", "--endless-enter"}), 0);
    sim::type_keys("x");
    EXPECT_EQ(read_key() & 0xFF, 'x');
    // No read may end the run although the idle limit is set, for each one is answered with a new
    // Enter. The look after the loop still finds nothing: the endless keys are paced like scripted
    // ones.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(read_key(), 0x1C0D) << "Enter, never the end of the run";
    EXPECT_FALSE(key_waiting()) << "typed at the pace of a person still";
}

// Runs the hosted loader's machine with `keys` on standard input and no --input, and reads
// keys until the run ends.
void run_with_piped_keys(const char *keys) {
    std::FILE *file = std::tmpfile();
    std::fputs(keys, file);
    // Rewinding also flushes what fputs buffered. The duplicated descriptor shares the file's
    // offset, so standard input then starts at the first key. This replaces the standard input of
    // the whole process, which is why the caller runs it inside EXPECT_EXIT.
    std::rewind(file);
    dup2(fileno(file), STDIN_FILENO);
    char program[] = "loader", option[] = "--idle-limit", seconds[] = "5";
    char *argv[] = {program, option, seconds, nullptr};
    // A result of -1 means that the machine is ready to run. With any other the function returns,
    // and EXPECT_EXIT then fails because the statement did not exit.
    if (sim::start_from_command_line(3, argv) != -1)
        return;
    // Left only by the process exit inside read_key, once the keys and the idle limit are used up.
    for (;;)
        read_key();
}

// Keys piped in without --input are a script too; when they run out the message says so in
// a person's words, not as if a script file had been given.
TEST(SimKeyboard, PipedKeysThatRunOutSaySo) {
    EXPECT_EXIT(run_with_piped_keys("x"), testing::ExitedWithCode(sim::EXIT_IDLE),
                "standard input ended");
}

// The scripted wait of 20 s is longer than the limit of 5 s, so 'y' can arrive only if the limit
// does not count while the script still has events.
TEST(SimKeyboard, IdleLimitWaitsForTheScriptToEnd) {
    ASSERT_EQ(sim::start({"--idle-limit", "5"}), 0);
    sim::type_keys("@wait 20\ny");
    EXPECT_EQ(read_key() & 0xFF, 'y');
}

TEST(SimKeyboard, ScriptsComeFromFilesOrPipesOfBoundedSize) {
    std::string big = testing::TempDir() + std::to_string(::getpid()) + "-big.keys";
    // One byte over the limit of 1 << 20. The unnamed stream is closed at the end of the
    // statement, so the data is in the file before sim::start reads it. The process id in the name
    // keeps test programs running side by side apart.
    std::ofstream(big) << std::string((1 << 20) + 1, 'k');
    std::string dir = testing::TempDir();
    struct {
        const char *path;
        const char *message;
    } cases[] = {
        {"/dev/zero", "--input: '/dev/zero' is not a regular file or a pipe"},
        {dir.c_str(), "is not a regular file or a pipe"},
        {big.c_str(), "is larger than the 1048576 bytes allowed"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim::start({"--input", c.path}), sim::EXIT_USAGE) << c.path;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos)
            << c.path;
    }
    // Opening the file again empties it, so it now holds exactly 1048576 bytes, the largest size
    // accepted.
    std::ofstream(big) << std::string(1 << 20, 'k');
    EXPECT_EQ(sim::start({"--input", big.c_str()}), 0) << "a script of just the limit";
    ::unlink(big.c_str());
}

TEST(SimKeyboard, APipeIsReadAsItIsTyped) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The path names the pipe's read end through this process's own descriptor. sim::start opens
    // it for itself, so the test can close its copy afterwards.
    std::string path = "/dev/fd/" + std::to_string(ends[0]);
    ASSERT_EQ(sim::start({"--input", path.c_str(), "--idle-limit", "5"}), 0);
    ::close(ends[0]);
    ASSERT_EQ(::write(ends[1], "ab", 2), 2);
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(key_waiting()) << "a line still being typed";
    // The line end releases "ab" and its Enter. The 'c' begins a new line, which is held back
    // until the write end is closed and the reader sees the end of the pipe; as it has no line
    // end, no Enter follows it.
    ASSERT_EQ(::write(ends[1], "\nc", 2), 2);
    EXPECT_EQ(read_key() & 0xFF, 'a') << "keys of a line come while the pipe stays open";
    EXPECT_EQ(read_key() & 0xFF, 'b');
    EXPECT_EQ(read_key(), 0x1C0D);
    ::close(ends[1]);
    EXPECT_EQ(read_key() & 0xFF, 'c') << "at the pipe's end its last line needs no line end";
    EXPECT_EXIT(read_key(), testing::ExitedWithCode(sim::EXIT_IDLE), "idle for 5 s");
}

} // namespace
