// The status of an open file, or of a file named by its path.
#include "lib/libstand/file.h"

namespace ldr {

int fstat(int fd, file_stat *st) {
    if (fd < 0 || fd >= OPEN_FILES_MAX || open_files[fd].flags == 0) {
        errnum = ERR_BADF;
        return -1;
    }
    file_slot *f = &open_files[fd];
    if ((f->flags & FILE_RAW) != 0) {
        errnum = ERR_OPNOTSUPP;
        return -1;
    }
    int error = f->ops->stat(f, st);
    if (error != 0) {
        errnum = error;
        return -1;
    }
    return 0;
}

int stat(const char *path, file_stat *st) {
    int fd = open(path, OPEN_READ);
    if (fd < 0) {
        return -1;
    }
    int result = fstat(fd, st);
    close(fd);
    return result;
}

} // namespace ldr
