// The command line: a table of options, each applied to the machine's configuration. A device
// that needs an option adds one line to the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

struct sim_option {
    const char *name;
    const char *argument; // nullptr for an option without one
    const char *help;
    // Applies the option; false with a message in `error`.
    bool (*apply)(const char *value, std::string &error);
};

extern const sim_option sim_options[];
extern const std::size_t sim_options_count;

// Applies the options in `argv` (no program name) in order. Returns false with a message in
// `error`; `help` is set when --help was given.
[[nodiscard]] bool parse_options(int argc, const char *const *argv, bool &help, std::string &error);
void print_help(const char *program);

// A number in any base strtoull accepts, with an optional K, M or G suffix; without a suffix it
// counts `unit`s.
[[nodiscard]] bool parse_size(std::string_view text, std::uint64_t &value, std::uint64_t unit);

} // namespace sim
