// The root mount lookup: the first line of /etc/fstab whose mount point is "/" names the root
// file system ("type:device") and its mount options for the kernel.
#include "sys/boot/common/root_mount.h"

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

constexpr int LINE_SIZE = 128;
constexpr int FIELDS = 4;

bool is_fstab_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits `line` in place into its first four fields (a line starting with white space has an
// empty first field); returns how many were found.
int split_fields(char *line, char *fields[FIELDS]) {
    int count = 0;
    char *p = line;
    while (count < FIELDS) {
        fields[count++] = p;
        while (*p != '\0' && !is_fstab_space(*p))
            p++;
        if (*p == '\0')
            break;
        *p++ = '\0';
        while (is_fstab_space(*p))
            p++;
        if (*p == '\0')
            break;
    }
    return count;
}

} // namespace

int root_mount_lookup(const char *device_name) {
    if (getenv("vfs.root.mountfrom") != nullptr)
        return 0;
    char path[LINE_SIZE + 16];
    snprintf(path, sizeof path, "%s/etc/fstab", device_name);
    int fd = open(path, OPEN_READ);
    if (fd < 0)
        return 1;
    char line[LINE_SIZE];
    int result = 1;
    while (read_line(line, sizeof line, fd) >= 0) {
        if (line[0] == '\0' || line[0] == '#')
            continue;
        char *fields[FIELDS];
        if (split_fields(line, fields) < FIELDS || strcmp(fields[1], "/") != 0)
            continue;
        char mountfrom[2 * LINE_SIZE];
        snprintf(mountfrom, sizeof mountfrom, "%s:%s", fields[2], fields[0]);
        (void)setenv("vfs.root.mountfrom", mountfrom, 0);
        (void)setenv("vfs.root.mountfrom.options", fields[3], 0);
        result = 0;
        break;
    }
    close(fd);
    return result;
}

} // namespace ldr
