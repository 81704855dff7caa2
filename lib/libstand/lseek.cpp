// Moving a file's position; a target inside the read-ahead buffer is served without the reader.
#include "lib/libstand/file.h"

namespace ldr {

namespace {

// A device has no bytes before its start: a position there fails, and the offset stays.
off_t seek_raw(file_slot *f, off_t offset, int whence) {
    switch (whence) {
    case SEEK_FROM_START:
    case SEEK_FROM_CURRENT: {
        off_t position = whence == SEEK_FROM_START ? offset : f->offset + offset;
        if (position < 0) {
            errnum = ERR_INVAL;
            return -1;
        }
        f->offset = position;
        return f->offset;
    }
    case SEEK_FROM_END:
        errnum = ERR_OFFSET;
        return -1;
    default:
        errnum = ERR_INVAL;
        return -1;
    }
}

} // namespace

off_t lseek(int fd, off_t offset, int whence) {
    if (fd < 0 || fd >= OPEN_FILES_MAX || open_files[fd].flags == 0) {
        errnum = ERR_BADF;
        return -1;
    }
    file_slot *f = &open_files[fd];
    if ((f->flags & FILE_RAW) != 0) {
        return seek_raw(f, offset, whence);
    }
    if (f->readahead_left > 0) {
        if (whence == SEEK_FROM_START || whence == SEEK_FROM_CURRENT) {
            off_t reader_position = f->ops->seek(f, 0, SEEK_FROM_CURRENT);
            if (reader_position < 0) {
                return -1;
            }
            off_t position = reader_position - f->readahead_left;
            off_t target = whence == SEEK_FROM_START ? offset : position + offset;
            if (position <= target && target < reader_position) {
                std::uint32_t skip = static_cast<std::uint32_t>(target - position);
                f->readahead_pos += skip;
                f->readahead_left -= skip;
                return target;
            }
        } else if (whence != SEEK_FROM_END) {
            errnum = ERR_INVAL;
            return -1;
        }
    }
    // The reader is ahead of the caller by the buffered bytes, which are now dropped.
    if (whence == SEEK_FROM_CURRENT) {
        offset -= f->readahead_left;
    }
    f->readahead_left = 0;
    return f->ops->seek(f, offset, whence);
}

} // namespace ldr
