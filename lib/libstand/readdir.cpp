// Reading a directory one entry at a time, into one record shared by all callers.
#include "lib/libstand/file.h"

namespace ldr {

dir_entry *readdir(int fd) {
    static dir_entry entry;
    if (fd < 0 || fd >= OPEN_FILES_MAX || (open_files[fd].flags & FILE_READ) == 0) {
        errnum = ERR_BADF;
        return nullptr;
    }
    file_slot *f = &open_files[fd];
    if ((f->flags & FILE_RAW) != 0) {
        errnum = ERR_IO;
        return nullptr;
    }
    int error = f->ops->readdir(f, &entry);
    if (error != 0) {
        errnum = error;
        return nullptr;
    }
    return &entry;
}

int readdir_unsupported(file_slot *, dir_entry *) {
    return ERR_IO;
}

} // namespace ldr
