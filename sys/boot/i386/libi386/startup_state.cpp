// The start-up state, filled once by the main sequence.
#include "sys/boot/i386/libi386/startup_state.h"

namespace ldr {

constinit startup_state startup = {};

} // namespace ldr
