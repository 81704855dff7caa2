// Reading a text file line by line, for scripts and the help file.
#include "lib/libstand/file.h"

namespace ldr {

int read_line(char *buffer, int size, int fd) {
    int count = 0;
    while (count < size - 1) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 || (got == 0 && count == 0)) {
            return -1;
        }
        if (got == 0 || c == '\r' || c == '\n') {
            break;
        }
        buffer[count++] = c;
    }
    if (size > 0) {
        buffer[count] = '\0';
    }
    return count;
}

} // namespace ldr
