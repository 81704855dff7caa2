// Reading the lines of a script, one reader and one limit for `include` and for a file run as
// Forth. A line too long for the limit is refused, never cut: cut in two, it would run as two
// different lines.
#pragma once

#include <cstddef>

namespace ldr {

// A line holds at most SCRIPT_LINE_SIZE - 1 characters.
inline constexpr int SCRIPT_LINE_SIZE = 256;
inline constexpr int SCRIPT_LINE_TOO_LONG = -2;

// Reads the next line of fd (a CR or LF ends it and is dropped) into line, NUL-terminated; the
// count stored, -1 at the end of the file or on a read error, or SCRIPT_LINE_TOO_LONG when the
// line goes on past the limit (the file is then left inside it).
[[nodiscard]] int read_script_line(int fd, char (&line)[SCRIPT_LINE_SIZE]);

// The refusal of line number `number` for its length, as the user sees it.
void format_long_line(char *buffer, std::size_t size, int number);

} // namespace ldr
