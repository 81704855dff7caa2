// The BIOS data area at 0x400, the extended BIOS data area below 640 KB and the identity bytes
// at the top of the BIOS, laid out as on a PC.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

inline constexpr std::uint32_t BDA_COM_PORTS = 0x400;
inline constexpr std::uint32_t BDA_EBDA_SEGMENT = 0x40E;
inline constexpr std::uint32_t BDA_EQUIPMENT = 0x410;
inline constexpr std::uint32_t BDA_BASE_MEMORY_KB = 0x413;
inline constexpr std::uint32_t BDA_VIDEO_MODE = 0x449;
inline constexpr std::uint32_t BDA_COLUMNS = 0x44A;
inline constexpr std::uint32_t BDA_PAGE_SIZE = 0x44C;
inline constexpr std::uint32_t BDA_CURSOR = 0x450; // page 0: column, row
inline constexpr std::uint32_t BDA_CRTC_PORT = 0x463;
inline constexpr std::uint32_t BDA_HARD_DISK_COUNT = 0x475;
inline constexpr std::uint32_t BDA_LAST_ROW = 0x484;

// Fills the areas for the configured machine (after the memory map is settled).
bool bios_data_area_start(std::string &error);

} // namespace sim
