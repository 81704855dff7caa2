// The table of the keys without a character.
#include "sim/special_keys.h"

namespace sim {

namespace {

// Ties each named key to its scan code and its terminal escape sequences, in one constant table
// that the lookups walk from the top. Names and terminal bytes lead to a BIOS key word, and a key
// word leads back to terminal bytes.
struct special_key {
    const char *name;
    std::uint8_t scan_code;
    // What terminals send, the usual form first: the serial line sends that one, and the
    // terminal is understood in every form.
    const char *sequences[4];
};

// Entries with fewer than four sequences leave the rest null. No sequence here is the start of
// another, so table order does not decide which key matches; a new one must keep that.
constexpr special_key keys[] = {
    {"up", 0x48, {"\x1b[A", "\x1bOA"}},
    {"down", 0x50, {"\x1b[B", "\x1bOB"}},
    {"right", 0x4D, {"\x1b[C", "\x1bOC"}},
    {"left", 0x4B, {"\x1b[D", "\x1bOD"}},
    {"home", 0x47, {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~"}},
    {"end", 0x4F, {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~"}},
    {"insert", 0x52, {"\x1b[2~"}},
    {"delete", 0x53, {"\x1b[3~"}},
    {"pageup", 0x49, {"\x1b[5~"}},
    {"pagedown", 0x51, {"\x1b[6~"}},
    {"f1", 0x3B, {"\x1bOP", "\x1b[11~"}},
    {"f2", 0x3C, {"\x1bOQ", "\x1b[12~"}},
    {"f3", 0x3D, {"\x1bOR", "\x1b[13~"}},
    {"f4", 0x3E, {"\x1bOS", "\x1b[14~"}},
    {"f5", 0x3F, {"\x1b[15~"}},
    {"f6", 0x40, {"\x1b[17~"}},
    {"f7", 0x41, {"\x1b[18~"}},
    {"f8", 0x42, {"\x1b[19~"}},
    {"f9", 0x43, {"\x1b[20~"}},
    {"f10", 0x44, {"\x1b[21~"}},
};

std::uint16_t key_word(const special_key &k) {
    // Up, scan code 0x48, becomes 0x4800.
    return static_cast<std::uint16_t>(k.scan_code << 8);
}

} // namespace

std::uint16_t key_of_name(std::string_view name) {
    for (const special_key &k : keys)
        if (name == k.name)
            return key_word(k);
    return 0;
}

std::string key_names() {
    std::string names;
    for (const special_key &k : keys)
        names += std::string(names.empty() ? "" : " ") + k.name;
    return names;
}

std::string terminal_bytes_of_key(std::uint16_t key) {
    // A character wins over the scan code: 0x0E08 gives the single byte 0x08.
    if ((key & 0xFF) != 0)
        return std::string(1, static_cast<char>(key & 0xFF));
    for (const special_key &k : keys)
        if (key == key_word(k))
            return k.sequences[0];
    return std::string(1, '\0');
}

std::uint16_t key_of_terminal_bytes(std::string_view bytes, std::size_t &length) {
    for (const special_key &k : keys)
        for (const char *sequence : k.sequences)
            if (sequence != nullptr && bytes.starts_with(sequence)) {
                // Written only on a match, so `length` means nothing when the result is 0.
                length = std::string_view(sequence).size();
                return key_word(k);
            }
    return 0;
}

} // namespace sim
