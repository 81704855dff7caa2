// Writing a file: raw slots straight to the device, others through their reader.
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"

namespace ldr {

// Sends a raw slot's bytes directly to the device strategy, starting at the block that holds the
// slot's offset, and moves the offset by what the device reports done. Other slots go through
// their own write operation. Failures set errnum and return -1.
ssize_t write(int fd, const void *buffer, std::size_t size) {
    if (fd < 0 || fd >= OPEN_FILES_MAX || (open_files[fd].flags & FILE_WRITE) == 0) {
        errnum = ERR_BADF;
        return -1;
    }
    file_slot *f = &open_files[fd];
    std::size_t done = 0;
    if ((f->flags & FILE_RAW) != 0) {
        progress_spinner();
        int error = f->dev->strategy(f->device_data, DEV_WRITE,
                                     static_cast<std::uint64_t>(f->offset) / DEV_BLOCK_SIZE, size,
                                     const_cast<void *>(buffer), &done);
        if (error != 0) {
            errnum = error;
            return -1;
        }
        f->offset += static_cast<off_t>(done);
        return static_cast<ssize_t>(done);
    }
    std::size_t residual = size;
    int error = f->ops->write(f, buffer, size, &residual);
    if (error != 0) {
        errnum = error;
        return -1;
    }
    // The operation reports what it left unwritten: size 100 with residual 30 returns 70. A
    // residual above size gives 0 instead of wrapping.
    return static_cast<ssize_t>(residual > size ? 0 : size - residual);
}

int write_unsupported(file_slot *, const void *, std::size_t, std::size_t *) {
    return ERR_IO;
}

} // namespace ldr
