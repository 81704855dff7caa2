// Device names such as disk0s1a: or cd0:, their parsing and text, the resolution of the device
// part of a path, and the calls to every driver at start-up and before a kernel starts.
#pragma once

#include "lib/libstand/device.h"

namespace ldr {

struct env_var;

// The drivers, searched in this order; null-terminated. Each program defines its own.
extern const device_switch *const device_table[];

// The ioctl of every driver: no commands are known.
int ioctl_unsupported(file_slot *f, unsigned long command, void *data);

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

// Calls every driver's init, in table order (once, at start-up).
void init_drivers();

// Calls every driver's cleanup, in table order (before a reboot or starting a kernel).
void cleanup_drivers();

} // namespace ldr
