// Video services (interrupt 0x10) on the text page.
#include "sim/video.h"

#include "sim/bios_data_area.h"
#include "sim/memory.h"
#include "sim/output.h"
#include "sim/services.h"

namespace sim {

namespace {

// Keeps the text page in simulated memory and carries out the BIOS video calls on it. The handlers
// unpack registers, change cells or the cursor, and then tell the current view, which reads the
// cells back through video_cell; so memory must be changed before the view is called. video_start
// comes first, since it blanks the page and picks the view.
const screen_view *view = &transcript_view;
// The cursor may stand off the page, because int10_set_cursor takes any byte values; code that
// uses it as a cell position has to check or clamp it.
int column;
int row;

bool on_screen(int c, int r) {
    return c >= 0 && c < COLUMNS && r >= 0 && r < ROWS;
}

std::uint32_t cell_address(int c, int r) {
    // Two bytes a cell, row by row: column 5 of row 1 is cell 85, at 0xB80AA. The range is not
    // checked here.
    return TEXT_PAGE + static_cast<std::uint32_t>(r * COLUMNS + c) * 2;
}

void set_cell(int c, int r, std::uint8_t ch, std::uint8_t attribute) {
    write16(cell_address(c, r), static_cast<std::uint16_t>(attribute << 8 | ch));
}

void move_cursor(int c, int r) {
    column = c;
    row = r;
    // The BIOS data area holds a copy, column first and row in the next byte, so both must change
    // together with the variables.
    write8(BDA_CURSOR, static_cast<std::uint8_t>(c));
    write8(BDA_CURSOR + 1, static_cast<std::uint8_t>(r));
    if (on_screen(c, r))
        view->cursor_moved(c, r);
}

// Moves rows top..bottom (columns left..right) up by `lines`, filling with blanks; 0 lines, or
// more than the window holds, clears it.
void scroll_up(int top, int left, int bottom, int right, int lines, std::uint8_t attribute) {
    if (bottom >= ROWS)
        bottom = ROWS - 1;
    if (right >= COLUMNS)
        right = COLUMNS - 1;
    if (top > bottom || left > right)
        return;
    // For rows 0 to 24, 24 lines still keep one row, while 0 or 25 and above become 25, which
    // blanks all of them.
    if (lines == 0 || lines > bottom - top)
        lines = bottom - top + 1;
    // Going down from the top reads each source row before it is overwritten, as the source always
    // lies below.
    for (int r = top; r <= bottom; r++)
        for (int c = left; c <= right; c++) {
            std::uint16_t from = r + lines <= bottom
                                     ? video_cell(c, r + lines)
                                     : static_cast<std::uint16_t>(attribute << 8 | ' ');
            write16(cell_address(c, r), from);
        }
    // A full clear is reported as 0 lines, even when the caller asked for a larger number.
    view->scrolled(top, left, bottom, right, lines == bottom - top + 1 ? 0 : lines);
}

} // namespace

bool video_start(std::string &) {
    for (int r = 0; r < ROWS; r++)
        for (int c = 0; c < COLUMNS; c++)
            set_cell(c, r, ' ', DEFAULT_ATTRIBUTE);
    view = output_video_is_terminal() ? &terminal_view : &transcript_view;
    view->start();
    // Must follow the view's start, because this already reports a cursor move to it.
    move_cursor(0, 0);
    return true;
}

void video_idle() {
    view->idle();
}

void video_finish() {
    view->finish();
}

std::uint16_t video_cell(int c, int r) {
    // Off the page the result is 0, so int10_read_char returns 0 when the cursor is there.
    return on_screen(c, r) ? read16(cell_address(c, r)) : 0;
}

std::string video_row_text(int r) {
    std::string text;
    for (int c = 0; c < COLUMNS; c++)
        text += static_cast<char>(video_cell(c, r) & 0xFF);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

int cursor_column() {
    return column;
}
int cursor_row() {
    return row;
}

// Only page 0 is shown; requests for other pages are ignored.
void int10_set_cursor(ldr::bios_call_regs &regs) {
    if (reg_bh(regs) == 0)
        move_cursor(reg_dl(regs), reg_dh(regs));
}

void int10_read_cursor(ldr::bios_call_regs &regs) {
    set_h(regs.edx, row);
    set_l(regs.edx, column);
    set_x(regs.ecx, 0x0607);
}

void int10_scroll_up(ldr::bios_call_regs &regs) {
    scroll_up(reg_ch(regs), reg_cl(regs), reg_dh(regs), reg_dl(regs), reg_al(regs), reg_bh(regs));
}

void int10_read_char(ldr::bios_call_regs &regs) {
    set_x(regs.eax, video_cell(column, row));
}

// Writes AL with attribute BL, CX times from the cursor on; the cursor stays.
void int10_write_char(ldr::bios_call_regs &regs) {
    if (reg_bh(regs) != 0 || !on_screen(column, row))
        return;
    int start = row * COLUMNS + column;
    int count = static_cast<int>(regs.ecx & 0xFFFF);
    // Stops at the end of the page instead of scrolling: from column 70 of row 24, `start` is 1990
    // and at most 10 cells are written.
    if (count > ROWS * COLUMNS - start)
        count = ROWS * COLUMNS - start;
    for (int i = 0; i < count; i++)
        set_cell((start + i) % COLUMNS, (start + i) / COLUMNS, reg_al(regs), reg_bl(regs));
    if (count > 0)
        view->cells_written(column, row, count);
}

// Writes AL as a terminal would: bell, backspace, line feed and carriage return act, other
// characters keep the cell's attribute and advance the cursor, scrolling at the bottom.
void int10_teletype(ldr::bios_call_regs &regs) {
    std::uint8_t ch = reg_al(regs);
    // A cursor beyond the page is pulled back to the last column or row before the character acts,
    // so `r` can reach ROWS but not pass it.
    int c = column < COLUMNS ? column : COLUMNS - 1;
    int r = row < ROWS ? row : ROWS - 1;
    switch (ch) {
    case 7:
        view->bell();
        // Returns before move_cursor, so a bell leaves even an off-page cursor where it was.
        return;
    case 8:
        // Only moves left, without erasing the cell, and stops at column 0.
        if (c > 0)
            c--;
        break;
    case 10:
        r++;
        break;
    case 13:
        c = 0;
        break;
    default:
        set_cell(c, r, ch, static_cast<std::uint8_t>(video_cell(c, r) >> 8));
        // Reported before any scroll, while the character is still at this row.
        view->cells_written(c, r, 1);
        // After column 79 the cursor goes straight to column 0 of the next row.
        if (++c == COLUMNS) {
            c = 0;
            r++;
        }
    }
    if (r == ROWS) {
        scroll_up(0, 0, ROWS - 1, COLUMNS - 1, 1, DEFAULT_ATTRIBUTE);
        r = ROWS - 1;
    }
    move_cursor(c, r);
}

} // namespace sim
