// The keys of the BIOS keyboard service (interrupt 0x16) as the console delivers them.
#pragma once

#include <cstdint>

namespace ldr {

// The key (sys/boot/common/keys.h) of a BIOS key word: the character in the low byte, or, when
// that is 0 (0xE0 for the keys of the extended keyboard), the scan code in the high byte.
[[nodiscard]] int bios_key(std::uint16_t key_word);

} // namespace ldr
