// The firmware-call door: software interrupts and far calls dispatched to the simulated BIOS.
#include <cstdio>
#include <map>

#include "sim/config.h"
#include "sim/disk.h"
#include "sim/firmware_costs.h"
#include "sim/services.h"
#include "sim/sim.h"
#include "sim/watchdog.h"

namespace sim {

namespace {

// Firmware calls from the loader are routed here to simulated services: interrupts through a table
// searched by number and AH, far calls through a map that must hold the entry point beforehand.
// The handler works on a copy of the registers, which replaces the caller's only at the end. In
// between, the untouched originals serve to tally the call.
std::map<std::uint32_t, far_service> &far_entries() {
    static std::map<std::uint32_t, far_service> entries;
    return entries;
}

// The first matching row wins, so a row for ANY_FUNCTION hides later rows of the same interrupt. A
// null result makes firmware_call() answer through unsupported().
bios_service find_service(std::uint8_t interrupt, std::uint8_t function) {
    for (std::size_t i = 0; i < bios_services_count; i++) {
        const bios_service_entry &e = bios_services[i];
        if (e.interrupt == interrupt && (e.function == ANY_FUNCTION || e.function == function))
            return e.handler;
    }
    return nullptr;
}

// One line on standard error per call and per answer (--trace-firmware); a far call's stack
// words follow on a line of their own.
void trace(bool answer, const ldr::bios_call_regs &r, const ldr::bios_stack_args &stack) {
    bool far = r.control == ldr::BIOS_CALL_FAR || r.control == ldr::BIOS_CALL_FAR_FLAGS;
    if (answer)
        std::fprintf(stderr, "sim:   ->          ");
    else if (far)
        std::fprintf(stderr, "sim: far %04X:%04X ", r.target >> 16, r.target & 0xFFFF);
    else
        std::fprintf(stderr, "sim: int 0x%02X      ", r.target & 0xFF);
    std::fprintf(stderr,
                 "eax=%08x ebx=%08x ecx=%08x edx=%08x es=%04x ds=%04x esi=%08x edi=%08x "
                 "flags=%08x\n",
                 r.eax, r.ebx, r.ecx, r.edx, r.es, r.ds, r.esi, r.edi, r.eflags);
    if (answer || stack.count == 0)
        return;
    std::fprintf(stderr, "sim:   stack      ");
    for (std::size_t i = 0; i < stack.count; i++)
        std::fprintf(stderr, " %04x", stack.words[i]);
    std::fprintf(stderr, "\n");
}

} // namespace

// The segment is in the high 16 bits. Keys are compared whole, so F000:0010 and F001:0000 are
// different entries though they name one address; registering a key again replaces its handler.
void register_far_entry(std::uint32_t segment_offset, far_service handler) {
    far_entries()[segment_offset] = handler;
}

void forget_far_entries() {
    far_entries().clear();
}

firmware_log &firmware_calls() {
    static firmware_log log;
    return log;
}

} // namespace sim

namespace ldr {

void firmware_call(bios_call_regs &regs, const bios_stack_args &stack) {
    using namespace sim;
    ensure_started();
    door_visit visit;
    if (firmware_calls().keep)
        firmware_calls().received.push_back(regs);
    bios_call_regs r = regs;
    std::uint32_t flags_in = r.eflags;
    bool far = r.control == BIOS_CALL_FAR || r.control == BIOS_CALL_FAR_FLAGS;
    if (!far && r.control != BIOS_CALL_INT && r.control != BIOS_CALL_INT_FLAGS)
        firmware_misuse("firmware call with unknown control word 0x%X", r.control);
    // Must come before the trace, which loops over `count` stack words.
    if (stack.count > BIOS_STACK_WORDS)
        firmware_misuse("firmware call with %zu stack words, where the monitor takes %zu",
                        stack.count, BIOS_STACK_WORDS);
    if (config().trace_firmware)
        trace(false, r, stack);

    bios_service handler = nullptr;
    far_service far_handler = nullptr;
    if (far) {
        auto it = far_entries().find(r.target);
        // The dereference below relies on firmware_misuse() not returning.
        if (it == far_entries().end())
            firmware_misuse("far call to %04X:%04X, where no firmware entry point lies",
                            r.target >> 16, r.target & 0xFFFF);
        far_handler = it->second;
    } else if (r.target > 0xFF) {
        // Without this check the cast below would cut the number to eight bits, and 0x113 would
        // run as 0x13.
        firmware_misuse("software interrupt 0x%X does not exist", r.target);
    } else {
        handler = find_service(static_cast<std::uint8_t>(r.target), reg_ah(r));
    }
    // A reference, so reading it again after the handler gives the new totals; 100 sectors before
    // and 108 after charge this call with 8.
    const disk_counters &disk = disk_stats();
    std::uint64_t sectors = disk.sectors_read + disk.sectors_written;
    if (far_handler != nullptr)
        far_handler(r, stack);
    else if (handler != nullptr)
        handler(r);
    else
        unsupported(r);
    // Takes `regs`, not `r`: a successful disk read leaves AH = 0 in `r` and would be counted as a
    // disk reset.
    tally_firmware_call(regs, disk.sectors_read + disk.sectors_written - sectors);

    // The monitor hands back the firmware's flags only when asked to.
    if (r.control != BIOS_CALL_INT_FLAGS && r.control != BIOS_CALL_FAR_FLAGS)
        r.eflags = flags_in;
    // Traced after the flags are put back, so the line shows what the caller receives.
    if (config().trace_firmware)
        trace(true, r, stack);
    regs = r;
}

} // namespace ldr
