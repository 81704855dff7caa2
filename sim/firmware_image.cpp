// A firmware area from a file: the 128 KB from 0xE0000 of a real PC (a dump of SeaBIOS under
// QEMU) or a hand-made one, in place of the built-in tables.
#include <algorithm>
#include <cstdio>

#include "sim/bios_data_area.h"
#include "sim/config.h"
#include "sim/firmware_tables.h"
#include "sim/memory.h"

namespace sim {

constexpr std::size_t EBDA_SIZE = 0x400;

namespace {

// Reads exactly `size` bytes of the file `name` to `to`; false with a message in `error`.
bool read_exactly(const std::string &name, std::uint8_t *to, std::size_t size, const char *what,
                  std::string &error) {
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        error = "--firmware-image: cannot open '" + name + "'";
        return false;
    }
    std::size_t got = std::fread(to, 1, size, f);
    bool longer = std::fgetc(f) != EOF;
    std::fclose(f);
    if (got != size || longer) {
        error = "--firmware-image: '" + name + "' is not " + what;
        return false;
    }
    return true;
}

} // namespace

bool firmware_image_option(const char *value, std::string &) {
    std::string v = value;
    std::size_t ebda = v.find(",ebda=");
    config().firmware_image = v.substr(0, ebda);
    config().ebda_image = ebda == std::string::npos ? "" : v.substr(ebda + 6);
    return true;
}

bool firmware_area_replaced() {
    return !config().firmware_image.empty() || !config().firmware_area.empty();
}

bool firmware_image_start(std::string &error) {
    const machine_config &c = config();
    if (!c.firmware_area.empty()) {
        std::uint8_t *area = phys(BIOS_AREA, BIOS_AREA_SIZE);
        std::size_t size = std::min<std::size_t>(c.firmware_area.size(), BIOS_AREA_SIZE);
        std::fill(area, area + BIOS_AREA_SIZE, 0);
        std::copy(c.firmware_area.begin(), c.firmware_area.begin() + size, area);
    }
    if (!c.firmware_image.empty() &&
        !read_exactly(c.firmware_image, phys(BIOS_AREA, BIOS_AREA_SIZE), BIOS_AREA_SIZE,
                      "the 128 KB of 0xE0000-0xFFFFF", error))
        return false;
    std::uint32_t ebda = static_cast<std::uint32_t>(read16(BDA_EBDA_SEGMENT)) << 4;
    if (!c.ebda_image.empty() &&
        (ebda == 0 || !read_exactly(c.ebda_image, phys(ebda, EBDA_SIZE), EBDA_SIZE,
                                    "the 1 KB of an extended BIOS data area", error)))
        return false;
    return true;
}

} // namespace sim
