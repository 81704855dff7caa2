// Plug and Play identifiers and resource data of the simulated devices.
#include "sim/pnp_resources.h"

#include <cctype>

namespace sim {

namespace {

// The compressed form of a text such as PNP0501: three letters of five bits, four hex digits.
bool compress(const std::string &text, std::uint8_t out[4]) {
    // An exact length also makes every index used below valid.
    if (text.size() != 7)
        return false;
    std::uint8_t letters[3];
    for (int i = 0; i < 3; i++) {
        if (!std::isupper(static_cast<unsigned char>(text[i])))
            return false;
        // A becomes 1 and Z becomes 26, so each letter fits in five bits.
        letters[i] = static_cast<std::uint8_t>(text[i] - 0x40);
    }
    unsigned digits = 0;
    for (int i = 3; i < 7; i++) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
        digits = digits << 4 | static_cast<unsigned>(std::stoi(text.substr(i, 1), nullptr, 16));
    }
    // The 15 letter bits go high bit first into two bytes, then the digits. PNP0501 has letters
    // 16, 14, 16 and gives 0x41, 0xD0, 0x05, 0x01.
    out[0] = static_cast<std::uint8_t>(letters[0] << 2 | letters[1] >> 3);
    out[1] = static_cast<std::uint8_t>((letters[1] & 7) << 5 | letters[2]);
    out[2] = static_cast<std::uint8_t>(digits >> 8);
    out[3] = static_cast<std::uint8_t>(digits);
    return true;
}

} // namespace

bool parse_pnp_device(const char *option, const char *value, pnp_device_spec &spec,
                      std::string &error) {
    std::string v = value;
    std::size_t colon = v.find(':');
    std::size_t second = colon == std::string::npos ? colon : v.find(':', colon + 1);
    // Starts from defaults so that nothing the caller's spec held before survives.
    spec = pnp_device_spec{};
    // The name runs to the second colon; without one the length is huge and substr cuts it at the
    // end of the text.
    spec.name = colon == std::string::npos ? "" : v.substr(colon + 1, second - colon - 1);
    spec.has_compatible = second != std::string::npos;
    if (colon == std::string::npos || !compress(v.substr(0, colon), spec.identifier) ||
        (spec.has_compatible && !compress(v.substr(second + 1), spec.compatible))) {
        error = std::string(option) + ": '" + value +
                "' is not ID:NAME[:COMPATIBLE] with identifiers such as PNP0501";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> pnp_resource_data(const pnp_device_spec &spec, bool version_item) {
    // Sized first and filled by index: GCC 12 misreads a growing vector's copies at -O3.
    bool named = !spec.name.empty();
    // This sum must match the puts below byte for byte, since put does not check its index. A
    // four-letter name with a compatible identifier and no version item takes 7 + 5 + 2 = 14
    // bytes.
    std::vector<std::uint8_t> data((version_item ? 3 : 0) + (named ? 3 + spec.name.size() : 0) +
                                   (spec.has_compatible ? 5 : 0) + 2);
    std::size_t n = 0;
    auto put = [&](unsigned value) { data[n++] = static_cast<std::uint8_t>(value); };
    if (version_item) {
        put(0x0A);
        put(0x10);
        put(0x00);
    }
    if (named) {
        put(0x82); // identifier string
        // A large item carries a 16-bit length, low byte first.
        put(spec.name.size() & 0xFF);
        put(spec.name.size() >> 8);
        for (char c : spec.name)
            put(static_cast<unsigned char>(c));
    }
    if (spec.has_compatible) {
        // A small item's tag holds its length in the low three bits: 0x1C is followed by four
        // bytes.
        put(0x1C);
        for (int k = 0; k < 4; k++)
            put(spec.compatible[k]);
    }
    put(0x79); // end tag
    put(0);
    return data;
}

} // namespace sim
