// The devices `pnpscan` finds: one list that the platform's enumerators append to, in
// discovery order.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The 7-character text (and terminator) of a compressed EISA-style identifier: three letters
// and four lower-case hexadecimal digits.
void pnp_eisa_identifier(const std::uint8_t bytes[4], char text[8]);

// Resource-data tags shared by the PnP enumerators.
inline constexpr std::uint8_t PNP_LARGE_ITEM = 0x80;
inline constexpr std::uint8_t PNP_SMALL_COMPATIBLE_ID = 3;
inline constexpr std::uint8_t PNP_SMALL_END = 15;
inline constexpr std::uint8_t PNP_LARGE_ANSI_NAME = 2;

extern const command_entry command_pnpscan;

} // namespace ldr
