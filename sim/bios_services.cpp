// The BIOS services of the simulated PC, by interrupt and function. A new service is one line.
#include "sim/cdrom.h"
#include "sim/clock.h"
#include "sim/disk.h"
#include "sim/keyboard.h"
#include "sim/memory_map.h"
#include "sim/pci_bios.h"
#include "sim/services.h"
#include "sim/video.h"

namespace sim {

namespace {

// Function 0xE820 and 0xE801 share AH = 0xE8 and are told apart by AL.
void int15_e8(ldr::bios_call_regs &regs) {
    switch (regs.eax & 0xFFFF) {
    case 0xE820:
        int15_e820(regs);
        break;
    case 0xE801:
        int15_e801(regs);
        break;
    default:
        unsupported(regs);
    }
}

// Interrupt 0x13 serves the CD drive and the disks, told apart by the drive number.
void int13(ldr::bios_call_regs &regs) {
    if (cdrom_serves(regs))
        int13_cdrom(regs);
    else
        int13_disk(regs);
}

} // namespace

const bios_service_entry bios_services[] = {
    {0x10, 0x02, int10_set_cursor},
    {0x10, 0x03, int10_read_cursor},
    {0x10, 0x06, int10_scroll_up},
    {0x10, 0x08, int10_read_char},
    {0x10, 0x09, int10_write_char},
    {0x10, 0x0E, int10_teletype},
    {0x12, ANY_FUNCTION, int12_base_memory},
    {0x13, ANY_FUNCTION, int13},
    {0x15, 0x86, int15_wait},
    {0x15, 0x88, int15_88},
    {0x15, 0xE8, int15_e8},
    {0x16, 0x00, int16_read_key},
    {0x16, 0x01, int16_key_status},
    {0x1A, 0x00, int1a_read_ticks},
    {0x1A, 0x02, int1a_read_rtc},
    {0x1A, 0xB1, int1a_pci_bios},
};
const std::size_t bios_services_count = sizeof bios_services / sizeof bios_services[0];

} // namespace sim
