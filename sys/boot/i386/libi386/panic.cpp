// The fatal-error stop: tell the user, wait for a key, restart the machine.
#include "lib/libstand/stand.h"

namespace ldr {

void panic(const char *fmt, ...) {
    printf("panic: ");
    std::va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    printf("--> Press a key on the console to reboot <--\n");
    (void)getchar();
    printf("Rebooting...\n");
    exit(1);
}

void assert_failed(const char *expression, const char *function, const char *file, int line) {
    if (function == nullptr)
        panic("Assertion failed: (%s), file %s, line %d.\n", expression, file, line);
    panic("Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file,
          line);
}

} // namespace ldr
