// The ISA Plug and Play enumerator: cards isolated one at a time through the configuration
// ports, each given a card select number and read for its identifiers and name.
#include <cstdint>

#include "lib/libstand/stand.h"
#include "sys/boot/common/platform_ops.h"
#include "sys/boot/common/pnp.h"
#include "sys/boot/i386/libi386/pnp_enumerators.h"

namespace ldr {

// Finds ISA Plug and Play cards and appends each one it can read to the loader's PnP devices.
// isa_pnp_enumerate chooses the read port from isa_pnp_data_port: a negative value skips the scan,
// a valid port is the sole one tried, and otherwise candidate ports are probed in turn. isolate
// makes the cards compete bit by bit, numbers each winner and has read_resources fetch its
// description byte by byte. The PnP BIOS enumerator also sets this variable, so its answer counts
// only if it runs first.
constinit int isa_pnp_data_port = 0;

namespace {

constexpr std::uint16_t ADDRESS_PORT = 0x279;
constexpr std::uint16_t WRITE_DATA_PORT = 0xA79;

constexpr std::uint8_t SET_READ_PORT = 0;
constexpr std::uint8_t SERIAL_ISOLATION = 1;
constexpr std::uint8_t CONFIG_CONTROL = 2;
constexpr std::uint8_t WAKE = 3;
constexpr std::uint8_t RESOURCE_DATA = 4;
constexpr std::uint8_t STATUS = 5;
constexpr std::uint8_t SET_CSN = 6;

constexpr std::uint8_t RESET_CSN = 4;
constexpr std::uint8_t WAIT_FOR_KEY = 2;
constexpr int MAX_ITEMS = 1000;
constexpr int STATUS_POLLS = 100;

// The address port selects the register, so it has to be written before the value.
void write_register(std::uint8_t reg, std::uint8_t value) {
    platform_ops.port_write_byte(ADDRESS_PORT, reg);
    platform_ops.port_write_byte(WRITE_DATA_PORT, value);
}

void send_key() {
    // The two zero writes put the cards' key detectors back to their start; the 32 key values must
    // then follow in exact order.
    platform_ops.port_write_byte(ADDRESS_PORT, 0);
    platform_ops.port_write_byte(ADDRESS_PORT, 0);
    std::uint8_t v = 0x6A;
    for (int i = 0; i < 32; i++) {
        platform_ops.port_write_byte(ADDRESS_PORT, v);
        // Shifts right and feeds bit 0 xor bit 1 in at the top: for 0x6A those bits are 0 and 1,
        // so 0x35 gains 0x80 and the next value is 0xB5.
        v = static_cast<std::uint8_t>((v >> 1) | (((v ^ (v >> 1)) << 7) & 0xFF));
    }
}

// One byte of the selected card's resource data; false when the card never says it is ready.
bool read_resource_byte(std::uint16_t port, std::uint8_t &byte) {
    for (int poll = 0;; poll++) {
        if (poll == STATUS_POLLS) {
            printf("PnP device failed to report resource data\n");
            return false;
        }
        platform_ops.port_write_byte(ADDRESS_PORT, STATUS);
        if (platform_ops.port_read_byte(port) & 1)
            break;
        delay(1);
    }
    // Polling left STATUS selected, so the data register has to be addressed again before the
    // read.
    platform_ops.port_write_byte(ADDRESS_PORT, RESOURCE_DATA);
    byte = platform_ops.port_read_byte(port);
    return true;
}

// Reads the resource data into `device`; false for a card that failed or never ended it.
bool read_resources(std::uint16_t port, pnp_device *device) {
    // The item limit ends the walk over data that never shows an end tag.
    for (int item = 0; item < MAX_ITEMS; item++) {
        std::uint8_t tag;
        if (!read_resource_byte(port, tag))
            return false;
        std::uint32_t length;
        // A large tag is followed by a two-byte length, low byte first. A small tag packs number
        // and length together: 0x15 is item 2 with 5 bytes.
        if (tag & PNP_LARGE_ITEM) {
            std::uint8_t low, high;
            if (!read_resource_byte(port, low) || !read_resource_byte(port, high))
                return false;
            length = static_cast<std::uint32_t>(high) << 8 | low;
        } else {
            length = tag & 7;
        }
        std::uint8_t number = (tag & PNP_LARGE_ITEM) ? (tag & 0x7F) : ((tag >> 3) & 0x0F);
        bool small = (tag & PNP_LARGE_ITEM) == 0;
        if (small && number == PNP_SMALL_END)
            return true;
        // The item's bytes; a name longer than the buffer keeps its start.
        char data[256];
        for (std::uint32_t i = 0; i < length; i++) {
            std::uint8_t byte;
            if (!read_resource_byte(port, byte))
                return false;
            // Bytes that do not fit are still read from the card, or the next tag would be taken
            // from the middle of this item. Of 300 bytes, 255 are kept and the NUL goes to
            // data[255].
            if (i < sizeof data - 1)
                data[i] = static_cast<char>(byte);
        }
        data[length < sizeof data - 1 ? length : sizeof data - 1] = '\0';
        if (small && number == PNP_SMALL_COMPATIBLE_ID && length == 4) {
            char text[8];
            pnp_eisa_identifier(reinterpret_cast<const std::uint8_t *>(data), text);
            pnp_add_identifier(device, text);
            return true;
        }
        if (!small && number == PNP_LARGE_ANSI_NAME && device->description == nullptr)
            device->description = strdup(data);
    }
    return false;
}

// Isolates the cards answering at read port `port`; returns how many answered.
int isolate(std::uint16_t port) {
    send_key();
    write_register(CONFIG_CONTROL, RESET_CSN);
    int cards = 0;
    for (int csn = 1;; csn++) {
        // Wake 0 calls the cards that have no number yet; those numbered in earlier rounds drop
        // out, so each round can isolate a new one.
        write_register(WAKE, 0);
        // The register takes the port without its two low bits, which are both 1: 0x203 is sent as
        // 0x80.
        write_register(SET_READ_PORT, static_cast<std::uint8_t>(port >> 2));
        platform_ops.port_write_byte(ADDRESS_PORT, SERIAL_ISOLATION);
        delay(1000);
        std::uint8_t id[9] = {};
        platform_ops.port_write_byte(ADDRESS_PORT, SERIAL_ISOLATION);
        std::uint8_t checksum = 0x6A;
        bool any = false;
        for (int bit_index = 0; bit_index < 72; bit_index++) {
            std::uint8_t first = platform_ops.port_read_byte(port);
            delay(250);
            std::uint8_t second = platform_ops.port_read_byte(port);
            // A 1 bit is the pair 0x55, 0xAA; any other pair, as from a bus nobody drives, counts
            // as 0.
            int bit = first == 0x55 && second == 0xAA;
            any = any || bit;
            // Bits arrive lowest first: each enters at bit 7 and moves down, so after eight reads
            // the first one is in bit 0.
            id[bit_index / 8] = static_cast<std::uint8_t>((id[bit_index / 8] >> 1) | bit << 7);
            // Only the 64 identifier bits feed the checksum; the last eight are the card's own,
            // collected in id[8] for the comparison.
            if (bit_index < 64)
                checksum = static_cast<std::uint8_t>(
                    (checksum >> 1) | (((checksum ^ (checksum >> 1) ^ bit) << 7) & 0xFF));
        }
        if (!any || id[8] != checksum)
            break;
        cards++;
        write_register(SET_CSN, static_cast<std::uint8_t>(csn));
        pnp_device *device = pnp_allocate();
        // The card already has its number and is counted, so running out of memory here does not
        // stop the next round from reaching the others.
        if (device == nullptr)
            continue;
        char text[8];
        pnp_eisa_identifier(id, text);
        pnp_add_identifier(device, text);
        if (read_resources(port, device))
            pnp_append(device);
        else
            pnp_free(device);
    }
    for (int k = cards; k > 0; k -= 2) {
        send_key();
        write_register(WAKE, static_cast<std::uint8_t>(k));
        write_register(CONFIG_CONTROL, WAIT_FOR_KEY);
        delay(1000);
    }
    return cards;
}

bool valid_port(int port) {
    return port >= 0x203 && port <= 0x3FF && (port & 3) == 3;
}

void isa_pnp_enumerate() {
    if (platform_ops.port_read_byte == nullptr || platform_ops.port_write_byte == nullptr)
        return;
    if (isa_pnp_data_port < 0)
        return;
    if (valid_port(isa_pnp_data_port)) {
        (void)isolate(static_cast<std::uint16_t>(isa_pnp_data_port));
        return;
    }
    isa_pnp_data_port = 0;
    // Tries 0x203, 0x243 and so on up to 0x3C3, stopping at the first port where a card answers.
    for (int k = 0x80; k <= 0xF0; k += 0x10)
        if (isolate(static_cast<std::uint16_t>(k * 4 + 3)) > 0)
            return;
}

} // namespace

constinit const pnp_enumerator pnp_isa_bus = {"ISA bus", isa_pnp_enumerate};

} // namespace ldr
