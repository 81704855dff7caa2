// The files the simulator takes scripts and maps from: regular files and pipes only, so that a
// device without an end (/dev/zero) is refused rather than read for ever, and never more than a
// bound.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

struct input_file {
    int fd = -1;
    bool is_pipe = false; // can be read as it comes, rather than whole at the start
    bool is_stdin = false;
    std::string shown; // the name as messages give it
};

// Whether fd is a regular file or a pipe.
bool is_script_source(int fd);

// Opens the file `name` (or takes standard input) for `option`; false with a message in `error`
// when it cannot be opened or is neither a regular file nor a pipe. A named pipe without a
// writer yet waits for one.
[[nodiscard]] bool open_input(const std::string &name, const char *option, input_file &file,
                              std::string &error);
[[nodiscard]] bool open_stdin_input(const char *option, input_file &file, std::string &error);
// Closes the file (standard input stays open).
void close_input(input_file &file);

// Reads the rest of the file into `text`; false with a message in `error` when a read fails or
// it holds more than `limit` bytes.
[[nodiscard]] bool read_input(const input_file &file, const char *option, std::size_t limit,
                              std::string &text, std::string &error);

} // namespace sim
