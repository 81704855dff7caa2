// What the parts of the command environment share: the command set and its conventions, the
// parser and interpreter loop, the pager, the line editor, the option scanner.
#pragma once

#include <cstddef>

namespace ldr {

// Command results; the Forth bridge adds one for a line it could not parse.
inline constexpr int COMMAND_OK = 0;
inline constexpr int COMMAND_ERROR = 1;
inline constexpr int PARSE_FAILED = 100;

using command_handler = int (*)(int argc, char *argv[]);

struct command_entry {
    const char *name;
    const char *description;
    command_handler handler;
};

// The text describing the last failure, and the buffer failing commands format it into.
inline constexpr std::size_t COMMAND_MESSAGE_SIZE = 256;
extern const char *command_message;
extern char command_message_buffer[COMMAND_MESSAGE_SIZE];

// Formats a failure text into the command message buffer (cut to fit); returns COMMAND_ERROR.
[[gnu::format(printf, 1, 2)]] int command_fail(const char *fmt, ...);

// The command set, in its one order; the program defines it.
extern const command_entry *const command_set[];
extern const std::size_t command_set_count;

// Splits a line into a fresh argument vector (the caller frees the vector only); 0 or 1.
[[nodiscard]] int parse(int *argc, char ***argv, const char *line);

// Runs a script file line by line; COMMAND_OK, or COMMAND_ERROR with the command message set.
[[nodiscard]] int run_script(const char *path);

// The interpreter loop; it never returns.
[[noreturn]] void interact();

// Pager: open, output (1 when the user quit), close, page a file (0 done, 1 quit, -1 error).
void pager_open();
int pager_output(const char *text);
void pager_close();
[[nodiscard]] int pager_file(const char *path);

// The console line editor: reads a line of at most size-1 characters into `buffer`. `prompt`
// is what the caller printed before it, shown again when the editor redraws the line. Returns
// false, the buffer empty, when the user abandoned the line (Ctrl-C).
[[nodiscard]] bool line_edit(char *buffer, int size, const char *prompt);
// Keeps a line typed at the prompt in the history that Up and Down walk in the editor.
void line_history_add(const char *line);

// Option scanner.
extern int optind;
extern int optopt;
extern int optreset;
extern char *optarg;
int getopt(int argc, char *const argv[], const char *optstring);

// Joins arguments with single spaces into a fresh allocation; null for none.
char *join_arguments(int argc, char *argv[]);

} // namespace ldr
