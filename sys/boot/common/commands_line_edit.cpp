// The console line editor shared by the prompt and `read`: characters are inserted at the
// cursor, which the arrows, Home and End move; Up and Down walk the history; Tab completes.
// Keys that are no character are never stored.
#include "lib/libstand/scope_guard.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/keys.h"
#include "sys/boot/common/line_edit.h"

namespace ldr {

namespace {

// Reads keys one at a time and applies them to a line held in the caller's buffer, echoing the
// effect on the console. The helpers share an edit_line and keep 0 <= cursor <= length <= size -
// 1, which leaves room for a terminating NUL; during editing the length, not a NUL, marks the end.
// The display is updated with plain characters, spaces and backspaces, so the helpers rely on the
// console cursor standing at line.cursor when they start and leave it there when they end.
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_BACKSPACE = 8;
constexpr int CHAR_TAB = 9;
constexpr int CHAR_CTRL_R = 18;
constexpr int CHAR_CTRL_U = 21;
constexpr int CHAR_CTRL_W = 23;
constexpr int CHAR_DELETE = 127;

void put_text(const char *text, int count) {
    for (int i = 0; i < count; i++)
        putchar(text[i]);
}

void put_repeated(int c, int count) {
    for (int i = 0; i < count; i++)
        putchar(c);
}

// Shows the line from the cursor to its end, then `blanks` spaces over what stood beyond it,
// and brings the console cursor back.
void show_tail(const edit_line &line, int blanks) {
    // With length 5, cursor 2 and one blank, this prints 3 characters and a space, then 4
    // backspaces, which returns to the cursor.
    int tail = line.length - line.cursor;
    put_text(line.buffer + line.cursor, tail);
    put_repeated(' ', blanks);
    put_repeated('\b', tail + blanks);
}

// Drops the character under the cursor.
void remove_at_cursor(edit_line &line) {
    // The two regions overlap, so memmove is needed. With length 5 and cursor 2, the 2 characters
    // after the cursor move down one place.
    memmove(line.buffer + line.cursor, line.buffer + line.cursor + 1,
            static_cast<std::size_t>(line.length - line.cursor - 1));
    line.length--;
    show_tail(line, 1);
}

void rub_out(edit_line &line) {
    if (line.cursor == 0)
        return;
    line.cursor--;
    // The cursor has already stepped back, so this means it stood at the end of the line: there is
    // no tail to shift, and blanking one cell is enough.
    if (line.cursor == line.length - 1) {
        printf("\b \b");
        line.length--;
        return;
    }
    putchar('\b');
    remove_at_cursor(line);
}

// The position must lie between 0 and the length. Going right prints the characters passed over
// again, which moves the console cursor without changing what is shown.
void move_to(edit_line &line, int position) {
    if (position < line.cursor)
        put_repeated('\b', line.cursor - position);
    else
        put_text(line.buffer + line.cursor, position - line.cursor);
    line.cursor = position;
}

// Puts `text` in place of the whole line, as much of it as fits.
void replace_line(edit_line &line, const char *text) {
    move_to(line, 0);
    // The old length is kept because a shorter text leaves the end of the old one on the screen:
    // going from 9 characters to 4 takes 5 spaces and 5 backspaces.
    int old_length = line.length;
    int length = static_cast<int>(strlen(text));
    if (length > line.size - 1)
        length = line.size - 1;
    memcpy(line.buffer, text, static_cast<std::size_t>(length));
    line.length = line.cursor = length;
    put_text(line.buffer, length);
    if (old_length > length) {
        put_repeated(' ', old_length - length);
        put_repeated('\b', old_length - length);
    }
}

// Walking the history: how far back the line shown is (0: the line being typed, kept aside
// meanwhile in `draft`).
struct history_walk {
    int back;
    char *draft;
};

void walk_history(edit_line &line, history_walk &walk, int step) {
    int back = walk.back + step;
    const char *text = back == 0 ? (walk.draft != nullptr ? walk.draft : "") : history_line(back);
    if (back < 0 || text == nullptr)
        return;
    // Leaving the typed line saves it first, so that stepping back to 0 can restore it. The step
    // is 1 or -1, so text does not point at the draft being freed here.
    if (walk.back == 0) {
        line.buffer[line.length] = '\0';
        free(walk.draft);
        walk.draft = strdup(line.buffer);
    }
    walk.back = back;
    replace_line(line, text);
}

} // namespace

void line_insert(edit_line &line, const char *text, int count) {
    // Text that does not fit is cut, not refused: with size 8 and length 5, a count of 4 becomes
    // 2.
    if (count > line.size - 1 - line.length)
        count = line.size - 1 - line.length;
    if (count <= 0)
        return;
    memmove(line.buffer + line.cursor + count, line.buffer + line.cursor,
            static_cast<std::size_t>(line.length - line.cursor));
    memcpy(line.buffer + line.cursor, text, static_cast<std::size_t>(count));
    line.length += count;
    put_text(line.buffer + line.cursor, count);
    line.cursor += count;
    show_tail(line, 0);
}

void line_refresh(const edit_line &line) {
    show_tail(line, 1);
}

void line_redraw(const edit_line &line) {
    printf("%s", line.prompt);
    put_text(line.buffer, line.length);
    put_repeated('\b', line.length - line.cursor);
}

bool line_edit(char *buffer, int size, const char *prompt) {
    edit_line line = {buffer, size, 0, 0, prompt};
    history_walk walk = {0, nullptr};
    // Enter and Ctrl-C both return from inside the loop, so the guard frees the draft on either
    // way out; it captures by reference because walk_history replaces the pointer.
    scope_guard free_draft([&walk] { free(walk.draft); });
    for (;;) {
        int key = getchar();
        if (is_character(key))
            key &= 0x7F;
        switch (key) {
        case '\r':
        case '\n':
            buffer[line.length] = '\0';
            putchar('\n');
            return true;
        case CHAR_CTRL_C:
            move_to(line, line.length);
            printf("^C\n");
            buffer[0] = '\0';
            return false;
        case CHAR_BACKSPACE:
        case CHAR_DELETE:
            rub_out(line);
            break;
        case KEY_DELETE:
            if (line.cursor < line.length)
                remove_at_cursor(line);
            break;
        case CHAR_CTRL_U:
        case CHAR_CTRL_W:
            putchar('\n');
            line.length = line.cursor = 0;
            break;
        case CHAR_CTRL_R:
            putchar('\n');
            put_text(buffer, line.length);
            put_repeated('\b', line.length - line.cursor);
            break;
        case CHAR_TAB:
            line_complete(line);
            break;
        case KEY_LEFT:
            if (line.cursor > 0)
                move_to(line, line.cursor - 1);
            break;
        case KEY_RIGHT:
            if (line.cursor < line.length)
                move_to(line, line.cursor + 1);
            break;
        case KEY_HOME:
            move_to(line, 0);
            break;
        case KEY_END:
            move_to(line, line.length);
            break;
        case KEY_UP:
            walk_history(line, walk, 1);
            break;
        case KEY_DOWN:
            walk_history(line, walk, -1);
            break;
        default:
            if (is_character(key)) {
                char c = static_cast<char>(key);
                line_insert(line, &c, 1);
            }
            break;
        }
    }
}

} // namespace ldr
