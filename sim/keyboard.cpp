// Keyboard services: read a key (waiting for one) and the key status.
#include "sim/keyboard.h"

#include "sim/key_stream.h"
#include "sim/services.h"

namespace sim {

// AH = scan code, AL = ASCII; waits until a key is typed.
void int16_read_key(ldr::bios_call_regs &regs) {
    while (!key_ready())
        key_idle_poll();
    set_x(regs.eax, key_take());
}

// Zero flag clear and the key (left in the stream) in AX when one is waiting.
void int16_key_status(ldr::bios_call_regs &regs) {
    bool ready = key_ready();
    if (ready)
        set_x(regs.eax, key_peek());
    else
        key_idle_poll();
    set_zero(regs, !ready);
}

} // namespace sim
