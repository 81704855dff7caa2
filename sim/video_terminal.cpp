// The terminal view: the text page drawn on a person's terminal with ANSI sequences, in its
// colours, with the PC's character set.
#include <cstdio>
#include <string>

#include "sim/output.h"
#include "sim/video.h"

namespace sim {

namespace {

// The PC character set (code page 437) in Unicode.
constexpr char16_t CP437[256 + 1] =
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    u" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    u"`abcdefghijklmnopqrstuvwxyz{|}~⌂"
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";
static_assert(CP437[0x7F] == u'⌂' && CP437[0xFE] == u'■');

// BIOS colour number to ANSI colour number.
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int shown_attribute = -1;
// Where the terminal's cursor stands (-1: not known); the screen is cleared on first use, so a
// run on the serial line alone looks like a plain serial terminal.
int terminal_column = -1;
int terminal_row = -1;
bool drawn;

void append_utf8(std::string &out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void go_to(std::string &out, int column, int row) {
    if (column == terminal_column && row == terminal_row)
        return;
    char buf[32];
    std::snprintf(buf, sizeof buf, "\033[%d;%dH", row + 1, column + 1);
    out += buf;
    terminal_column = column;
    terminal_row = row;
}

void draw_cells(std::string &out, int column, int row, int count) {
    if (!drawn) {
        out += "\033[0m\033[H\033[2J";
        drawn = true;
        terminal_column = terminal_row = 0;
        shown_attribute = -1;
    }
    go_to(out, column, row);
    for (int i = 0; i < count; i++) {
        std::uint16_t cell = video_cell(column + i, row);
        int attribute = cell >> 8;
        if (attribute != shown_attribute) {
            int fg = attribute & 0xF;
            int bg = attribute >> 4 & 0xF;
            char buf[32];
            std::snprintf(buf, sizeof buf, "\033[0;%d;%dm",
                          (fg & 8 ? 90 : 30) + ANSI_COLOUR[fg & 7],
                          (bg & 8 ? 100 : 40) + ANSI_COLOUR[bg & 7]);
            out += buf;
            shown_attribute = attribute;
        }
        append_utf8(out, CP437[cell & 0xFF]);
    }
    terminal_column = column + count < COLUMNS ? column + count : -1;
}

void start() {
    drawn = false;
    terminal_column = terminal_row = -1;
}

void cells_written(int column, int row, int count) {
    std::string out;
    for (int i = row * COLUMNS + column; count > 0;) {
        int n = COLUMNS - i % COLUMNS < count ? COLUMNS - i % COLUMNS : count;
        draw_cells(out, i % COLUMNS, i / COLUMNS, n);
        i += n;
        count -= n;
    }
    output_video(out);
}

void cursor_moved(int, int) {}

void scrolled(int top, int left, int bottom, int right, int) {
    std::string out;
    for (int r = top; r <= bottom; r++)
        draw_cells(out, left, r, right - left + 1);
    output_video(out);
}

// The loader waits: the terminal's cursor goes where the BIOS cursor is.
void idle() {
    if (!drawn)
        return;
    std::string out;
    go_to(out, cursor_column() < COLUMNS ? cursor_column() : COLUMNS - 1,
          cursor_row() < ROWS ? cursor_row() : ROWS - 1);
    output_video(out);
}

void bell() {
    output_video("\a");
}

void finish() {
    if (drawn)
        output_video("\033[25;1H\033[0m\r\n");
}

} // namespace

void terminal_view_cursor_lost() {
    terminal_column = terminal_row = -1;
}

const screen_view terminal_view = {start, cells_written, cursor_moved, scrolled,
                                   idle,  bell,          finish};

} // namespace sim
