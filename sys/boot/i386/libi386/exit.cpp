// Leaving the loader: the boot monitor's exit service restarts the machine.
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

void exit(int code) {
    monitor_exit(code);
}

} // namespace ldr
