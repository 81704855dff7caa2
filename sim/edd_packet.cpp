// The extended transfer packet and the end of a disk call; see edd_packet.h.
#include "sim/edd_packet.h"

#include "sim/disk_drive.h"
#include "sim/memory.h"
#include "sim/services.h"

namespace sim {

edd_packet read_edd_packet(const ldr::bios_call_regs &r, const char *service) {
    edd_packet p{};
    p.bytes = firmware_buffer(r.ds, r.esi, EDD_PACKET_SIZE, service);
    p.count = p.bytes[2] | p.bytes[3] << 8;
    p.offset = p.bytes[4] | p.bytes[5] << 8;
    p.segment = p.bytes[6] | p.bytes[7] << 8;
    for (int i = 7; i >= 0; i--)
        p.lba = p.lba << 8 | p.bytes[8 + i];
    return p;
}

void finish_disk_call(ldr::bios_call_regs &r, std::uint8_t status, std::uint64_t &failures) {
    set_h(r.eax, status);
    set_carry(r, status != DISK_OK);
    if (status != DISK_OK)
        failures++;
}

} // namespace sim
