// The device part of a path, resolved against "currdev" when the path names none, and the
// hook that keeps "currdev" a valid device name.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"

namespace ldr {

int getdev(device_desc **desc, const char *path, const char **rest) {
    if (path != nullptr && path[0] != '/' && strchr(path, ':') != nullptr) {
        return parse_device_name(path, desc, rest);
    }
    int error = parse_device_name(getenv("currdev"), desc, nullptr);
    if (error == 0 && rest != nullptr) {
        *rest = path;
    }
    return error;
}

int set_current_device(env_var *var, int flags, const void *value) {
    int error = parse_device_name(static_cast<const char *>(value), nullptr, nullptr);
    if (error != 0) {
        return error;
    }
    return env_set(var->name, flags | ENV_SKIP_HOOK, value, nullptr, nullptr);
}

} // namespace ldr
