// Reading the lines of a script, for `include` and for files run as Forth.
#include "sys/boot/common/script_reader.h"

#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"

namespace ldr {

int read_script_line(int fd, char (&line)[SCRIPT_LINE_SIZE]) {
    int length = read_line(line, SCRIPT_LINE_SIZE, fd);
    if (length < SCRIPT_LINE_SIZE - 1)
        return length;
    // A full buffer: the line fits only if it ends right here.
    char c;
    if (read(fd, &c, 1) == 1 && c != '\r' && c != '\n')
        return SCRIPT_LINE_TOO_LONG;
    return length;
}

void format_long_line(char *buffer, std::size_t size, int number) {
    snprintf(buffer, size, "Error: line %d is longer than %d characters", number,
             SCRIPT_LINE_SIZE - 1);
}

} // namespace ldr
