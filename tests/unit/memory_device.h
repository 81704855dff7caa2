// Test support: a disk held in host memory behind a device_switch, counting its transfers, and
// files opened on it as if open had attached the device, for tests that need no BIOS drive.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"

namespace test {

struct transfer {
    int direction;
    std::uint64_t block;
    std::size_t size;
    bool operator==(const transfer &) const = default;
};

struct memory_medium {
    std::vector<std::uint8_t> bytes;
    std::vector<transfer> transfers;
    int closes = 0;
};

inline int memory_strategy(void *device_data, int direction, std::uint64_t block, std::size_t size,
                           void *buffer, std::size_t *done) {
    auto *m = static_cast<memory_medium *>(static_cast<ldr::device_desc *>(device_data)->data);
    m->transfers.push_back({direction, block, size});
    std::uint64_t at = block * ldr::DEV_BLOCK_SIZE;
    std::size_t n = at >= m->bytes.size() ? 0 : std::min<std::uint64_t>(size, m->bytes.size() - at);
    if (direction == ldr::DEV_READ) {
        std::memcpy(buffer, m->bytes.data() + at, n);
    } else {
        std::memcpy(m->bytes.data() + at, buffer, n);
    }
    if (done != nullptr) {
        *done = n;
    }
    return 0;
}

inline int memory_open(ldr::file_slot *, ldr::device_desc *) {
    return 0;
}

inline int memory_close(ldr::file_slot *f) {
    static_cast<memory_medium *>(static_cast<ldr::device_desc *>(f->device_data)->data)->closes++;
    return 0;
}

inline void memory_print(int) {}

inline constexpr ldr::device_switch memory_device = {
    "mem",        ldr::DEV_TYPE_DISK,     nullptr,      memory_strategy, memory_open,
    memory_close, ldr::ioctl_unsupported, memory_print, nullptr,
};

// The same driver under another name and type.
template <std::size_t N>
constexpr ldr::device_switch memory_device_named(const char (&name)[N], int type) {
    ldr::device_switch dv = memory_device;
    for (std::size_t i = 0; i < ldr::DEVICE_NAME_SIZE; i++) {
        dv.name[i] = i < N ? name[i] : '\0';
    }
    dv.type = type;
    return dv;
}

// Gives the loader's heap a host arena (once per process).
inline void use_test_heap() {
    static bool done;
    alignas(16) static char arena[4 << 20];
    if (!done) {
        ldr::set_heap(arena, arena + sizeof arena);
        done = true;
    }
}

// Attaches `m` to the lowest free slot as its device; the descriptor.
inline int attach(memory_medium &m, std::uint32_t flags = ldr::FILE_READ) {
    use_test_heap();
    for (int fd = 0; fd < ldr::OPEN_FILES_MAX; fd++) {
        ldr::file_slot *f = &ldr::open_files[fd];
        if (f->flags == 0) {
            auto *desc = static_cast<ldr::device_desc *>(ldr::malloc(sizeof(ldr::device_desc)));
            *desc = {&memory_device, ldr::DEV_TYPE_DISK, 0, &m, -1, -1};
            *f = {};
            f->flags = flags;
            f->dev = &memory_device;
            f->device_data = desc;
            return fd;
        }
    }
    return -1;
}

// Opens `path` on `m` with reader `ops`, as open does once the device is attached: the
// descriptor, or minus the reader's error.
inline int open_on(memory_medium &m, const ldr::filesystem_ops &ops, const char *path) {
    int fd = attach(m);
    ldr::file_slot *f = &ldr::open_files[fd];
    int error = ops.open(path, f);
    if (error != 0) {
        ldr::free(f->device_data);
        *f = {};
        return -error;
    }
    f->ops = &ops;
    f->readahead_buffer = static_cast<std::uint8_t *>(ldr::malloc(ldr::READAHEAD_SIZE));
    return fd;
}

} // namespace test
