// The line editor's parts: the line being edited and how it is shown, the history of lines
// typed at the prompt, and completion.
#pragma once

namespace ldr {

// The line being edited, shown on the consoles from the prompt on, the console cursor at
// `cursor`.
struct edit_line {
    char *buffer;
    int size; // the line holds at most size - 1 characters
    int length;
    int cursor;
    const char *prompt; // what stands before the line on the screen
};

// Inserts up to `count` characters of `text` at the cursor, as many as the line has room for,
// and shows them; the cursor ends after them.
void line_insert(edit_line &line, const char *text, int count);
// Shows the line from the cursor on again, over what other output left there.
void line_refresh(const edit_line &line);
// Shows the prompt and the line again on a fresh row, the cursor where it was.
void line_redraw(const edit_line &line);

// The line typed `back` lines ago (1 for the last), or null beyond the history.
[[nodiscard]] const char *history_line(int back);

// Completes the word before the cursor: a command name first on the line, then a variable
// name (after "$", "${", or as the argument of set, unset and show) or a path. Inserts what
// all the choices share; when that is nothing and several remain, lists them.
void line_complete(edit_line &line);

} // namespace ldr
