// Attaching a device to an open-file slot and letting it go again.
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"

namespace ldr {

int devopen(file_slot *f, const char *path, const char **rest) {
    device_desc *desc;
    int error = getdev(&desc, path, rest);
    if (error != 0) {
        return error;
    }
    // Taken before open runs: a driver may replace the slot's device data and free desc.
    const device_switch *dv = desc->dev;
    f->device_data = desc;
    error = dv->open(f, desc);
    if (error != 0) {
        f->device_data = nullptr;
        free(desc);
        return error;
    }
    f->dev = dv;
    return 0;
}

int devclose(file_slot *f) {
    if (f->device_data != nullptr) {
        free(f->device_data);
        f->device_data = nullptr;
    }
    return 0;
}

int ioctl_unsupported(file_slot *, unsigned long, void *) {
    return ERR_INVAL;
}

void init_drivers() {
    for (const device_switch *const *dv = device_table; *dv != nullptr; dv++) {
        if ((*dv)->init != nullptr) {
            (void)(*dv)->init();
        }
    }
}

void cleanup_drivers() {
    for (const device_switch *const *dv = device_table; *dv != nullptr; dv++) {
        if ((*dv)->cleanup != nullptr) {
            (*dv)->cleanup();
        }
    }
}

} // namespace ldr
