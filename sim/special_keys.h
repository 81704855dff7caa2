// The keys that are no character, as the simulated PC meets them: by name in key scripts, by
// scan code from the keyboard, and as the escape sequences a terminal sends on a serial line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// The BIOS key word (scan code in the high byte, 0 in the low one) of a key named in a script
// ("up", "f1", ...); 0 for no such name.
std::uint16_t key_of_name(std::string_view name);
// The names, separated by spaces, for messages.
std::string key_names();

// What a terminal sends on a serial line for a BIOS key word: the character itself, or the
// escape sequence of a key without one (a lone NUL for a key no terminal has).
std::string terminal_bytes_of_key(std::uint16_t key);

// The key whose escape sequence starts `bytes`, and the sequence's length; 0 when none does.
std::uint16_t key_of_terminal_bytes(std::string_view bytes, std::size_t &length);

} // namespace sim
