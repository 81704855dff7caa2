// The console line editor shared by the prompt and `read`.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

namespace {

constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_DELETE = 127;
constexpr int KEY_CTRL_R = 18;
constexpr int KEY_CTRL_U = 21;
constexpr int KEY_CTRL_W = 23;

} // namespace

void line_edit(char *buffer, int size) {
    int length = 0;
    for (;;) {
        int key = getchar() & 0x7F;
        switch (key) {
        case '\r':
        case '\n':
            buffer[length] = '\0';
            putchar('\n');
            return;
        case KEY_BACKSPACE:
        case KEY_DELETE:
            if (length > 0) {
                printf("\b \b");
                length--;
            }
            break;
        case KEY_CTRL_U:
        case KEY_CTRL_W:
            putchar('\n');
            length = 0;
            break;
        case KEY_CTRL_R:
            putchar('\n');
            for (int i = 0; i < length; i++) {
                putchar(buffer[i]);
            }
            break;
        default:
            if (length < size - 1) {
                buffer[length++] = static_cast<char>(key);
                putchar(key);
            }
            break;
        }
    }
}

} // namespace ldr
