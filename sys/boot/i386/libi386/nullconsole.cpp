// The null console: present both ways, it discards output and never has a key.
#include "sys/boot/i386/libi386/console_drivers.h"

namespace ldr {

namespace {

int nullc_init(int) {
    return 0;
}
void nullc_out(int) {}
int nullc_in() {
    return -1;
}
int nullc_ready() {
    return 0;
}

} // namespace

constinit console_driver nullconsole = {
    .name = "nullconsole",
    .description = "null port",
    .flags = 0,
    .probe = console_always_present,
    .init = nullc_init,
    .out = nullc_out,
    .in = nullc_in,
    .ready = nullc_ready,
};

} // namespace ldr
