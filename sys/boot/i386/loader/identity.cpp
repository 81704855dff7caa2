// What makes `loader` itself: its banner.
#include "sys/boot/i386/loader/program.h"

namespace ldr {
constinit const program_identity this_program = {
    .banner = "Brantix/x86 bootstrap loader",
};
} // namespace ldr
