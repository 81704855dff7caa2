// The devices `pnpscan` finds: one list that the platform's enumerators append to, in
// discovery order.
#pragma once

#include <cstddef>

#include "sys/boot/common/bootstrap.h"

namespace ldr {

struct pnp_identifier {
    char *text; // owned
    pnp_identifier *next;
};

struct pnp_device {
    char *description;           // owned, or null
    pnp_identifier *identifiers; // the first is the canonical one
    pnp_device *next;
};

struct pnp_enumerator {
    const char *name;
    void (*enumerate)();
};

// The platform's enumerators, in the order `pnpscan` runs them.
extern const pnp_enumerator *const pnp_enumerators[];
extern const std::size_t pnp_enumerator_count;

extern pnp_device *pnp_device_list;

// A zeroed device with no identifiers, or null when memory is short.
pnp_device *pnp_allocate();
// Appends a copy of `text` to the device's identifiers unless an equal one is there.
void pnp_add_identifier(pnp_device *device, const char *text);
void pnp_append(pnp_device *device);
// Frees the device, its identifiers and its description.
void pnp_free(pnp_device *device);

extern const command_entry command_pnpscan;

} // namespace ldr
