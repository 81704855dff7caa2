// The video console's terminal emulation: ESC "[" sequences for the cursor ("H"), clearing
// ("J") and colours ("m"); anything it does not know is shown as it came.
#include "sys/boot/i386/libi386/ansi_terminal.h"

#include "lib/libstand/stand.h"

namespace ldr {

namespace {

// Passes output characters through a state machine held in ansi_terminal. Outside a sequence they
// go straight to the screen; ESC and "[" start the collection of decimal arguments, which a final
// letter turns into a cursor move, a clear or new colours. A sequence that does not fit is
// replayed as visible characters. Either way the state returns to none. last_argument is the index
// of the newest argument, -1 while there is none.
constexpr int ESC = 0x1B;
// Larger escape arguments stop growing, so a long run of digits cannot overflow.
constexpr int ARGUMENT_LIMIT = 100000;
constexpr int DEFAULT_FOREGROUND = 7;
constexpr int DEFAULT_BACKGROUND = 0;
// The intensity bit above the three colour bits: red 4 becomes 12.
constexpr int BRIGHT = 8;

// From the ANSI colour number to the BIOS colour.
constexpr int colour_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Shows what the sequence collected so far, the arguments' digits run together, then `c`.
void abandon_escape(ansi_terminal &t, const terminal_screen &screen, int c) {
    screen.raw_output(ESC);
    // The state tells whether a "[" was swallowed and must be shown too, so the reset comes last.
    if (t.escape == escape_state::after_bracket)
        screen.raw_output('[');
    // Prints nothing when last_argument is -1, as after ESC and a character other than "[".
    for (int i = 0; i <= t.last_argument; i++) {
        char digits[16];
        sprintf(digits, "%d", t.arguments[i]);
        for (const char *p = digits; *p != '\0'; p++)
            screen.raw_output(*p);
    }
    screen.raw_output(c);
    terminal_reset_escape(t);
}

void set_colours(ansi_terminal &t) {
    // A bare ESC "[m" acts as a single 0 and restores the default colours.
    if (t.last_argument < 0) {
        t.last_argument = 0;
        t.arguments[0] = 0;
    }
    // Codes apply from left to right, each on the result of the one before: "31;1" sets 4, then
    // 12.
    for (int i = 0; i <= t.last_argument; i++) {
        int n = t.arguments[i];
        if (n == 0) {
            terminal_default_colours(t);
        } else if (n == 1) {
            t.foreground |= BRIGHT;
        } else if (n == 4 || n == 5) {
            t.background |= BRIGHT;
        } else if (n == 7) {
            int swapped = t.foreground;
            t.foreground = t.background;
            t.background = swapped;
        } else if (n >= 30 && n <= 37) {
            t.foreground = colour_map[n - 30];
        } else if (n >= 40 && n <= 47) {
            t.background = colour_map[n - 40];
        } else if (n == 39) {
            t.foreground = DEFAULT_FOREGROUND;
        } else if (n == 49) {
            t.background = DEFAULT_BACKGROUND;
        }
    }
}

// One character of an escape sequence after ESC "[".
void sequence_character(ansi_terminal &t, const terminal_screen &screen, int c) {
    if (c >= '0' && c <= '9') {
        if (t.last_argument < 0) {
            t.last_argument = 0;
            t.arguments[0] = 0;
        }
        int &argument = t.arguments[t.last_argument];
        // The check precedes the multiplication, so 99999 can still grow to 999999, and further
        // digits are ignored.
        if (argument < ARGUMENT_LIMIT)
            argument = argument * 10 + (c - '0');
        return;
    }
    switch (c) {
    case ';':
        if (t.last_argument < 0) {
            t.last_argument = 0;
        } else if (t.last_argument < TERMINAL_MAX_ARGUMENTS - 1) {
            // Starting at 0 makes an argument without digits count as 0: "1;m" applies 1, then 0.
            t.arguments[++t.last_argument] = 0;
        } else {
            abandon_escape(t, screen, c);
        }
        return;
    case 'H':
        if (t.last_argument < 0) {
            screen.move_cursor(0, 0);
        } else if (t.last_argument == 1) {
            // The sequence gives row then column from 1, the screen takes column then row from 0:
            // "5;10H" calls move_cursor(9, 4).
            screen.move_cursor(t.arguments[1] - 1, t.arguments[0] - 1);
        } else {
            abandon_escape(t, screen, c);
            return;
        }
        terminal_reset_escape(t);
        return;
    case 'J':
        // Only the form without arguments clears; "2J" is shown as text.
        if (t.last_argument >= 0) {
            abandon_escape(t, screen, c);
            return;
        }
        screen.clear_to_end();
        terminal_reset_escape(t);
        return;
    case 'm':
        set_colours(t);
        terminal_reset_escape(t);
        return;
    default:
        abandon_escape(t, screen, c);
        return;
    }
}

} // namespace

// Leaves the colours alone, so they last from one sequence to the next.
void terminal_reset_escape(ansi_terminal &terminal) {
    terminal.escape = escape_state::none;
    terminal.last_argument = -1;
}

void terminal_default_colours(ansi_terminal &terminal) {
    terminal.foreground = DEFAULT_FOREGROUND;
    terminal.background = DEFAULT_BACKGROUND;
}

void terminal_output(ansi_terminal &terminal, const terminal_screen &screen, int c) {
    switch (terminal.escape) {
    case escape_state::none:
        if (c == ESC) {
            terminal.escape = escape_state::after_esc;
        } else {
            screen.raw_output(c);
        }
        return;
    case escape_state::after_esc:
        if (c == '[') {
            terminal.escape = escape_state::after_bracket;
            terminal.arguments[0] = 0;
            terminal.last_argument = -1;
        } else {
            // A second ESC also lands here: it is shown and does not begin a new sequence.
            abandon_escape(terminal, screen, c);
        }
        return;
    case escape_state::after_bracket:
        sequence_character(terminal, screen, c);
        return;
    }
}

} // namespace ldr
