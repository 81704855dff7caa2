// Stand-ins for the console output and panic of the loader proper, so that the freestanding
// image links until the console layer and the platform land; delete this file when they do.
#include "lib/libstand/stand.h"

namespace ldr {

int putchar(int c) {
    return c;
}

void panic(const char *, ...) {
    for (;;) {
    }
}

} // namespace ldr
