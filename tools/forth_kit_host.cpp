// The few services the runtime takes from the loader proper, for programs that run the Forth kit
// alone on the host: forth_run and the kit's own tests.
#include "lib/libstand/stand.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ldr {

int putchar(int c) {
    return std::putchar(c);
}

[[noreturn]] void panic(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("panic: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

[[noreturn]] void exit(int code) {
    std::exit(code);
}

} // namespace ldr
