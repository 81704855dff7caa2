// An ISA Plug and Play card on the configuration ports 0x279 and 0xA79 and the read port the
// loader chooses: initiation key, serial isolation, card select number and resource data.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

inline constexpr std::uint16_t ISA_PNP_ADDRESS = 0x279;
inline constexpr std::uint16_t ISA_PNP_WRITE_DATA = 0xA79;
// Where a read port can lie.
inline constexpr std::uint16_t ISA_PNP_READ_FIRST = 0x203;
inline constexpr std::uint16_t ISA_PNP_READ_COUNT = 0x400 - 0x203;

std::uint8_t isa_pnp_read(std::uint16_t port);
void isa_pnp_write(std::uint16_t port, std::uint8_t value);

// --isa-pnp-card ID:NAME[:COMPATIBLE]: a card with that identifier (three letters and four
// hexadecimal digits), ANSI name and compatible identifier.
bool isa_pnp_card_option(const char *value, std::string &error);

} // namespace sim
