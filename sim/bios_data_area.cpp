// The BIOS data areas and the BIOS identity bytes.
#include "sim/bios_data_area.h"

#include "sim/memory.h"
#include "sim/memory_map.h"
#include "sim/uart.h"
#include "sim/video.h"

namespace sim {

bool bios_data_area_start(std::string &) {
    std::uint32_t base = base_memory_bytes();
    write16(BDA_COM_PORTS, COM1);
    write16(BDA_EQUIPMENT, 0x0220); // 80x25 colour video, one serial port
    write16(BDA_BASE_MEMORY_KB, static_cast<std::uint16_t>(base >> 10));
    // The extended area holds what lies between base memory and 640 KB; its first byte is its
    // size in KB.
    if (base < 0xA0000) {
        write16(BDA_EBDA_SEGMENT, static_cast<std::uint16_t>(base >> 4));
        write8(base, static_cast<std::uint8_t>((0xA0000 - base) >> 10));
    }
    write8(BDA_VIDEO_MODE, 3);
    write16(BDA_COLUMNS, COLUMNS);
    write16(BDA_PAGE_SIZE, COLUMNS * ROWS * 2);
    write16(BDA_CRTC_PORT, 0x3D4);
    write8(BDA_HARD_DISK_COUNT, 0);
    write8(BDA_LAST_ROW, ROWS - 1);

    // Reset vector, release date and model byte (0xFC: AT class) at the top of the BIOS.
    const std::uint8_t reset[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
    for (std::uint32_t i = 0; i < sizeof reset; i++)
        write8(0xFFFF0 + i, reset[i]);
    const char date[] = "04/01/14";
    for (std::uint32_t i = 0; i < 8; i++)
        write8(0xFFFF5 + i, static_cast<std::uint8_t>(date[i]));
    write8(0xFFFFE, 0xFC);
    return true;
}

} // namespace sim
