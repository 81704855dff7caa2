// The video console: the BIOS text screen (interrupt 0x10) and keyboard (interrupt 0x16); what
// is written to it passes through the terminal emulation that the loader's scripts and menus use.
#include "sys/boot/i386/libi386/ansi_terminal.h"
#include "sys/boot/i386/libi386/bios_keys.h"
#include "sys/boot/i386/libi386/console_drivers.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

// Drives an 80 by 25 text screen and the keyboard through firmware calls. Output enters at
// vidc_out, which hands each character to the terminal emulation together with bios_screen; the
// emulation acts on the screen through that table's callbacks, which reach the BIOS through
// video_call. The shared video record mirrors the hardware cursor, so code that changes its row or
// column must finish with move_cursor to bring the two into step. vidc_init takes the starting
// position from the BIOS. Input uses none of this state: vidc_in asks vidc_ready, then fetches the
// key.
constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr int LAST_COLUMN = COLUMNS - 1;
constexpr int LAST_ROW = ROWS - 1;
constexpr int TAB_WIDTH = 8;

struct video_state {
    int column;
    int row;
    ansi_terminal terminal;
    bool initialised;
};

constinit video_state video = {
    .column = 0,
    .row = 0,
    .terminal =
        {
            .foreground = 7,
            .background = 0,
            .escape = escape_state::none,
            .arguments = {},
            .last_argument = -1,
        },
    .initialised = false,
};

// Background in the high four bits, foreground in the low ones: the initial colours 0 and 7 give
// 0x07.
std::uint32_t attribute() {
    return static_cast<std::uint32_t>(video.terminal.background << 4 | video.terminal.foreground);
}

// Interrupt 0x10 from a cleared block; the firmware's answer.
bios_call_regs video_call(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx,
                          std::uint32_t edx) {
    bios_call_regs regs = bios_interrupt(0x10, eax);
    regs.ebx = ebx;
    regs.ecx = ecx;
    regs.edx = edx;
    firmware_call(regs);
    return regs;
}

int clamp(int value, int last) {
    return value < 0 ? 0 : value > last ? last : value;
}

// Row in bits 8 to 15, column in bits 0 to 7, as the BIOS expects them in DX: the last cell,
// column 79 of row 24, is 0x184F.
std::uint32_t position(int column, int row) {
    return static_cast<std::uint32_t>(row << 8 | column);
}

// Clears (function 0x06 with 0 lines) or scrolls up one line the given window.
void scroll_window(std::uint32_t lines, std::uint32_t upper_left, std::uint32_t lower_right) {
    video_call(0x0600 | lines, attribute() << 8, upper_left, lower_right);
}

void scroll_screen() {
    scroll_window(1, position(0, 0), position(LAST_COLUMN, LAST_ROW));
}

// Function 0x09 leaves the cursor where it is, so raw_output advances it afterwards. The cast
// keeps a negative character value from overwriting the function number in AH.
void write_at_cursor(int c) {
    video_call(0x0900 | static_cast<std::uint8_t>(c), attribute(), 1, 0);
}

// Moves the cursor and blanks a control character left under it.
void move_cursor(int column, int row) {
    video_call(0x0200, 0, 0, position(column, row));
    video.column = column;
    video.row = row;
    auto under = static_cast<std::uint8_t>(video_call(0x0800, 0, 0, 0).eax);
    if (under < 0x20 || under == 0xFF)
        write_at_cursor(' ');
}

void next_row() {
    if (video.row < LAST_ROW) {
        video.row++;
    } else {
        scroll_screen();
    }
}

void raw_output(int c) {
    switch (c) {
    case '\t':
        for (int i = 0; i < TAB_WIDTH; i++)
            raw_output(' ');
        return;
    case '\b':
        if (video.column > 0)
            move_cursor(video.column - 1, video.row);
        return;
    case '\n':
        // The column is kept; going back to column 0 takes a separate carriage return.
        next_row();
        move_cursor(video.column, video.row);
        return;
    case '\r':
        move_cursor(0, video.row);
        return;
    case 7:
        video_call(0x0E07, 7, 0, 0);
        return;
    default:
        write_at_cursor(c);
        video.column++;
        if (video.column > LAST_COLUMN) {
            video.column = 0;
            next_row();
        }
        move_cursor(video.column, video.row);
        return;
    }
}

// Clears from the cursor to the end of the screen; the cursor stays.
void clear_to_end() {
    // Up to two windows: from column 10 of row 5, the rest of row 5 and then rows 6 to 24 whole.
    // On row 24 the second is skipped, as row has become 25.
    int row = video.row;
    if (video.column > 0) {
        scroll_window(0, position(video.column, row), position(LAST_COLUMN, row));
        row++;
    }
    if (row <= LAST_ROW)
        scroll_window(0, position(0, row), position(LAST_COLUMN, LAST_ROW));
}

// A cursor move the terminal asks for, kept on the screen.
void cursor_to(int column, int row) {
    move_cursor(clamp(column, LAST_COLUMN), clamp(row, LAST_ROW));
}

constinit const terminal_screen bios_screen = {
    .raw_output = raw_output,
    .move_cursor = cursor_to,
    .clear_to_end = clear_to_end,
};

void vidc_out(int c) {
    terminal_output(video.terminal, bios_screen, c);
}

int vidc_ready() {
    bios_call_regs regs = bios_interrupt(0x16, 0x0100, BIOS_CALL_INT_FLAGS);
    firmware_call(regs);
    // The BIOS sets the zero flag when no key is waiting, so this call must bring the flags back.
    return (regs.eflags & EFLAGS_ZERO) == 0;
}

int vidc_in() {
    // Function 0x00 waits until a key comes, so an empty buffer has to be answered with -1 before
    // it.
    if (!vidc_ready())
        return -1;
    bios_call_regs regs = bios_interrupt(0x16, 0x0000);
    firmware_call(regs);
    return bios_key(static_cast<std::uint16_t>(regs.eax));
}

int vidc_init(int argument) {
    if (video.initialised && argument == 0)
        return 0;
    video.initialised = true;
    terminal_reset_escape(video.terminal);
    std::uint32_t cursor = video_call(0x0300, 0, 0, 0).edx;
    int column = static_cast<std::uint8_t>(cursor);
    int row = static_cast<std::uint8_t>(cursor >> 8);
    cursor_to(column, row);
    terminal_default_colours(video.terminal);
    // Drops keys typed earlier, ten at most, so that a held key cannot keep the loop going.
    for (int i = 0; i < 10 && vidc_ready(); i++)
        (void)vidc_in();
    return 0;
}

} // namespace

constinit console_driver vidconsole = {
    .name = "vidconsole",
    .description = "internal video/keyboard",
    .flags = 0,
    .probe = console_always_present,
    .init = vidc_init,
    .out = vidc_out,
    .in = vidc_in,
    .ready = vidc_ready,
};

} // namespace ldr
