// The video console: the BIOS text screen (interrupt 0x10) and keyboard (interrupt 0x16), with
// the small ANSI terminal emulation that the loader's scripts and menus use.
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/console_drivers.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr int LAST_COLUMN = COLUMNS - 1;
constexpr int LAST_ROW = ROWS - 1;
constexpr int MAX_ARGUMENTS = 8;
constexpr int ESC = 0x1B;
constexpr int TAB_WIDTH = 8;
// Larger escape arguments stop growing, so a long run of digits cannot overflow.
constexpr int ARGUMENT_LIMIT = 100000;

// From the ANSI colour number to the BIOS colour.
constexpr int colour_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};

enum class escape_state { none, after_esc, after_bracket };

struct video_state {
    int column;
    int row;
    int foreground;
    int background;
    escape_state escape;
    int arguments[MAX_ARGUMENTS];
    int last_argument; // index of the last argument, -1 for none
    bool initialised;
};

constinit video_state video = {
    .column = 0,
    .row = 0,
    .foreground = 7,
    .background = 0,
    .escape = escape_state::none,
    .arguments = {},
    .last_argument = -1,
    .initialised = false,
};

std::uint32_t attribute() {
    return static_cast<std::uint32_t>(video.background << 4 | video.foreground);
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

void reset_escape() {
    video.escape = escape_state::none;
    video.last_argument = -1;
}

void abandon_escape(int c) {
    raw_output(ESC);
    if (video.escape == escape_state::after_bracket)
        raw_output('[');
    for (int i = 0; i <= video.last_argument; i++) {
        char digits[16];
        sprintf(digits, "%d", video.arguments[i]);
        for (const char *p = digits; *p != '\0'; p++)
            raw_output(*p);
    }
    raw_output(c);
    reset_escape();
}

// Clears from the cursor to the end of the screen; the cursor stays.
void clear_to_end() {
    int row = video.row;
    if (video.column > 0) {
        scroll_window(0, position(video.column, row), position(LAST_COLUMN, row));
        row++;
    }
    if (row <= LAST_ROW)
        scroll_window(0, position(0, row), position(LAST_COLUMN, LAST_ROW));
}

void set_colours() {
    if (video.last_argument < 0) {
        video.last_argument = 0;
        video.arguments[0] = 0;
    }
    for (int i = 0; i <= video.last_argument; i++) {
        int n = video.arguments[i];
        if (n == 0) {
            video.foreground = 7;
            video.background = 0;
        } else if (n == 1) {
            video.foreground |= 8;
        } else if (n == 4 || n == 5) {
            video.background |= 8;
        } else if (n == 7) {
            int t = video.foreground;
            video.foreground = video.background;
            video.background = t;
        } else if (n >= 30 && n <= 37) {
            video.foreground = colour_map[n - 30];
        } else if (n >= 40 && n <= 47) {
            video.background = colour_map[n - 40];
        } else if (n == 39) {
            video.foreground = 7;
        } else if (n == 49) {
            video.background = 0;
        }
    }
}

// One character of an escape sequence after ESC "[".
void sequence_character(int c) {
    if (c >= '0' && c <= '9') {
        if (video.last_argument < 0) {
            video.last_argument = 0;
            video.arguments[0] = 0;
        }
        int &argument = video.arguments[video.last_argument];
        if (argument < ARGUMENT_LIMIT)
            argument = argument * 10 + (c - '0');
        return;
    }
    switch (c) {
    case ';':
        if (video.last_argument < 0) {
            video.last_argument = 0;
        } else if (video.last_argument < MAX_ARGUMENTS - 1) {
            video.arguments[++video.last_argument] = 0;
        } else {
            abandon_escape(c);
        }
        return;
    case 'H':
        if (video.last_argument < 0) {
            move_cursor(0, 0);
        } else if (video.last_argument == 1) {
            move_cursor(clamp(video.arguments[1] - 1, LAST_COLUMN),
                        clamp(video.arguments[0] - 1, LAST_ROW));
        } else {
            abandon_escape(c);
            return;
        }
        reset_escape();
        return;
    case 'J':
        if (video.last_argument >= 0) {
            abandon_escape(c);
            return;
        }
        clear_to_end();
        reset_escape();
        return;
    case 'm':
        set_colours();
        reset_escape();
        return;
    default:
        abandon_escape(c);
        return;
    }
}

void vidc_out(int c) {
    switch (video.escape) {
    case escape_state::none:
        if (c == ESC) {
            video.escape = escape_state::after_esc;
        } else {
            raw_output(c);
        }
        return;
    case escape_state::after_esc:
        if (c == '[') {
            video.escape = escape_state::after_bracket;
            video.arguments[0] = 0;
            video.last_argument = -1;
        } else {
            abandon_escape(c);
        }
        return;
    case escape_state::after_bracket:
        sequence_character(c);
        return;
    }
}

int vidc_ready() {
    bios_call_regs regs = bios_interrupt(0x16, 0x0100, BIOS_CALL_INT_FLAGS);
    firmware_call(regs);
    return (regs.eflags & EFLAGS_ZERO) == 0;
}

int vidc_in() {
    if (!vidc_ready())
        return -1;
    bios_call_regs regs = bios_interrupt(0x16, 0x0000);
    firmware_call(regs);
    return static_cast<std::uint8_t>(regs.eax);
}

int vidc_init(int argument) {
    if (video.initialised && argument == 0)
        return 0;
    video.initialised = true;
    reset_escape();
    std::uint32_t cursor = video_call(0x0300, 0, 0, 0).edx;
    int column = static_cast<std::uint8_t>(cursor);
    int row = static_cast<std::uint8_t>(cursor >> 8);
    move_cursor(clamp(column, LAST_COLUMN), clamp(row, LAST_ROW));
    video.foreground = 7;
    video.background = 0;
    for (int i = 0; i < 10 && vidc_ready(); i++)
        (void)vidc_in();
    return 0;
}

void vidc_probe(console_driver *console) {
    console->flags |= CONSOLE_PRESENT_INPUT | CONSOLE_PRESENT_OUTPUT;
}

} // namespace

constinit console_driver vidconsole = {
    .name = "vidconsole",
    .description = "internal video/keyboard",
    .flags = 0,
    .probe = vidc_probe,
    .init = vidc_init,
    .out = vidc_out,
    .in = vidc_in,
    .ready = vidc_ready,
};

} // namespace ldr
