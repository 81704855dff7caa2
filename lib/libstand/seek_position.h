// The position rules of a reader whose files have a known size and no bytes before their start.
#pragma once

#include "lib/libstand/stand.h"

namespace ldr {

// The position that a seek by `offset` from `whence` asks for in a file of `size` bytes now at
// `position` (from the end, the offset counts back): the new position, or -1 with errnum set
// for an unknown `whence` or a position before the start or past what off_t holds. A position
// past the end is allowed; reading there finds nothing.
[[nodiscard]] off_t seek_position(off_t position, off_t size, off_t offset, int whence);

} // namespace ldr
