// The history of the lines typed at the prompt: the last few, each a copy in the heap, the
// oldest dropped for a new one.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/line_edit.h"

namespace ldr {

namespace {

constexpr int HISTORY_SIZE = 16;

struct history_state {
    char *lines[HISTORY_SIZE];
    int count;
    int newest; // index of the last line kept
};

constinit history_state history = {.lines = {}, .count = 0, .newest = 0};

} // namespace

void line_history_add(const char *line) {
    if (*line == '\0' || (history.count > 0 && strcmp(history.lines[history.newest], line) == 0))
        return;
    char *copy = strdup(line);
    if (copy == nullptr)
        return;
    history.newest = (history.newest + 1) % HISTORY_SIZE;
    if (history.count == HISTORY_SIZE)
        free(history.lines[history.newest]);
    else
        history.count++;
    history.lines[history.newest] = copy;
}

const char *history_line(int back) {
    if (back < 1 || back > history.count)
        return nullptr;
    return history.lines[(history.newest - (back - 1) + HISTORY_SIZE) % HISTORY_SIZE];
}

} // namespace ldr
