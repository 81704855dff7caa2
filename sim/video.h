// The video adapter: an 80x25 text page with attributes at 0xB8000, its cursor, the BIOS video
// services, and the views that show the page to a person or as a transcript.
#pragma once

#include <cstdint>
#include <string>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

inline constexpr int COLUMNS = 80;
inline constexpr int ROWS = 25;
inline constexpr std::uint32_t TEXT_PAGE = 0xB8000;
inline constexpr std::uint8_t DEFAULT_ATTRIBUTE = 0x07;

// One way of showing the page; each call follows the change it reports.
struct screen_view {
    void (*start)();
    void (*cells_written)(int column, int row, int count); // wraps into the following rows
    void (*cursor_moved)(int column, int row);
    void (*scrolled)(int top, int left, int bottom, int right, int lines); // 0 lines: cleared
    void (*idle)(); // the loader waits for a key: a person looks now
    void (*bell)();
    void (*finish)();
};

// The transcript: the page turned into a plain text stream, for pipes and tests.
extern const screen_view transcript_view;
// The screen drawn on a terminal with ANSI sequences; other output to the same terminal moves
// its cursor where the view no longer knows it.
extern const screen_view terminal_view;
void terminal_view_cursor_lost();

bool video_start(std::string &error);
void video_idle();
void video_finish();

// A cell of the page: the character in the low byte, the attribute in the high byte.
std::uint16_t video_cell(int column, int row);
// A row's characters, trailing blanks dropped.
std::string video_row_text(int row);
int cursor_column();
int cursor_row();

void int10_set_cursor(ldr::bios_call_regs &regs);
void int10_read_cursor(ldr::bios_call_regs &regs);
void int10_scroll_up(ldr::bios_call_regs &regs);
void int10_read_char(ldr::bios_call_regs &regs);
void int10_write_char(ldr::bios_call_regs &regs);
void int10_teletype(ldr::bios_call_regs &regs);

} // namespace sim
