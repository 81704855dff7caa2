// The walk every file-system target ends in; see medium_walk.h.
#include "tests/fuzz/medium_walk.h"

#include <cstdio>
#include <cstring>

#include "lib/libstand/file.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr int DEPTH_MAX = 3;
constexpr int ENTRIES_MAX = 256;
// Holes read as zeros for as long as a file's size says: enough of them is enough.
constexpr std::int64_t FILE_BYTES_MAX = 4 << 20;
constexpr std::int64_t INPUT_BYTES_MAX = 16 << 20;

int entries_seen;
std::int64_t bytes_read;

void read_to_end(int fd) {
    static char buffer[64 * 1024];
    for (std::int64_t total = 0; total < FILE_BYTES_MAX && bytes_read < INPUT_BYTES_MAX;) {
        ssize_t got = ldr::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        total += got;
        bytes_read += got;
    }
}

void walk(const char *path, int depth) {
    int fd = ldr::open(path, ldr::OPEN_READ);
    if (fd < 0)
        return;
    ldr::file_stat st{};
    bool directory =
        ldr::fstat(fd, &st) == 0 && (st.mode & ldr::MODE_TYPE_MASK) == ldr::MODE_DIRECTORY;
    if (!directory) {
        read_to_end(fd);
        // Back into the middle, as a loader reading a kernel's sections does.
        if (ldr::lseek(fd, st.size / 2, ldr::SEEK_FROM_START) >= 0)
            read_to_end(fd);
        (void)ldr::close(fd);
        return;
    }
    // The names first: the walk below opens files of its own.
    constexpr int NAMES_MAX = 32;
    static char names[DEPTH_MAX + 1][NAMES_MAX][ldr::DIR_NAME_SIZE];
    int count = 0;
    while (const ldr::dir_entry *e = ldr::readdir(fd)) {
        if (++entries_seen > ENTRIES_MAX || count == NAMES_MAX)
            break;
        std::snprintf(names[depth][count++], ldr::DIR_NAME_SIZE, "%s", e->name);
    }
    (void)ldr::close(fd);
    for (int i = 0; i < count && depth < DEPTH_MAX; i++) {
        const char *name = names[depth][i];
        if ((name[0] == '.' && name[1] == '\0') ||
            (name[0] == '.' && name[1] == '.' && name[2] == '\0'))
            continue;
        char child[1024];
        int length = std::snprintf(child, sizeof child, "%s%s%s", path,
                                   path[std::strlen(path) - 1] == '/' ? "" : "/", name);
        // A path too long for the buffer is not walked rather than walked cut short.
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof child)
            continue;
        walk(child, depth + 1);
    }
}

} // namespace

namespace fuzz {

void list_and_read(void *device) {
    entries_seen = 0;
    bytes_read = 0;
    char root[32];
    std::snprintf(root, sizeof root, "%s/",
                  device != nullptr ? static_cast<const char *>(device) : "disk0:");
    char line[48];
    std::snprintf(line, sizeof line, "ls -l %s", root);
    (void)command(line);
    walk(root, 0);
}

} // namespace fuzz
