// Temporary stand-ins for the console output and panic of the loader proper, so that the
// runtime's tests link before the console layer and the platform land; delete when they do.
#include "lib/libstand/stand.h"

#include <cstdio>
#include <cstdlib>

namespace ldr {

int putchar(int c) {
    return std::fputc(c, stdout);
}

void panic(const char *fmt, ...) {
    char text[512];
    std::va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
    std::fprintf(stderr, "panic: %s\n", text);
    std::_Exit(1);
}

} // namespace ldr
