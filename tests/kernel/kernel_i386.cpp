#include "tests/kernel/ports.h"

extern "C" void kernel_entry_i386(const std::uint32_t *words) {
    static const char hex[] = "0123456789abcdef";
    char line[12];
    for (int i = 0; i < 8; i++) {
        for (int d = 0; d < 8; d++)
            line[d] = hex[(words[i] >> (28 - 4 * d)) & 15];
        line[8] = '\n';
        test_kernel::serial_write(line, 9);
    }
    test_kernel::debug_exit(0x10);
}
