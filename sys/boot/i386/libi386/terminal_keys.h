// The keys of a terminal on a byte line (the serial console): the ANSI (VT100) sequences that
// terminals send for the keys that are no character become those keys' codes.
#pragma once

namespace ldr {

// The next key (sys/boot/common/keys.h) from the line whose bytes `read_byte` gives (-1 when
// none is waiting); -1 when no key has begun. After an ESC the rest of a sequence is waited for
// a short while: an ESC that nothing follows in that time is the ESC key. A sequence that is no
// known key is KEY_OTHER; its bytes are never characters.
[[nodiscard]] int terminal_key_read(int (*read_byte)());

// Whether a byte read past the last key waits to be the next one.
[[nodiscard]] bool terminal_key_pending();

} // namespace ldr
