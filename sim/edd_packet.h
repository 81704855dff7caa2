// What the disk and CD services of interrupt 0x13 share: the packet of an extended (EDD)
// transfer, as a BIOS reads it at DS:SI, and the end of a call.
#pragma once

#include <cstdint>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

inline constexpr std::uint32_t EDD_PACKET_SIZE = 16;

struct edd_packet {
    std::uint8_t *bytes; // in simulated memory
    std::uint32_t count, segment, offset;
    std::uint64_t lba;

    // Long enough, and asking for sectors.
    bool usable() const { return bytes[0] >= EDD_PACKET_SIZE && count != 0; }
    std::uint32_t address() const { return segment * 16 + offset; }
    // Tells the caller how many sectors were really moved.
    void set_done(std::uint32_t done) {
        bytes[2] = static_cast<std::uint8_t>(done);
        bytes[3] = static_cast<std::uint8_t>(done >> 8);
    }
};

// The packet at DS:SI; `service` names the call if the packet lies outside the loader's low
// memory.
edd_packet read_edd_packet(const ldr::bios_call_regs &r, const char *service);

// Ends a call with `status` in AH and the carry set unless it is DISK_OK; a failure counts in
// `failures`.
void finish_disk_call(ldr::bios_call_regs &r, std::uint8_t status, std::uint64_t &failures);

} // namespace sim
