// The pager every listing goes through: it pauses after a page of lines and lets the user page
// down, step a line or quit.
#include <limits>

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

namespace {

constexpr int DEFAULT_PAGE_LENGTH = 23;
constexpr long PAGE_LENGTH_MAX = std::numeric_limits<int>::max();
constexpr std::size_t FILE_PIECE_SIZE = 79;
constexpr int CHAR_CTRL_C = 3; // quits, as q does
// Wide enough to blank out the prompt.
constexpr char PROMPT_ERASER[] = "                                                        ";
static_assert(sizeof(PROMPT_ERASER) == 56 + 1);

int page_length = -1; // -1 when no listing is open
int free_lines;

// Asks how to go on once a page is full; true when the user quit.
bool wait_for_user() {
    printf(" --more--  <space> page down <enter> line down <q> quit ");
    bool quit = false;
    for (;;) {
        int key = getchar();
        if (key == ' ') {
            free_lines = page_length;
            break;
        }
        if (key == '\n' || key == '\r') {
            free_lines = 1;
            break;
        }
        if (key == 'q' || key == 'Q' || key == CHAR_CTRL_C) {
            quit = true;
            break;
        }
    }
    printf("\r%s\r", PROMPT_ERASER);
    return quit;
}

} // namespace

void pager_open() {
    const char *lines = getenv("LINES");
    page_length = DEFAULT_PAGE_LENGTH;
    if (lines != nullptr) {
        long n = strtol(lines, nullptr, 0);
        page_length = n <= 1 ? 1 : n > PAGE_LENGTH_MAX ? PAGE_LENGTH_MAX : static_cast<int>(n - 1);
    }
    free_lines = page_length;
}

int pager_output(const char *text) {
    for (; *text != '\0'; text++) {
        putchar(*text);
        if (*text == '\n' && page_length > 0 && --free_lines == 0 && wait_for_user()) {
            return 1;
        }
    }
    return 0;
}

void pager_close() {
    page_length = -1;
}

int pager_file(const char *path) {
    int fd = open(path, OPEN_READ);
    if (fd < 0) {
        printf("can't open '%s': %s\n", path, strerror(errnum));
        return -1;
    }
    char piece[FILE_PIECE_SIZE + 1];
    int result = 0;
    for (;;) {
        ssize_t got = read(fd, piece, FILE_PIECE_SIZE);
        if (got < 0) {
            result = -1;
            break;
        }
        if (got == 0) {
            break;
        }
        piece[got] = '\0';
        if (pager_output(piece) != 0) {
            result = 1;
            break;
        }
    }
    close(fd);
    return result;
}

} // namespace ldr
