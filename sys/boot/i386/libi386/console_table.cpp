// The console table of the PC: video first (the default), then serial, null and spinner.
#include "sys/boot/i386/libi386/console_drivers.h"

namespace ldr {

constinit console_driver *const console_table[] = {
    &vidconsole,
    &comconsole,
    &nullconsole,
    &spinconsole,
};
constinit const std::size_t console_count = sizeof(console_table) / sizeof(console_table[0]);

} // namespace ldr
