// The terminal emulation on its own: the bytes written, and what it asks of the screen.
#include <gtest/gtest.h>

#include <string>

#include "sys/boot/i386/libi386/ansi_terminal.h"

namespace {

// What the screen was asked to do: characters as they are, <column,row> for a cursor move,
// <J> for clearing to the end.
std::string actions;

// The three recorders append to one string, so the order of text, moves and clears is checked too.
void record_output(int c) {
    actions += static_cast<char>(c);
}
void record_move(int column, int row) {
    actions += "<" + std::to_string(column) + "," + std::to_string(row) + ">";
}
void record_clear() {
    actions += "<J>";
}

constexpr ldr::terminal_screen recording_screen = {record_output, record_move, record_clear};

struct terminal_run {
    std::string actions;
    // BIOS colour numbers, 0 to 7, with 8 added for bright: bright red is 4 + 8 = 12.
    int foreground;
    int background;
};

// A fresh terminal (grey on black), fed `bytes`.
terminal_run feed(const std::string &bytes) {
    ldr::ansi_terminal t{};
    ldr::terminal_default_colours(t);
    ldr::terminal_reset_escape(t);
    // Cleared after the set-up calls, so the result holds only what these bytes caused and nothing
    // from an earlier case.
    actions.clear();
    for (char c : bytes)
        ldr::terminal_output(t, recording_screen, static_cast<unsigned char>(c));
    // Returns a copy of the shared string, which the next call clears.
    return {actions, t.foreground, t.background};
}

// Each case compares the whole recording, so a stray or missing byte fails as well. A move is
// recorded column first and counted from 0, the reverse of the sequence's order: row 2, column 5
// becomes <4,1>. An abandoned sequence comes back as text without the separators between its
// arguments. In a new case, end the literal after \x1b if a hex digit follows, or the escape
// swallows that digit.
TEST(AnsiTerminal, SequencesBecomeScreenActions) {
    struct {
        const char *bytes;
        const char *actions;
        const char *why;
    } cases[] = {
        {"ab\t\r\n\b\a", "ab\t\r\n\b\a", "plain and control characters go to the screen as such"},
        {"\x1b[2;5H", "<4,1>", "row 2, column 5, counted from 1"},
        {"\x1b[H", "<0,0>", "no argument: home"},
        {"\x1b[0;0H", "<-1,-1>", "the screen, not the terminal, keeps the cursor on it"},
        {"\x1b[;5H", "\x1b[5H", "a leading ';' does not count as an argument"},
        {"\x1b[5H", "\x1b[5H", "H with one argument is not known"},
        {"\x1b[1;2;3H", "\x1b[123H", "H with three arguments is not known"},
        {"\x1b[J", "<J>", "clear to the end"},
        {"\x1b[2J", "\x1b[2J", "J with an argument is not known"},
        {"\x1bx", "\x1bx", "ESC and a stranger are shown"},
        {"\x1b\x1b[H", "\x1b\x1b[H", "ESC ESC shows both, and what follows is plain text"},
        {"\x1b[12;3X", "\x1b[123X", "an unknown final shows the digits run together"},
        {"\x1b[1;2;3;4;5;6;7;8;", "\x1b[12345678;", "a ninth argument abandons the sequence"},
        {"\x1b[99999999999H", "\x1b[999999H", "a long run of digits stops growing"},
        {"\x1b[31mx\x1b[Hy", "x<0,0>y", "after a sequence, text is plain again"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(feed(c.bytes).actions, c.actions) << c.why;
}

// ANSI and BIOS number red and blue the other way round: ANSI 1 is BIOS 4, ANSI 3 is 6, and 5
// stays 5. Arguments apply from left to right, so 31;1 gives 4 and then 12, while 1;32 brightens 7
// to 15 and then replaces it with 2.
TEST(AnsiTerminal, ColoursFollowTheAnsiMap) {
    struct {
        const char *bytes;
        int foreground;
        int background;
        const char *why;
    } cases[] = {
        {"", 7, 0, "grey on black"},
        {"\x1b[31m", 4, 0, "ANSI red is BIOS colour 4"},
        {"\x1b[33m", 6, 0, "ANSI yellow is BIOS brown"},
        {"\x1b[44m", 7, 1, "ANSI blue background is BIOS colour 1"},
        {"\x1b[1;32m", 2, 0, "a colour after bold replaces the bright one"},
        {"\x1b[31;1m", 12, 0, "bold makes the foreground bright"},
        {"\x1b[5m", 7, 8, "blink makes the background bright"},
        {"\x1b[4m", 7, 8, "underline makes the background bright"},
        {"\x1b[7m", 0, 7, "reverse swaps"},
        {"\x1b[31;44m\x1b[m", 7, 0, "m alone resets"},
        {"\x1b[31;44m\x1b[0m", 7, 0, "0 resets"},
        {"\x1b[33;45m\x1b[39m", 7, 5, "39 restores the foreground only"},
        {"\x1b[33;45m\x1b[49m", 6, 0, "49 restores the background only"},
        {"\x1b[99;38m", 7, 0, "other numbers are ignored"},
        {"\x1b[31x", 7, 0, "an abandoned sequence changes nothing"},
    };
    for (const auto &c : cases) {
        terminal_run run = feed(c.bytes);
        // EXPECT rather than ASSERT, so a wrong foreground still lets the background and the
        // remaining cases be checked.
        EXPECT_EQ(run.foreground, c.foreground) << c.why;
        EXPECT_EQ(run.background, c.background) << c.why;
    }
}

} // namespace
