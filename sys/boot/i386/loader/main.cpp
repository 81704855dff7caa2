// The main sequence: from the earlier stage's arguments to the interpreter loop.
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

void main_sequence(handover_args *) { monitor_exit(0); }

} // namespace ldr
