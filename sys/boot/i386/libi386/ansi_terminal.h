// The video console's small ANSI terminal emulation: a state machine that turns the bytes
// written to the console into actions on a screen (characters as they are, cursor moves,
// clearing) and keeps the colours text is written in. It knows nothing of the BIOS.
#pragma once

namespace ldr {

// What the terminal does to its screen.
struct terminal_screen {
    void (*raw_output)(int c);                // a character as it is, control characters included
    void (*move_cursor)(int column, int row); // counted from 0; the screen keeps it on itself
    void (*clear_to_end)();                   // from the cursor to the end of the screen
};

inline constexpr int TERMINAL_MAX_ARGUMENTS = 8;

enum class escape_state { none, after_esc, after_bracket };

struct ansi_terminal {
    int foreground; // BIOS colours, 0 to 15
    int background;
    escape_state escape;
    int arguments[TERMINAL_MAX_ARGUMENTS];
    int last_argument; // index of the last argument, -1 for none
};

// Forgets an escape sequence under way.
void terminal_reset_escape(ansi_terminal &terminal);

// Grey on black.
void terminal_default_colours(ansi_terminal &terminal);

// Takes one byte written to the console, acting on `screen`.
void terminal_output(ansi_terminal &terminal, const terminal_screen &screen, int c);

} // namespace ldr
