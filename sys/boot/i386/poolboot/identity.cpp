// What makes `poolboot` itself: its banner (and, once the pool reader exists, its ZFS step).
#include "sys/boot/i386/loader/program.h"

namespace ldr {
constinit const program_identity this_program = {
    .banner = "Brantix/x86 ZFS enabled bootstrap loader",
};
} // namespace ldr
