#include "tests/kernel/ports.h"

extern "C" void kernel_entry_amd64(std::uint32_t stream, std::uint32_t kernel_end) {
    static const char hex[] = "0123456789abcdef";
    char line[12];
    std::uint32_t words[] = {stream, kernel_end};
    for (std::uint32_t w : words) {
        for (int d = 0; d < 8; d++)
            line[d] = hex[(w >> (28 - 4 * d)) & 15];
        line[8] = '\n';
        test_kernel::serial_write(line, 9);
    }
    test_kernel::debug_exit(0x10);
}
