// The BIOS timer's tick count, a reading far cheaper than the real-time clock's: it tells a
// caller that is not waiting whether the clock can have moved since it last looked.
#pragma once

#include <cstdint>

namespace ldr {

// Ticks (about 18.2 a second) since midnight: interrupt 0x1A function 0x00.
std::uint32_t timer_ticks();

} // namespace ldr
