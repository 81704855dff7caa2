// The console layer and its drivers against the simulated PC: the video console's terminal
// emulation on the text page, console lists, the serial speed and the spinner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sim/sim.h"
#include "sim/uart.h"
#include "sim/video.h"
#include "sys/boot/common/keys.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/console_drivers.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/terminal_keys.h"

namespace {

// A machine with a heap, as start-up leaves it before the consoles are probed.
void start_machine(std::initializer_list<const char *> options = {}) {
    // A failed ASSERT in a void helper returns from the helper only, so the calling test would
    // still run on after this reports the failure.
    ASSERT_EQ(sim::start(options), 0);
    // The heap's upper end is read from bios_memory, so memory is probed before set_heap uses it.
    ldr::probe_memory_size();
    ldr::set_heap(ldr::image_end(), ldr::ptr_of_phys(ldr::bios_memory.base));
}

// Calls the driver's init directly and leaves the console layer unprobed: no active flags are
// needed, because these tests call the drivers' out themselves.
void start_video() {
    start_machine();
    ldr::vidconsole.init(1);
}

// Feeds the driver byte by byte, past the console layer, so a "\n" arrives as a bare line feed.
// The cast keeps bytes above 0x7F from becoming negative ints.
void video_write(const std::string &text) {
    for (char c : text)
        ldr::vidconsole.out(static_cast<unsigned char>(c));
}

// A cell of the text page holds the character in its low byte and the attribute above it: a
// grey-on-black 'x' is 0x0778, which gives 0x07 here.
int attribute_at(int column, int row) {
    return sim::video_cell(column, row) >> 8;
}

// Sequences count rows and columns from 1, the simulator from 0, so ESC [2;5H must end at column
// 4, row 1. A sequence the driver gives up on is shown and moves the cursor like text: ESC, '[',
// eight digits and the ninth argument's ';' fill 11 cells, hence column 11.
TEST(VideoConsole, EscapeSequencesMoveTheCursorOrAreShown) {
    struct {
        const char *why;
        std::string written;
        std::string row0;
        int column, row;
    } cases[] = {
        {"row 2, column 5 counted from 1", "\x1b[2;5H", "", 4, 1},
        {"no argument: home", "abc\x1b[H", "abc", 0, 0},
        {"a row 0 is kept at the top", "\x1b[0;5H", "", 4, 0},
        {"a place beyond the screen stays on it", "\x1b[40;99H", "", 79, 24},
        {"ESC and a stranger are shown", "\x1bx", "\x1bx", 2, 0},
        {"an unknown final shows the digits run together", "\x1b[12;3X", "\x1b[123X", 6, 0},
        {"a leading ';' does not count as an argument", "\x1b[;5H", "\x1b[5H", 4, 0},
        {"a ninth argument abandons the sequence", "\x1b[1;2;3;4;5;6;7;8;", "\x1b[12345678;", 11,
         0},
        {"J with an argument is not known", "\x1b[2J", "\x1b[2J", 4, 0},
        {"a tab is eight spaces", "ab\tc", "ab        c", 11, 0},
        {"a backspace moves left", "abc\b", "abc", 2, 0},
        {"a backspace stops at column 0", "\b", "", 0, 0},
        {"carriage return goes to column 0", "ab\rc", "cb", 1, 0},
        {"line feed keeps the column", "ab\nc", "ab", 3, 1},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh machine, so neither the cursor nor half a sequence carries over
        // from the case before.
        start_video();
        video_write(c.written);
        EXPECT_EQ(sim::video_row_text(0), c.row0) << c.why;
        EXPECT_EQ(sim::cursor_column(), c.column) << c.why;
        EXPECT_EQ(sim::cursor_row(), c.row) << c.why;
    }
}

// The low four bits of an attribute are the foreground, the high four the background. ANSI has red
// in bit 0 and blue in bit 2, the BIOS the reverse, so ANSI 1 becomes 4 and ANSI 3 (yellow)
// becomes 6. Bright adds 8: red 4 turns into 0x0C, and blink turns background 0 into 8, giving
// 0x87.
TEST(VideoConsole, ColoursFollowTheAnsiMap) {
    struct {
        const char *why;
        std::string written;
        int attribute;
    } cases[] = {
        {"grey on black at first", "", 0x07},
        {"ANSI red is BIOS colour 4", "\x1b[31m", 0x04},
        {"ANSI blue background is BIOS colour 1", "\x1b[44m", 0x17},
        {"ANSI yellow is BIOS brown", "\x1b[33m", 0x06},
        {"a colour after bold replaces the bright one", "\x1b[1;32m", 0x02},
        {"bold makes the foreground bright", "\x1b[31;1m", 0x0C},
        {"bold twice stays bright", "\x1b[1;1m", 0x0F},
        {"blink makes the background bright", "\x1b[5m", 0x87},
        {"reverse swaps", "\x1b[7m", 0x70},
        {"m alone resets", "\x1b[31;44m\x1b[m", 0x07},
        {"0 resets", "\x1b[31;44m\x1b[0m", 0x07},
        {"39 restores the foreground only", "\x1b[33;45m\x1b[39m", 0x57},
        {"49 restores the background only", "\x1b[33;45m\x1b[49m", 0x06},
        {"other numbers are ignored", "\x1b[99m", 0x07},
    };
    for (const auto &c : cases) {
        start_video();
        // An attribute shows on the page only through a character written with it, so an 'x'
        // follows. Finding it alone in the row also proves that the sequence itself printed
        // nothing.
        video_write(c.written + "x");
        EXPECT_EQ(sim::video_row_text(0), "x") << c.why;
        EXPECT_EQ(attribute_at(0, 0), c.attribute) << c.why;
    }
}

TEST(VideoConsole, WritingPastTheLastCellScrolls) {
    start_video();
    // 'A' goes into the last cell, column 79 of row 24, and 'B' has to follow it. The page moves
    // up one row: "second" reaches row 0, 'A' row 23, and 'B' starts the new last row.
    video_write("first\r\nsecond\x1b[25;80HAB");
    EXPECT_EQ(sim::video_row_text(0), "second");
    EXPECT_EQ(sim::video_row_text(23), std::string(79, ' ') + "A");
    EXPECT_EQ(sim::video_row_text(24), "B");
    EXPECT_EQ(sim::cursor_column(), 1);
    EXPECT_EQ(sim::cursor_row(), 24);
}

// After 'x' the cursor is at column 1 of row 24. The line feed has no row below to go to, so the
// page moves up instead, and the column stays 1.
TEST(VideoConsole, LineFeedOnTheLastRowScrolls) {
    start_video();
    video_write("top\x1b[25;1Hx\n");
    EXPECT_EQ(sim::video_row_text(0), "");
    EXPECT_EQ(sim::video_row_text(23), "x");
    EXPECT_EQ(sim::cursor_column(), 1);
    EXPECT_EQ(sim::cursor_row(), 24);
}

TEST(VideoConsole, ClearingRunsFromTheCursorToTheEnd) {
    start_video();
    // "last" on row 24 shows that clearing reaches the end of the page. The cursor goes to column
    // 2 of row 0 first, so "ab" lies before it and must survive, while "cdef" goes.
    video_write("abcdef\r\nghi\r\n\x1b[25;1Hlast\x1b[1;3H\x1b[J");
    EXPECT_EQ(sim::video_row_text(0), "ab");
    EXPECT_EQ(sim::video_row_text(1), "");
    EXPECT_EQ(sim::video_row_text(24), "");
    EXPECT_EQ(sim::cursor_column(), 2);
    EXPECT_EQ(sim::cursor_row(), 0);
}

TEST(VideoConsole, TheCursorBlanksAControlCharacterItLandsOn) {
    start_video();
    // ESC followed by 'x' is shown as two characters, with ESC at column 0. Going home puts the
    // cursor on it and it turns into a blank; the 'x' beside it stays.
    video_write("\x1bx\x1b[H");
    EXPECT_EQ(sim::video_row_text(0), " x");
}

// The console layer, once probed.
void start_consoles(std::initializer_list<const char *> options = {}) {
    // On a plain machine the probe leaves "console" set to "vidconsole", the starting point that
    // the tests below compare with.
    start_machine(options);
    ldr::console_probe_all();
}

// Both directions must be on: a console active for input alone or output alone gives false.
bool active(const ldr::console_driver &console) {
    return (console.flags & (ldr::CONSOLE_ACTIVE_INPUT | ldr::CONSOLE_ACTIVE_OUTPUT)) ==
           (ldr::CONSOLE_ACTIVE_INPUT | ldr::CONSOLE_ACTIVE_OUTPUT);
}

TEST(ConsoleLayer, ConsolesAreFoundByTheirExactNames) {
    // No probe is needed here, since the lookup goes by name alone. The results are places in the
    // console list, the same order in which a refused setting prints the names.
    start_machine();
    EXPECT_EQ(ldr::console_find("vidconsole"), 0);
    EXPECT_EQ(ldr::console_find("spinconsole"), 3);
    // Neither a beginning of a name nor a name with something added may match.
    EXPECT_EQ(ldr::console_find("vid"), -1);
    EXPECT_EQ(ldr::console_find("vidconsole2"), -1);
}

TEST(ConsoleLayer, AListWithACommaActivatesBoth) {
    start_consoles();
    EXPECT_EQ(ldr::setenv("console", "comconsole,vidconsole", 1), 0);
    EXPECT_TRUE(active(ldr::vidconsole));
    EXPECT_TRUE(active(ldr::comconsole));
    EXPECT_FALSE(active(ldr::nullconsole));
    // The variable keeps the text as it was given, including the order, although vidconsole comes
    // first in the console list.
    EXPECT_STREQ(ldr::getenv("console"), "comconsole,vidconsole");
}

TEST(ConsoleLayer, ARefusedListChangesNothing) {
    const std::string listing = "Available consoles:\n    vidconsole\n    comconsole\n"
                                "    nullconsole\n    spinconsole\n";
    struct {
        const char *why;
        const char *value;
    } cases[] = {
        {"one unknown name spoils the list", "vidconsole bogus"},
        {"separators only name no console", " , ,"},
    };
    // The machine starts once for both cases, so the second also runs on whatever the first
    // refusal left behind.
    start_consoles();
    for (const auto &c : cases) {
        // Captured output only grows, so its earlier length marks where this case's own text
        // begins.
        std::string before = sim::captured_output();
        EXPECT_EQ(ldr::setenv("console", c.value, 1), ldr::ERR_PERM) << c.why;
        EXPECT_EQ(sim::captured_output().substr(before.size()), "no such console!\n" + listing)
            << c.why;
        EXPECT_STREQ(ldr::getenv("console"), "vidconsole") << c.why;
        EXPECT_TRUE(active(ldr::vidconsole)) << c.why;
        EXPECT_FALSE(active(ldr::comconsole)) << c.why;
    }
}

TEST(ConsoleLayer, TheVariableCannotBeRemoved) {
    start_consoles();
    EXPECT_EQ(ldr::unsetenv("console"), ldr::ERR_PERM);
    EXPECT_STREQ(ldr::getenv("console"), "vidconsole");
}

TEST(ConsoleLayer, ALineFeedReachesTheSerialLineAfterACarriageReturn) {
    // The video output goes to /dev/null, which leaves the text compared below to the serial line.
    start_consoles({"--video-out", "/dev/null"});
    ASSERT_EQ(ldr::setenv("console", "comconsole", 1), 0);
    std::string before = sim::captured_output();
    ldr::printf("a\nb");
    EXPECT_EQ(sim::captured_output().substr(before.size()), "a\r\nb");
}

// Accepted speeds are those whose divisor, 115200 / speed, lies in 1 to 65535: 115201 gives 0,
// speed 2 gives 57600, speed 1 gives 115200. The cases share one machine and their order matters,
// because a refused value must leave the last accepted one in place. The text is kept as typed, so
// 0x2580 is not rewritten as 9600.
TEST(SerialConsole, SpeedsAreCheckedAndKept) {
    struct {
        const char *why;
        const char *value;
        int result;
        const char *kept;
    } cases[] = {
        {"decimal", "19200", 0, "19200"},
        {"hexadecimal with 0x", "0x2580", 0, "0x2580"},
        {"letters after the number", "12x", ldr::ERR_PERM, "0x2580"},
        {"zero", "0", ldr::ERR_PERM, "0x2580"},
        {"negative", "-9600", ldr::ERR_PERM, "0x2580"},
        {"empty", "", ldr::ERR_PERM, "0x2580"},
        {"octal", "011400", 0, "011400"},
        {"the fastest the UART's clock allows", "115200", 0, "115200"},
        {"faster than the UART's clock: the divisor would be 0", "115201", ldr::ERR_PERM, "115200"},
        {"far faster", "4294967295", ldr::ERR_PERM, "115200"},
        {"the slowest a 16-bit divisor allows", "2", 0, "2"},
        {"too slow: the divisor would not fit 16 bits", "1", ldr::ERR_PERM, "2"},
    };
    start_consoles();
    EXPECT_STREQ(ldr::getenv("comconsole_speed"), "9600");
    for (const auto &c : cases) {
        std::string before = sim::captured_output();
        EXPECT_EQ(ldr::setenv("comconsole_speed", c.value, 1), c.result) << c.why;
        EXPECT_STREQ(ldr::getenv("comconsole_speed"), c.kept) << c.why;
        std::string printed = sim::captured_output().substr(before.size());
        // A refusal prints its message and an accepted speed prints nothing, so both outcomes are
        // checked in one line.
        EXPECT_EQ(printed, c.result == 0 ? "" : "Invalid speed\n") << c.why;
    }
    EXPECT_EQ(ldr::unsetenv("comconsole_speed"), ldr::ERR_PERM);
}

TEST(SerialConsole, ASerialOnlyConsoleTakesOverTheProgrammedSpeed) {
    start_machine({"--serial-speed", "38400"});
    // The choice is made before the probe, so the probe finds comconsole as the only console and
    // takes its speed from the port: a divisor of 3 for 38400.
    ASSERT_EQ(ldr::setenv("console", "comconsole", 1), 0);
    ldr::console_probe_all();
    EXPECT_STREQ(ldr::getenv("comconsole_speed"), "38400");
}

TEST(SerialConsole, ARefusedSpeedLeavesThePortAsItWas) {
    start_consoles({"--video-out", "/dev/null"});
    ASSERT_EQ(ldr::setenv("console", "comconsole", 1), 0);
    // The default 9600 gives 115200 / 9600 = 12. This reads the divisor in the UART itself, not
    // the variable.
    ASSERT_EQ(sim::uart_divisor(), 12);
    for (const char *speed : {"115201", "1"})
        EXPECT_EQ(ldr::setenv("comconsole_speed", speed, 1), ldr::ERR_PERM) << speed;
    EXPECT_EQ(sim::uart_divisor(), 12);
}

TEST(SerialConsole, ADivisorTooLargeToKeepIsNotTakenOver) {
    start_machine();
    // Bit 7 of the line control register turns the next two ports into the divisor's low and high
    // bytes. The last write clears that bit again, so they return to their ordinary use.
    ldr::port_write_byte(0x3FB, 0x83);
    ldr::port_write_byte(0x3F8, 0xFF);
    ldr::port_write_byte(0x3F9, 0xFF);
    ldr::port_write_byte(0x3FB, 0x03);
    ASSERT_EQ(ldr::setenv("console", "comconsole", 1), 0);
    ldr::console_probe_all();
    EXPECT_STREQ(ldr::getenv("comconsole_speed"), "9600")
        << "115200 / 0xFFFF rounds to 1, which no 16-bit divisor gives back";
}

TEST(SerialConsole, TheVideoConsoleAloneLeavesTheDefaultSpeed) {
    // The port is programmed to 38400 as before, but comconsole is not chosen, so that speed is
    // not taken over.
    start_consoles({"--serial-speed", "38400"});
    EXPECT_STREQ(ldr::getenv("comconsole_speed"), "9600");
}

// The bytes a terminal sends, as the serial line delivers them: -1 once they are used up.
std::string line_bytes;
// next_line_byte takes no argument, so its position lives here and each case sets it back to 0.
std::size_t line_read;

int next_line_byte() {
    // Without the cast a byte 0xFF could turn into -1 and look like a silent line.
    return line_read < line_bytes.size() ? static_cast<unsigned char>(line_bytes[line_read++]) : -1;
}

// Several bytes may make one key, and one read may take a byte too many: after ESC and 'x' the
// reader returns ESC and must keep 'x' for the next call. Silence inside a sequence ends it as
// KEY_OTHER.
TEST(SerialConsole, TerminalSequencesBecomeKeys) {
    struct {
        const char *why;
        std::string bytes;
        std::vector<int> keys;
    } cases[] = {
        {"a character is itself", "a", {'a'}},
        {"CSI arrows",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {ldr::KEY_UP, ldr::KEY_DOWN, ldr::KEY_RIGHT, ldr::KEY_LEFT}},
        {"SS3 arrows (application mode)", "\x1bOA\x1bOD", {ldr::KEY_UP, ldr::KEY_LEFT}},
        {"Home and End in each form",
         "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1bOF\x1b[4~\x1b[8~",
         {ldr::KEY_HOME, ldr::KEY_HOME, ldr::KEY_HOME, ldr::KEY_HOME, ldr::KEY_END, ldr::KEY_END,
          ldr::KEY_END, ldr::KEY_END}},
        {"Delete", "\x1b[3~", {ldr::KEY_DELETE}},
        {"a modifier keeps the key", "\x1b[1;5C", {ldr::KEY_RIGHT}},
        {"function keys, Insert, Page Up are other keys",
         "\x1bOP\x1b[15~\x1b[2~\x1b[5~",
         {ldr::KEY_OTHER, ldr::KEY_OTHER, ldr::KEY_OTHER, ldr::KEY_OTHER}},
        {"an ESC that nothing follows is ESC", "\x1b", {0x1B}},
        {"ESC and a character that starts no sequence are both", "\x1bx", {0x1B, 'x'}},
        {"ESC ESC: the second may start a sequence", "\x1b\x1b[A", {0x1B, ldr::KEY_UP}},
        {"a sequence cut short by silence is no character", "\x1b[1", {ldr::KEY_OTHER}},
        {"a control character ends a sequence and stays", "\x1b[\r", {ldr::KEY_OTHER, '\r'}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(sim::start({}), 0);
        line_bytes = c.bytes;
        line_read = 0;
        std::vector<int> got;
        // Only a -1 from the reader itself ends the loop. For "\x1b[1" the first call meets the
        // silence and returns KEY_OTHER, the second returns -1.
        for (int key; (key = ldr::terminal_key_read(next_line_byte)) != -1;)
            got.push_back(key);
        EXPECT_EQ(got, c.keys) << c.why;
        // A byte held back must have been handed out by now, or it would turn up in later input.
        EXPECT_FALSE(ldr::terminal_key_pending()) << c.why;
    }
}

TEST(SpinnerConsole, AtMostOneMarkASecond) {
    start_video();
    video_write("ab");
    // The mark replaces the 'b' left of the cursor, and the 'x' passed in is never shown. The
    // further calls within the same second change nothing.
    for (int i = 0; i < 100; i++)
        ldr::spinconsole.out('x');
    EXPECT_EQ(sim::video_row_text(0), "a|");
    // The delay is in microseconds, so this lets one second pass and allows just one more mark.
    ldr::delay(1000000);
    for (int i = 0; i < 100; i++)
        ldr::spinconsole.out('x');
    EXPECT_EQ(sim::video_row_text(0), "a/");
    // The marks run '|', '/', '-', '\' and then start over, so the last one here proves the wrap.
    const char expected[] = {'-', '\\', '|'};
    for (char mark : expected) {
        ldr::delay(1000000);
        ldr::spinconsole.out('x');
        EXPECT_EQ(sim::video_row_text(0), std::string("a") + mark);
    }
}

} // namespace
