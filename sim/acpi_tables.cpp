// The ACPI root pointer in the BIOS area, revision 0 with the OEM "BOCHS " as SeaBIOS gives it,
// and a root table without entries at the top of memory, in the range the memory map reserves.
#include <cstring>

#include "sim/config.h"
#include "sim/firmware_tables.h"
#include "sim/memory.h"

namespace sim {

namespace {

constexpr std::uint32_t ROOT_POINTER = 0xF5A20;
constexpr std::uint32_t RSDT_BELOW_TOP = 0x20000 - 0x1000;
constexpr std::uint32_t HEADER_SIZE = 36;

std::uint8_t checksum_byte(const std::uint8_t *bytes, std::size_t length) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; i++)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return static_cast<std::uint8_t>(-sum);
}

} // namespace

bool acpi_tables_start(std::string &) {
    std::uint32_t rsdt = static_cast<std::uint32_t>(config().memory_bytes) - RSDT_BELOW_TOP;
    std::uint8_t header[HEADER_SIZE] = {'R', 'S', 'D', 'T'};
    header[4] = HEADER_SIZE;
    header[8] = 1;
    std::memcpy(header + 10, "BOCHS BXPC    ", 14);
    header[24] = 1;
    std::memcpy(header + 28, "BXPC", 4);
    header[32] = 1;
    header[9] = checksum_byte(header, HEADER_SIZE);
    for (std::uint32_t i = 0; i < HEADER_SIZE; i++)
        write8(rsdt + i, header[i]);

    std::uint8_t pointer[20] = {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '};
    std::memcpy(pointer + 9, "BOCHS ", 6);
    for (int i = 0; i < 4; i++)
        pointer[16 + i] = static_cast<std::uint8_t>(rsdt >> (8 * i));
    pointer[8] = checksum_byte(pointer, sizeof pointer);
    for (std::uint32_t i = 0; i < sizeof pointer; i++)
        write8(ROOT_POINTER + i, pointer[i]);
    return true;
}

} // namespace sim
