// One ISA Plug and Play card. It waits for the initiation key, then answers serial isolation
// bit by bit (0x55 then 0xAA for a one) while it has no card select number, takes the number
// it is given, and hands out its resource data byte by byte once woken with that number.
#include "sim/isa_pnp_card.h"

#include <cctype>
#include <vector>

#include "sim/config.h"

namespace sim {

namespace {

enum class card_state { wait_for_key, sleep, isolation, config };

struct card {
    card_state state = card_state::wait_for_key;
    int key_matched = 0;
    std::uint8_t reg = 0;
    std::uint16_t read_port = 0;
    std::uint8_t csn = 0;
    int isolation_read = 0; // reads of the 72 bits, two per bit
    std::size_t resource_at = 0;
};

card &the_card() {
    static card c;
    return c;
}

std::uint8_t key_byte(int index) {
    std::uint8_t v = 0x6A;
    for (int i = 0; i < index; i++)
        v = static_cast<std::uint8_t>((v >> 1) | (((v ^ (v >> 1)) << 7) & 0xFF));
    return v;
}

bool compress(const std::string &text, std::uint8_t out[4]) {
    if (text.size() != 7)
        return false;
    std::uint8_t letters[3];
    for (int i = 0; i < 3; i++) {
        if (!std::isupper(static_cast<unsigned char>(text[i])))
            return false;
        letters[i] = static_cast<std::uint8_t>(text[i] - 0x40);
    }
    unsigned digits = 0;
    for (int i = 3; i < 7; i++) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
        digits = digits << 4 | static_cast<unsigned>(std::stoi(text.substr(i, 1), nullptr, 16));
    }
    out[0] = static_cast<std::uint8_t>(letters[0] << 2 | letters[1] >> 3);
    out[1] = static_cast<std::uint8_t>((letters[1] & 7) << 5 | letters[2]);
    out[2] = static_cast<std::uint8_t>(digits >> 8);
    out[3] = static_cast<std::uint8_t>(digits);
    return true;
}

// The 9 serial identifier bytes: identifier, serial number 1, and the checksum of the 64 bits.
std::vector<std::uint8_t> serial_identifier() {
    std::vector<std::uint8_t> id(config().isa_pnp_card.identifier,
                                 config().isa_pnp_card.identifier + 4);
    id.insert(id.end(), {1, 0, 0, 0});
    std::uint8_t c = 0x6A;
    for (int i = 0; i < 64; i++) {
        int bit = id[i / 8] >> (i % 8) & 1;
        c = static_cast<std::uint8_t>((c >> 1) | (((c ^ (c >> 1) ^ bit) << 7) & 0xFF));
    }
    id.push_back(c);
    return id;
}

std::vector<std::uint8_t> resource_data() {
    const isa_pnp_card_spec &spec = config().isa_pnp_card;
    // Sized first and filled by index: GCC 12 misreads a growing vector's copies at -O3.
    std::vector<std::uint8_t> data(3 + 3 + spec.name.size() + (spec.has_compatible ? 5 : 0) + 2);
    std::size_t n = 0;
    auto put = [&](unsigned value) { data[n++] = static_cast<std::uint8_t>(value); };
    put(0x0A); // version item
    put(0x10);
    put(0x00);
    put(0x82); // identifier string
    put(spec.name.size() & 0xFF);
    put(spec.name.size() >> 8);
    for (char c : spec.name)
        put(static_cast<unsigned char>(c));
    if (spec.has_compatible) {
        put(0x1C);
        for (int k = 0; k < 4; k++)
            put(spec.compatible[k]);
    }
    put(0x79); // end tag
    put(0);
    return data;
}

} // namespace

bool isa_pnp_card_option(const char *value, std::string &error) {
    std::string v = value;
    std::size_t colon = v.find(':');
    isa_pnp_card_spec spec;
    std::size_t second = colon == std::string::npos ? colon : v.find(':', colon + 1);
    std::string id = v.substr(0, colon);
    spec.name = colon == std::string::npos ? "" : v.substr(colon + 1, second - colon - 1);
    spec.has_compatible = second != std::string::npos;
    if (colon == std::string::npos || !compress(id, spec.identifier) ||
        (spec.has_compatible && !compress(v.substr(second + 1), spec.compatible))) {
        error = std::string("--isa-pnp-card: '") + value +
                "' is not ID:NAME[:COMPATIBLE] with identifiers such as PNP0501";
        return false;
    }
    spec.present = true;
    config().isa_pnp_card = spec;
    return true;
}

std::uint8_t isa_pnp_read(std::uint16_t port) {
    card &c = the_card();
    if (!config().isa_pnp_card.present || port != c.read_port)
        return 0xFF;
    if (c.state == card_state::isolation && c.reg == 1 && c.isolation_read < 144) {
        static const std::vector<std::uint8_t> id = serial_identifier();
        int bit_index = c.isolation_read / 2;
        bool first = c.isolation_read % 2 == 0;
        c.isolation_read++;
        if ((id[bit_index / 8] >> (bit_index % 8) & 1) == 0)
            return 0xFF;
        return first ? 0x55 : 0xAA;
    }
    if (c.state == card_state::config && c.reg == 5)
        return 1;
    if (c.state == card_state::config && c.reg == 4) {
        static const std::vector<std::uint8_t> data = resource_data();
        return c.resource_at < data.size() ? data[c.resource_at++] : 0;
    }
    return 0xFF;
}

void isa_pnp_write(std::uint16_t port, std::uint8_t value) {
    card &c = the_card();
    if (!config().isa_pnp_card.present)
        return;
    if (port == ISA_PNP_ADDRESS) {
        if (c.state == card_state::wait_for_key) {
            c.key_matched = value == key_byte(c.key_matched) ? c.key_matched + 1
                            : value == key_byte(0)           ? 1
                                                             : 0;
            if (c.key_matched == 32)
                c.state = card_state::sleep;
            return;
        }
        c.reg = value;
        if (value == 1)
            c.isolation_read = 0;
        return;
    }
    if (port != ISA_PNP_WRITE_DATA || c.state == card_state::wait_for_key)
        return;
    switch (c.reg) {
    case 0:
        c.read_port = static_cast<std::uint16_t>(value << 2 | 3);
        break;
    case 2:
        if (value & 4)
            c.csn = 0;
        if (value & 2) {
            c.state = card_state::wait_for_key;
            c.key_matched = 0;
        }
        break;
    case 3:
        if (value != c.csn)
            c.state = card_state::sleep;
        else if (value == 0)
            c.state = card_state::isolation;
        else
            c.state = card_state::config, c.resource_at = 0;
        c.isolation_read = 0;
        break;
    case 6:
        if (c.state == card_state::isolation) {
            c.csn = value;
            c.state = card_state::config;
            c.resource_at = 0;
        }
        break;
    default:
        break;
    }
}

} // namespace sim
