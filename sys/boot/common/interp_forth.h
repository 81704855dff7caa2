// The loader's bridge to Forth: every line the loader runs, typed or read from a file, goes
// through the one Forth VM made here, on which each command is also a Forth word.
#pragma once

#include "lib/libforth/forth.h"

namespace ldr {

// Makes the Forth system and VM, turns the command set into words and runs /boot/boot.4th when
// it can be opened. Called once, before any other line runs.
void forth_start();

// Runs one NUL-terminated line, prints what its outcome calls for ("Aborted!", "Parse error!",
// a failing command's message), sets "interpret" and returns the kit's result code. `bye`
// ends the loader.
forth::cell forth_run_line(const char *text);

// Runs the open file fd line by line as Forth source; returns the last result code, or the
// first that is not THROW_QUIT, RESULT_OUT_OF_TEXT or RESULT_BYE. A line longer than a script
// line may be (script_reader.h) is refused and ends the file with RESULT_ERROR_EXIT.
[[nodiscard]] forth::cell forth_exec_file(int fd);

// The VM's source identifier: 0 for the console, a descriptor while a file runs, -1 for an
// evaluated string. The only VM field the rest of the loader writes.
forth::cell &forth_source_id();

} // namespace ldr
