// A handoff as the decoder read it, kept in a file: how the kernel was entered and each piece of
// memory the decoder read. The exec service writes one (--handoff-dump); the decoder's fuzz
// target reads them as seeds, and reads any other bytes as a damaged one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/libhandoff/handoff.h"

namespace sim {

struct memory_piece {
    std::uint64_t address;
    std::string bytes;
};

struct handoff_dump {
    handoff::kernel_entry entry{};
    std::vector<memory_piece> pieces;
};

// The file: "BXHANDOF", a flags word (bit 0: amd64), the entry, the eight words, the level-4
// table, the descriptor table's base and limit, then pieces (address, length, bytes) to the
// end, all little-endian.
std::string encode_handoff_dump(const handoff_dump &dump);
// Reads as much of a file as there is: a short header reads as zeros, a piece cut short keeps
// the bytes that are there.
handoff_dump decode_handoff_dump(std::string_view bytes);

// A reader over a dump's pieces (context: the handoff_dump); a range must lie in one piece.
bool read_handoff_dump(void *context, std::uint64_t address, void *buffer, std::size_t length);

} // namespace sim
