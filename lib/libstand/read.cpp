// Reading a file: raw slots straight from the device, others through the read-ahead buffer,
// which serves the many small reads of the interpreters.
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"

namespace ldr {

namespace {

// A raw slot hands the whole request to the device's strategy routine, turning the byte offset
// into a block number and advancing it by what was transferred. For other slots, `read` drains the
// buffer, then either refills it and loops or, for a large remainder, lets the reader fill the
// caller's memory directly.
ssize_t read_raw(file_slot *f, void *buffer, std::size_t size) {
    progress_spinner();
    std::size_t done = 0;
    int error = f->dev->strategy(f->device_data, DEV_READ,
                                 static_cast<std::uint64_t>(f->offset) / DEV_BLOCK_SIZE, size,
                                 buffer, &done);
    if (error != 0) {
        errnum = error;
        return -1;
    }
    f->offset += static_cast<off_t>(done);
    return static_cast<ssize_t>(done);
}

// The reader's read; the bytes it transferred, or -1 with errnum set.
ssize_t read_reader(file_slot *f, void *buffer, std::size_t size) {
    std::size_t residual = size;
    int error = f->ops->read(f, buffer, size, &residual);
    if (error != 0) {
        errnum = error;
        return -1;
    }
    // A residual above `size` counts as nothing read, since the unsigned subtraction would wrap.
    return static_cast<ssize_t>(residual > size ? 0 : size - residual);
}

} // namespace

ssize_t read(int fd, void *buffer, std::size_t size) {
    if (fd < 0 || fd >= OPEN_FILES_MAX || (open_files[fd].flags & FILE_READ) == 0) {
        errnum = ERR_BADF;
        return -1;
    }
    file_slot *f = &open_files[fd];
    if ((f->flags & FILE_RAW) != 0) {
        return read_raw(f, buffer, size);
    }
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t remaining = size;
    for (;;) {
        // With 10 bytes buffered and 30 wanted, this pass copies 10; a later pass takes the other
        // 20 from a refill.
        std::size_t n = f->readahead_left < remaining ? f->readahead_left : remaining;
        memcpy(out, f->readahead_buffer + f->readahead_pos, n);
        f->readahead_pos += n;
        f->readahead_left -= static_cast<std::uint32_t>(n);
        out += n;
        remaining -= n;
        if (remaining == 0) {
            return static_cast<ssize_t>(size);
        }
        // The buffer is empty here, so bypassing it keeps the bytes in file order.
        if (remaining >= READAHEAD_SIZE) {
            ssize_t got = read_reader(f, out, remaining);
            return got < 0 ? -1 : static_cast<ssize_t>(size - remaining) + got;
        }
        ssize_t got = read_reader(f, f->readahead_buffer, READAHEAD_SIZE);
        if (got < 0) {
            return -1;
        }
        // Set only after a successful read, so a failed refill leaves the buffer empty.
        f->readahead_pos = 0;
        f->readahead_left = static_cast<std::uint32_t>(got);
        if (got == 0) {
            return static_cast<ssize_t>(size - remaining);
        }
    }
}

} // namespace ldr
