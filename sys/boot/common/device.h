// Devices: the driver record every device is reached through, the parsed form of a device name
// such as disk0s1a: or cd0:, and the resolution of the device part of a path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

struct file_slot;
struct device_desc;
struct env_var;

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

// The ioctl of every driver: no commands are known.
int ioctl_unsupported(file_slot *f, unsigned long command, void *data);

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

// The drivers, searched in this order; null-terminated. Each program defines its own.
extern const device_switch *const device_table[];

// Parses the device name at the start of `text`. When `desc` is given it receives a
// fresh description, and `rest` (when given) points past the terminating ':' or at the NUL.
[[nodiscard]] int parse_device_name(const char *text, device_desc **desc, const char **rest);
// The same against another null-terminated driver table.
[[nodiscard]] int parse_device_name(const device_switch *const *table, const char *text,
                                    device_desc **desc, const char **rest);

// The text of a description, in a static buffer that the next call overwrites.
const char *format_device_name(const device_desc *desc);

// Resolves the device part of `path` (against "currdev" when the path names none): a fresh
// description in *desc, and in *rest the path that follows the device part.
[[nodiscard]] int getdev(device_desc **desc, const char *path, const char **rest);

// The set hook of "currdev": accepts only a value that parses as a device name.
int set_current_device(env_var *var, int flags, const void *value);

// Attaches the device of `path` to the slot; *rest receives the path after the device part.
[[nodiscard]] int devopen(file_slot *f, const char *path, const char **rest);
// Releases the slot's device description; never calls the driver's close. Returns 0.
int devclose(file_slot *f);

// Calls every driver's init, in table order (once, at start-up).
void init_drivers();

// Calls every driver's cleanup, in table order (before a reboot or starting a kernel).
void cleanup_drivers();

} // namespace ldr
