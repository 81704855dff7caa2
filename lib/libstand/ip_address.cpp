// IPv4 addresses as text: the parser of configuration texts and the dotted-decimal printer.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/net.h"

namespace ldr {

std::uint32_t ip_address_parse(const char *text) {
    std::uint32_t parts[4];
    int count = 0;
    const char *p = text;
    for (;;) {
        if (count == 4 || !isdigit(static_cast<unsigned char>(*p)))
            return IP_NONE;
        std::uint64_t value = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + static_cast<std::uint64_t>(*p - '0');
            // Testing after each digit keeps the value within 32 bits before the next
            // multiplication, so a long run of digits cannot wrap the 64-bit total.
            if (value > 0xFFFFFFFF)
                return IP_NONE;
            p++;
        }
        parts[count++] = static_cast<std::uint32_t>(value);
        if (*p == '\0')
            break;
        if (*p != '.')
            return IP_NONE;
        p++;
    }
    std::uint32_t address = 0;
    for (int i = 0; i < count - 1; i++) {
        if (parts[i] > 255)
            return IP_NONE;
        address |= parts[i] << (24 - 8 * i);
    }
    // The last part fills the bytes the others left.
    int left_bits = 32 - 8 * (count - 1);
    std::uint32_t last = parts[count - 1];
    if (left_bits < 32 && last >> left_bits != 0)
        return IP_NONE;
    return address | last;
}

const char *ip_address_text(std::uint32_t address) {
    static char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF,
             address >> 8 & 0xFF, address & 0xFF);
    return text;
}

std::uint16_t udp_source_port(const void *buffer) {
    return be16dec(static_cast<const std::uint8_t *>(buffer) - UDP_HEADER_SIZE);
}

} // namespace ldr
