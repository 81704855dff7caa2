// Device names: parsing a name such as disk0s1a: or cd0: into a device_desc, and
// formatting a description back to text.
#include <limits>

#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"

namespace ldr {

namespace {

// Turns device names into device_desc records and back. parse_device_name finds the driver whose
// name begins the text, then lets parse_disk or parse_unit read what follows, moving one shared
// pointer along; format_device_name builds text from a description. The scan here is bounded by
// DEVICE_NAME_SIZE, so a driver name that fills its array without a NUL is still measured
// correctly, and driver_of compares just that many characters.
std::size_t name_length(const device_switch *dv) {
    std::size_t n = 0;
    while (n < DEVICE_NAME_SIZE && dv->name[n] != '\0') {
        n++;
    }
    return n;
}

const device_switch *driver_of(const device_switch *const *table, const char *text,
                               std::size_t *length) {
    for (const device_switch *const *dv = table; *dv != nullptr; dv++) {
        std::size_t n = name_length(*dv);
        // This is a prefix match and the first hit wins, so where one driver name begins another,
        // table order decides.
        if (strncmp(text, (*dv)->name, n) == 0) {
            *length = n;
            return *dv;
        }
    }
    return nullptr;
}

// Reads a number at *p in `base`, moving *p past it; false unless a digit comes first (strtol
// would also take blanks and a sign: disk-1: would name unit -1) and the value fits a unit,
// slice or partition. strtoll is 64 bits wide on both targets, so a value beyond 32 bits is
// seen instead of saturated to fit.
bool read_number(const char **p, int base, std::int32_t *value) {
    if (!isdigit(static_cast<unsigned char>(**p))) {
        return false;
    }
    char *end;
    // A value too large even for 64 bits comes back as the largest long long, so the test below
    // rejects it too. On failure *p stays where it was.
    long long v = strtoll(*p, &end, base);
    if (v > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    *p = end;
    *value = static_cast<std::int32_t>(v);
    return true;
}

bool at_end(const char *p) {
    return *p == '\0' || *p == ':';
}

int parse_disk(device_desc *d, const char **p) {
    // Here -1 means not given. "disk0s1a:" gives unit 0, slice 1, partition 0; "disk0p2:" gives
    // unit 0, slice 2 and PARTITION_GPT; "disk0a:" leaves the slice at -1.
    d->unit = d->slice = d->partition = -1;
    if (at_end(*p)) {
        return 0;
    }
    if (!read_number(p, 10, &d->unit)) {
        return ERR_UNIT;
    }
    if (**p == 'p') {
        (*p)++;
        if (!read_number(p, 10, &d->slice)) {
            return ERR_SLICE;
        }
        d->partition = PARTITION_GPT;
        return at_end(*p) ? 0 : ERR_INVAL;
    }
    if (**p == 's') {
        (*p)++;
        if (!read_number(p, 10, &d->slice)) {
            return ERR_SLICE;
        }
    }
    if (!at_end(*p)) {
        if (**p < 'a' || **p > 'h') {
            return ERR_PART;
        }
        d->partition = **p - 'a';
        (*p)++;
    }
    return at_end(*p) ? 0 : ERR_INVAL;
}

int parse_unit(device_desc *d, const char **p) {
    // Unlike a disk, a name without a number means unit 0. Base 0 below also takes hex and octal,
    // so "cd0x10:" is unit 16.
    d->unit = 0;
    if (at_end(*p)) {
        return 0;
    }
    if (!read_number(p, 0, &d->unit)) {
        return ERR_UNIT;
    }
    return at_end(*p) ? 0 : ERR_INVAL;
}

} // namespace

int parse_device_name(const char *text, device_desc **desc, const char **rest) {
    return parse_device_name(device_table, text, desc, rest);
}

int parse_device_name(const device_switch *const *table, const char *text, device_desc **desc,
                      const char **rest) {
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') {
        return ERR_INVAL;
    }
    std::size_t length;
    const device_switch *dv = driver_of(table, text, &length);
    if (dv == nullptr) {
        return ERR_NOENT;
    }
    auto *d = static_cast<device_desc *>(malloc(sizeof(device_desc)));
    if (d == nullptr) {
        return ERR_NOMEM;
    }
    *d = {.dev = dv, .type = dv->type, .unit = 0, .data = nullptr, .slice = -1, .partition = -1};
    const char *p = text + length;
    int error;
    switch (dv->type) {
    case DEV_TYPE_NONE:
        // What follows the name is not examined for this type; *rest then starts right after it,
        // or after a ':' standing there.
        error = 0;
        break;
    case DEV_TYPE_DISK:
        error = parse_disk(d, &p);
        break;
    case DEV_TYPE_NET:
    case DEV_TYPE_CD:
    case DEV_TYPE_ZFS:
        error = parse_unit(d, &p);
        break;
    default:
        error = ERR_INVAL;
        break;
    }
    // On failure neither *desc nor *rest is written. On success the caller owns *desc; with a null
    // desc the call only checks the name.
    if (error != 0) {
        free(d);
        return error;
    }
    if (desc != nullptr) {
        *desc = d;
    } else {
        free(d);
    }
    if (rest != nullptr) {
        *rest = *p == ':' ? p + 1 : p;
    }
    return 0;
}

const char *format_device_name(const device_desc *desc) {
    static char buffer[128];
    switch (desc->type) {
    case DEV_TYPE_DISK: {
        // Eight name characters, two 32-bit numbers and a few single characters stay well below
        // 128, so n cannot pass the end of the buffer and the remaining size cannot wrap.
        int n = snprintf(buffer, sizeof buffer, "%.8s%d", desc->dev->name, desc->unit);
        if (desc->partition == PARTITION_GPT) {
            n += snprintf(buffer + n, sizeof buffer - n, "p%d", desc->slice);
        } else {
            if (desc->slice > 0) {
                n += snprintf(buffer + n, sizeof buffer - n, "s%d", desc->slice);
            }
            if (desc->partition >= 0) {
                n += snprintf(buffer + n, sizeof buffer - n, "%c", 'a' + desc->partition);
            }
        }
        snprintf(buffer + n, sizeof buffer - n, ":");
        break;
    }
    case DEV_TYPE_NET:
    case DEV_TYPE_CD:
    case DEV_TYPE_ZFS:
        snprintf(buffer, sizeof buffer, "%.8s%d:", desc->dev->name, desc->unit);
        break;
    default:
        snprintf(buffer, sizeof buffer, "(no device)");
        break;
    }
    return buffer;
}

} // namespace ldr
