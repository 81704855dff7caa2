// The simulated text screen and its transcript, driven the way a video console drives the BIOS.
#include <gtest/gtest.h>

#include <string>

#include "sim/sim.h"
#include "sim/video.h"
#include "tests/unit/sim_bios_calls.h"

namespace {

using sim_test::bios_int;

// Function 02h takes the row in DH and the column in DL: (79, 24) becomes 0x184F. BH stays 0, so
// the cursor of page 0 moves.
void set_cursor(int column, int row) {
    bios_int(0x10, {.eax = 0x0200, .edx = static_cast<std::uint32_t>(row << 8 | column)},
             ldr::BIOS_CALL_INT);
}

std::pair<int, int> read_cursor() {
    auto r = bios_int(0x10, {.eax = 0x0300}, ldr::BIOS_CALL_INT);
    return {static_cast<int>(r.edx & 0xFF), static_cast<int>(r.edx >> 8 & 0xFF)};
}

// What a console does with one character: write it at the cursor, step right, wrap and scroll
// at the edges; line feed, carriage return and backspace only move.
void console_put(char c) {
    // The position is asked of the BIOS for every character, so a test may call set_cursor between
    // two prints.
    auto [column, row] = read_cursor();
    if (c == '\r') {
        column = 0;
    } else if (c == '\n') {
        row++;
    } else if (c == '\b') {
        column = column > 0 ? column - 1 : 0;
    } else {
        // Function 09h leaves the cursor where it is, which is why set_cursor ends the routine.
        // The cast to an unsigned byte stops a character from 0x80 up from spreading its sign into
        // AH.
        bios_int(0x10, {.eax = 0x0900u | static_cast<std::uint8_t>(c), .ebx = 0x07, .ecx = 1},
                 ldr::BIOS_CALL_INT);
        if (++column == 80) {
            column = 0;
            row++;
        }
    }
    // One character adds at most 1 to the row, so scrolling one line is enough. CX = 0 and DX =
    // 0x184F span rows 0-24 and columns 0-79.
    if (row == 25) {
        bios_int(0x10, {.eax = 0x0601, .ebx = 0x0700, .ecx = 0, .edx = 0x184F}, ldr::BIOS_CALL_INT);
        row = 24;
    }
    set_cursor(column, row);
}

void console_print(const std::string &text) {
    for (char c : text)
        console_put(c);
}

// Function 0Eh moves, wraps and scrolls by itself, so no cursor call is needed here.
void teletype(const std::string &text) {
    for (char c : text)
        bios_int(0x10, {.eax = 0x0E00u | static_cast<std::uint8_t>(c), .ebx = 7},
                 ldr::BIOS_CALL_INT);
}

TEST(SimVideo, TranscriptReadsLikeTheScreen) {
    struct {
        std::string typed;
        std::string transcript;
        const char *why;
    } cases[] = {
        {"OK ls\r\nfoo\r\n", "OK ls\nfoo\n", "a line end is one line feed"},
        {"abc\b \bd", "abc\b \bd", "the line editor's rub-out survives"},
        {"abc\b \b\r\n", "abc\b \b\n", "a rub-out at the end of a line survives too"},
        {"50%\r99%", "50%\r99%", "a line written again from column 0"},
        {"a\r\n\r\n\r\nb", "a\n\n\nb", "blank lines"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(sim::start({}), 0);
        console_print(c.typed);
        EXPECT_EQ(sim::captured_output(), c.transcript) << c.why;
    }
}

TEST(SimVideo, JumpsShowWhatTheScreenHolds) {
    ASSERT_EQ(sim::start({}), 0);
    console_print("ab");
    set_cursor(5, 0);
    console_print("c");
    set_cursor(0, 3);
    console_print("d");
    set_cursor(1, 0);
    console_print("B");
    // The jump from column 2 to 5 reads as three spaces, the one from row 0 to 3 as three line
    // feeds. Going back to row 0 gives a line feed and the row again up to the cursor: the 'a'
    // still on the screen, then the new B.
    EXPECT_EQ(sim::captured_output(), "ab   c\n\n\nd\naB")
        << "a row written again after the stream passed it starts a new line";
}

TEST(SimVideo, ScrollingKeepsTheTranscriptWhole) {
    ASSERT_EQ(sim::start({}), 0);
    std::string want;
    for (int i = 0; i < 30; i++) {
        console_print("line " + std::to_string(i) + "\r\n");
        want += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(sim::captured_output(), want);
    EXPECT_EQ(sim::video_row_text(0), "line 6");
    EXPECT_EQ(sim::video_row_text(23), "line 29");
    EXPECT_EQ(sim::video_row_text(24), "");
    EXPECT_EQ(read_cursor(), std::make_pair(0, 24));
}

TEST(SimVideo, WritingTheLastCellScrolls) {
    ASSERT_EQ(sim::start({}), 0);
    set_cursor(79, 24);
    console_print("xy");
    // x fills column 79 of row 24, the wrap makes the row 25, and the scroll lifts x to row 23
    // before y is written.
    EXPECT_EQ(sim::video_row_text(23), std::string(79, ' ') + "x");
    EXPECT_EQ(sim::video_row_text(24), "y");
    EXPECT_EQ(read_cursor(), std::make_pair(1, 24));
}

TEST(SimVideo, ScrollWindowAndClear) {
    ASSERT_EQ(sim::start({}), 0);
    for (int row = 0; row < 5; row++) {
        set_cursor(0, row);
        console_print("row" + std::to_string(row) + " tail");
    }
    // Rows 1-3, columns 0-3 up by one line, blanks with attribute 0x1F.
    bios_int(0x10, {.eax = 0x0601, .ebx = 0x1F00, .ecx = 0x0100, .edx = 0x0303},
             ldr::BIOS_CALL_INT);
    EXPECT_EQ(sim::video_row_text(1), "row2 tail");
    EXPECT_EQ(sim::video_row_text(2), "row3 tail");
    // Four cleared cells and the space before "tail", which lies outside the window, make five
    // blanks.
    EXPECT_EQ(sim::video_row_text(3), "     tail");
    EXPECT_EQ(sim::video_cell(0, 3), 0x1F20);
    EXPECT_EQ(sim::video_row_text(4), "row4 tail");
    // 0 lines clears the window; a lower-right corner past the screen is cut to it.
    bios_int(0x10, {.eax = 0x0600, .ebx = 0x0700, .ecx = 0x0005, .edx = 0xFFFF},
             ldr::BIOS_CALL_INT);
    EXPECT_EQ(sim::video_row_text(0), "row0");
    EXPECT_EQ(sim::video_row_text(4), "row4");
}

TEST(SimVideo, WriteCharacterCountTimesAndReadItBack) {
    ASSERT_EQ(sim::start({}), 0);
    set_cursor(78, 0);
    // Four cells from column 78 run over the end of the row: two on row 0, two on row 1.
    bios_int(0x10, {.eax = 0x0941, .ebx = 0x4E, .ecx = 4}, ldr::BIOS_CALL_INT);
    EXPECT_EQ(read_cursor(), std::make_pair(78, 0)) << "the cursor stays";
    EXPECT_EQ(sim::video_row_text(0), std::string(78, ' ') + "AA");
    EXPECT_EQ(sim::video_row_text(1), "AA");
    set_cursor(1, 1);
    // Function 08h returns the attribute in AH and the character in AL; the mask drops the rest of
    // EAX.
    EXPECT_EQ(bios_int(0x10, {.eax = 0x0800}, ldr::BIOS_CALL_INT).eax & 0xFFFF, 0x4E41u);
    set_cursor(2, 1);
    EXPECT_EQ(bios_int(0x10, {.eax = 0x0800}, ldr::BIOS_CALL_INT).eax & 0xFFFF, 0x0720u)
        << "a blank screen holds grey spaces";
}

TEST(SimVideo, Teletype) {
    ASSERT_EQ(sim::start({}), 0);
    teletype("ab\r\nc\a\bd");
    EXPECT_EQ(sim::video_row_text(0), "ab");
    EXPECT_EQ(sim::video_row_text(1), "d");
    EXPECT_EQ(read_cursor(), std::make_pair(1, 1));
    // The bell reaches the transcript without moving the cursor; the backspace then steps from
    // column 1 to 0, where d replaces c.
    EXPECT_EQ(sim::captured_output(), "ab\nc\a\rd") << "back to column 0 reads as a return";
    set_cursor(79, 24);
    teletype("z");
    EXPECT_EQ(sim::video_row_text(23), std::string(79, ' ') + "z");
    EXPECT_EQ(read_cursor(), std::make_pair(0, 24));
}

TEST(SimVideo, OtherPagesAreNotShown) {
    ASSERT_EQ(sim::start({}), 0);
    // BH = 1 picks page 1 for the character and for the cursor, while read_cursor asks for page 0.
    bios_int(0x10, {.eax = 0x0941, .ebx = 0x0107, .ecx = 1}, ldr::BIOS_CALL_INT);
    bios_int(0x10, {.eax = 0x0200, .ebx = 0x0100, .edx = 0x0505}, ldr::BIOS_CALL_INT);
    EXPECT_EQ(sim::video_row_text(0), "");
    EXPECT_EQ(read_cursor(), std::make_pair(0, 0));
}

} // namespace
