// The person's terminal as the machine's keyboard: raw mode, keys decoded to BIOS key words,
// and the terminal restored however the run ends.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// The key that ends a run at the terminal: Ctrl-].
inline constexpr std::uint8_t QUIT_KEY = 0x1D;

// When standard input is a terminal, puts it in raw mode and returns true.
bool terminal_keyboard();
// The keys typed since the last call (never waits). QUIT_KEY ends the run.
std::vector<std::uint16_t> terminal_read_keys();
// Whether QUIT_KEY is among the keys typed and not yet read; the others stay for
// terminal_read_keys. Safe from another thread.
bool terminal_quit_typed();
// Waits at most `microseconds` for a key.
void terminal_wait_for_key(std::uint64_t microseconds);
void terminal_restore();

} // namespace sim
