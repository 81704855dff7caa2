// The firmware's tables in the BIOS area, laid out as SeaBIOS lays them out on QEMU's PC: the
// SMBIOS entry point and structures, the ACPI root pointer, or a dump of a real firmware area.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

inline constexpr std::uint32_t BIOS_AREA = 0xE0000;
inline constexpr std::uint32_t BIOS_AREA_SIZE = 0x20000;

// Each builds its part for the configured machine; false with a message in `error`.
bool smbios_tables_start(std::string &error);
bool acpi_tables_start(std::string &error);
// Replaces the whole BIOS area with the --firmware-image file, or the bytes sim::start was
// given for it, when there are any.
bool firmware_image_start(std::string &error);
// Whether it did.
bool firmware_area_replaced();

// The options: --smbios type=N,field=value,... (as QEMU takes it) and --firmware-image FILE.
bool smbios_option(const char *value, std::string &error);
bool firmware_image_option(const char *value, std::string &error);

} // namespace sim
