// The glue the Forth kit needs of the PC: its text output on the consoles, and the two port
// words, through the platform's operations. The kit takes its memory from the loader heap itself.
#include "lib/libstand/stand.h"
#include "sys/boot/common/platform_ops.h"
#include "sys/boot/ficl/loader.h"

namespace ldr {

void forth_text_output(void *, const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; i++)
        putchar(static_cast<unsigned char>(text[i]));
}

void word_outb(forth::vm &v) {
    if (!forth::check_stack(v, 2, 0))
        return;
    auto port = static_cast<std::uint16_t>(forth::pop(v));
    auto value = static_cast<std::uint8_t>(forth::pop(v));
    platform_ops.port_write_byte(port, value);
}

void word_inb(forth::vm &v) {
    if (!forth::check_stack(v, 1, 1))
        return;
    auto port = static_cast<std::uint16_t>(forth::pop(v));
    forth::push(v, platform_ops.port_read_byte(port));
}

} // namespace ldr
