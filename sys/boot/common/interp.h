// Running one line of commands, shared by the prompt and the script runner.
#pragma once

namespace ldr {

// Parses `line` and runs the command it names, printing any failure; sets "interpret" to "OK".
// Returns the command's result, PARSE_FAILED, or COMMAND_ERROR for an unknown command.
int run_line(const char *line);

} // namespace ldr
