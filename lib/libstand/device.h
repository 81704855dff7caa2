// The device contract: the driver record every device is reached through and the parsed form
// of a device name. The open-file layer reads and writes through it; the loader above provides
// the drivers and attaches a device to a file slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

struct file_slot;
struct device_desc;

inline constexpr std::int32_t DEV_TYPE_NONE = 0;
inline constexpr std::int32_t DEV_TYPE_DISK = 1;
inline constexpr std::int32_t DEV_TYPE_NET = 2;
inline constexpr std::int32_t DEV_TYPE_CD = 3;
inline constexpr std::int32_t DEV_TYPE_ZFS = 4;

// Directions of a block transfer.
inline constexpr int DEV_READ = 1;
inline constexpr int DEV_WRITE = 2;

// Block numbers of a transfer count blocks of this size, whatever the medium's own.
inline constexpr std::size_t DEV_BLOCK_SIZE = 512;

inline constexpr std::size_t DEVICE_NAME_SIZE = 8;

// One driver. `cleanup` may be null; every other operation is present.
struct device_switch {
    char name[DEVICE_NAME_SIZE]; // NUL-padded prefix of its device names
    std::int32_t type;
    int (*init)();
    // Transfers `size` bytes at 512-byte block `block`; *done (when given) receives the bytes
    // moved. `device_data` is the device_desc of the open file (or what the driver put there).
    int (*strategy)(void *device_data, int direction, std::uint64_t block, std::size_t size,
                    void *buffer, std::size_t *done);
    int (*open)(file_slot *f, device_desc *desc);
    int (*close)(file_slot *f);
    int (*ioctl)(file_slot *f, unsigned long command, void *data);
    void (*print)(int verbose);
    void (*cleanup)();
};

// A parsed device name; heap-allocated and owned by whoever holds it (the file slot while a
// file is open). Disks use slice and partition; other drivers only dev, type, unit and data.
struct device_desc {
    const device_switch *dev;
    std::int32_t type;
    std::int32_t unit;      // disks: -1 when not given
    void *data;             // the driver's open state; never set by parsing
    std::int32_t slice;     // -1 not given, 0 choose, n >= 1 slice or GPT partition
    std::int32_t partition; // -1 not given, 0..7 for a..h, PARTITION_GPT for pN
};

inline constexpr std::int32_t PARTITION_GPT = 255;

// Attaches the device of `path` to the slot; *rest receives the path after the device part.
// Provided by the loader, which knows the device names.
[[nodiscard]] int devopen(file_slot *f, const char *path, const char **rest);
// Releases the slot's device description; never calls the driver's close. Returns 0.
int devclose(file_slot *f);

} // namespace ldr
