// The handoff dump's file format.
#include "sim/handoff_dump.h"

#include <cstring>

namespace sim {

namespace {

// Turns a handoff_dump into the file's bytes and back, and lets a reader treat the decoded pieces
// as memory. The encoder and the decoder walk the same fields in the same order and widths, so a
// change to one needs the matching change in the other. Decoding reports no errors: it fills a
// dump from whatever bytes it gets.
constexpr char MAGIC[] = "BXHANDOF";
constexpr std::size_t MAGIC_SIZE = 8;
constexpr std::uint32_t FLAG_AMD64 = 1;

void put(std::string &out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Little-endian reads that run out as zeros.
struct cursor {
    std::string_view bytes;
    std::size_t at = 0;

    std::uint64_t take(int count) {
        std::uint64_t value = 0;
        // The position advances past the end too, so compare it with the size before using it as
        // an offset. Bytes 0x34 0x12 give 0x1234.
        for (int i = 0; i < count; i++, at++)
            if (at < bytes.size())
                value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[at]))
                         << (8 * i);
        return value;
    }
};

} // namespace

std::string encode_handoff_dump(const handoff_dump &dump) {
    std::string out(MAGIC, MAGIC_SIZE);
    const handoff::kernel_entry &k = dump.entry;
    put(out, k.amd64 ? FLAG_AMD64 : 0, 4);
    put(out, k.entry, 8);
    for (std::uint32_t word : k.words)
        put(out, word, 4);
    put(out, k.level4_table, 8);
    put(out, k.gdt_base, 8);
    put(out, k.gdt_limit, 4);
    for (const memory_piece &p : dump.pieces) {
        put(out, p.address, 8);
        put(out, p.bytes.size(), 4);
        out += p.bytes;
    }
    return out;
}

handoff_dump decode_handoff_dump(std::string_view bytes) {
    handoff_dump dump;
    cursor c{bytes, MAGIC_SIZE};
    handoff::kernel_entry &k = dump.entry;
    k.amd64 = (c.take(4) & FLAG_AMD64) != 0;
    k.entry = c.take(8);
    for (std::uint32_t &word : k.words)
        word = static_cast<std::uint32_t>(c.take(4));
    k.level4_table = c.take(8);
    k.gdt_base = c.take(8);
    k.gdt_limit = static_cast<std::uint16_t>(c.take(4));
    while (c.at < bytes.size()) {
        memory_piece p;
        p.address = c.take(8);
        std::uint64_t length = c.take(4);
        // A piece header cut short leaves the position beyond the end, where the subtraction below
        // would wrap around. With 100 bytes, a start of 96 and a length of 10, 4 bytes are kept.
        std::size_t start = c.at < bytes.size() ? c.at : bytes.size();
        std::size_t kept = length < bytes.size() - start ? length : bytes.size() - start;
        p.bytes.assign(bytes.substr(start, kept));
        c.at = start + kept;
        dump.pieces.push_back(std::move(p));
    }
    return dump;
}

bool read_handoff_dump(void *context, std::uint64_t address, void *buffer, std::size_t length) {
    const auto *dump = static_cast<const handoff_dump *>(context);
    // The first piece that holds the whole range wins. Comparing differences keeps a huge address
    // or length from overflowing a sum.
    for (const memory_piece &p : dump->pieces)
        if (address >= p.address && address - p.address <= p.bytes.size() &&
            length <= p.bytes.size() - (address - p.address)) {
            std::memcpy(buffer, p.bytes.data() + (address - p.address), length);
            return true;
        }
    return false;
}

} // namespace sim
