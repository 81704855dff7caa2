// Opening a file: a free slot, its device, then the first reader that accepts the path.
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"

namespace ldr {

file_slot open_files[OPEN_FILES_MAX];

namespace {

int free_slot() {
    for (int fd = 0; fd < OPEN_FILES_MAX; fd++) {
        if (open_files[fd].flags == 0) {
            return fd;
        }
    }
    return -1;
}

// Offers the path to each reader in table order; the last failure other than "not this file
// system" is the one reported.
int probe_readers(file_slot *f, const char *path) {
    int reported = ERR_NOENT;
    for (const filesystem_ops *const *ops = filesystem_table; *ops != nullptr; ops++) {
        f->fs_state = nullptr;
        int error = (*ops)->open(path, f);
        if (error == 0) {
            f->ops = *ops;
            return 0;
        }
        if (error != ERR_INVAL) {
            reported = error;
        }
    }
    return reported;
}

} // namespace

int open(const char *path, int mode) {
    if (mode < OPEN_READ || mode > OPEN_READ_WRITE) {
        errnum = ERR_INVAL;
        return -1;
    }
    int fd = free_slot();
    if (fd < 0) {
        errnum = ERR_MFILE;
        return -1;
    }
    file_slot *f = &open_files[fd];
    *f = {};
    f->flags = static_cast<std::uint32_t>(mode) + 1;
    const char *rest = nullptr;
    int error = devopen(f, path, &rest);
    if (error != 0) {
        f->flags = 0;
        errnum = error;
        return -1;
    }
    if (rest == nullptr || *rest == '\0') {
        f->flags |= FILE_RAW;
        return fd;
    }
    error = probe_readers(f, rest);
    if (error == 0) {
        f->readahead_buffer = static_cast<std::uint8_t *>(malloc(READAHEAD_SIZE));
        if (f->readahead_buffer != nullptr) {
            return fd;
        }
        f->ops->close(f);
        error = ERR_NOMEM;
    }
    if ((f->flags & FILE_NODEV) == 0 && f->dev != nullptr) {
        f->dev->close(f);
    }
    devclose(f);
    f->flags = 0;
    errnum = error;
    return -1;
}

} // namespace ldr
