// One ISA Plug and Play card. It waits for the initiation key, then answers serial isolation
// bit by bit (0x55 then 0xAA for a one) while it has no card select number, takes the number
// it is given, and hands out its resource data byte by byte once woken with that number.
#include "sim/isa_pnp_card.h"

#include <vector>

#include "sim/config.h"
#include "sim/pnp_resources.h"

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

// The 9 serial identifier bytes: identifier, serial number 1, and the checksum of the 64 bits.
std::vector<std::uint8_t> serial_identifier() {
    std::vector<std::uint8_t> id(config().isa_pnp_card->identifier,
                                 config().isa_pnp_card->identifier + 4);
    id.insert(id.end(), {1, 0, 0, 0});
    std::uint8_t c = 0x6A;
    for (int i = 0; i < 64; i++) {
        int bit = id[i / 8] >> (i % 8) & 1;
        c = static_cast<std::uint8_t>((c >> 1) | (((c ^ (c >> 1) ^ bit) << 7) & 0xFF));
    }
    id.push_back(c);
    return id;
}

} // namespace

bool isa_pnp_card_option(const char *value, std::string &error) {
    pnp_device_spec spec;
    if (!parse_pnp_device("--isa-pnp-card", value, spec, error))
        return false;
    config().isa_pnp_card = spec;
    return true;
}

std::uint8_t isa_pnp_read(std::uint16_t port) {
    card &c = the_card();
    if (!config().isa_pnp_card || port != c.read_port)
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
        static const std::vector<std::uint8_t> data =
            pnp_resource_data(*config().isa_pnp_card, true);
        return c.resource_at < data.size() ? data[c.resource_at++] : 0;
    }
    return 0xFF;
}

void isa_pnp_write(std::uint16_t port, std::uint8_t value) {
    card &c = the_card();
    if (!config().isa_pnp_card)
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
