// Closing a file: its reader, then its device, then the slot.
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"

namespace ldr {

// Tears down the slot even when a step fails: both close calls run and the slot is cleared before
// an error is reported, the reader's taking precedence over the device's.
int close(int fd) {
    if (fd < 0 || fd >= OPEN_FILES_MAX || open_files[fd].flags == 0) {
        errnum = ERR_BADF;
        return -1;
    }
    file_slot *f = &open_files[fd];
    if (f->readahead_buffer != nullptr) {
        free(f->readahead_buffer);
        f->readahead_buffer = nullptr;
    }
    int reader_error = 0;
    if ((f->flags & FILE_RAW) == 0 && f->ops != nullptr) {
        reader_error = f->ops->close(f);
    }
    int device_error = 0;
    if ((f->flags & FILE_NODEV) == 0 && f->dev != nullptr) {
        device_error = f->dev->close(f);
    }
    // Comes after the driver's close, which gets the slot with its device data still attached.
    if (f->device_data != nullptr) {
        devclose(f);
    }
    *f = {};
    int error = reader_error != 0 ? reader_error : device_error;
    if (error != 0) {
        errnum = error;
        return -1;
    }
    return 0;
}

} // namespace ldr
