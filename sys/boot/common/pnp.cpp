// The list of discovered devices and the operations the enumerators build it with.
#include "sys/boot/common/pnp.h"

#include "lib/libstand/stand.h"

namespace ldr {

// Builds device records on the heap and links them into one global list, in the order they are
// appended. A record starts empty, gains identifiers, then joins the list. Freeing does not
// unlink, so a record still on the list must not be freed alone.
constinit pnp_device *pnp_device_list = nullptr;

pnp_device *pnp_allocate() {
    auto *device = static_cast<pnp_device *>(malloc(sizeof(pnp_device)));
    if (device != nullptr)
        *device = {};
    return device;
}

void pnp_add_identifier(pnp_device *device, const char *text) {
    pnp_identifier **last = &device->identifiers;
    // `last` is the link to fill, so an empty list and a tail need no separate cases; the first
    // identifier added stays first.
    for (; *last != nullptr; last = &(*last)->next)
        if (strcmp((*last)->text, text) == 0)
            return;
    auto *identifier = static_cast<pnp_identifier *>(malloc(sizeof(pnp_identifier)));
    if (identifier == nullptr)
        return;
    identifier->text = strdup(text);
    identifier->next = nullptr;
    // Linking waits for both allocations, so a failure drops this identifier and leaves the list
    // intact.
    if (identifier->text == nullptr) {
        free(identifier);
        return;
    }
    *last = identifier;
}

void pnp_append(pnp_device *device) {
    pnp_device **last = &pnp_device_list;
    while (*last != nullptr)
        last = &(*last)->next;
    device->next = nullptr;
    *last = device;
}

void pnp_free(pnp_device *device) {
    while (pnp_identifier *identifier = device->identifiers) {
        // The next link is saved before its node is freed.
        device->identifiers = identifier->next;
        free(identifier->text);
        free(identifier);
    }
    free(device->description);
    free(device);
}

void pnp_eisa_identifier(const std::uint8_t bytes[4], char text[8]) {
    static constexpr char hex[] = "0123456789abcdef";
    // Three five-bit letters, 1 for A: 41 D0 0C 02 gives 16, 14, 16 and so "PNP0c02".
    text[0] = static_cast<char>(0x40 + ((bytes[0] >> 2) & 0x1F));
    text[1] = static_cast<char>(0x40 + (((bytes[0] & 3) << 3) | (bytes[1] >> 5)));
    text[2] = static_cast<char>(0x40 + (bytes[1] & 0x1F));
    text[3] = hex[bytes[2] >> 4];
    text[4] = hex[bytes[2] & 0xF];
    text[5] = hex[bytes[3] >> 4];
    text[6] = hex[bytes[3] & 0xF];
    text[7] = '\0';
}

} // namespace ldr
