// The socket table and the binding of a socket to the best-matching network interface.
#include "lib/libstand/net.h"

namespace ldr {

namespace {

socket_desc sockets[SOCKET_COUNT];

struct selection {
    netif *nif = nullptr;
    int selector = 0;
    int score = 0;
};

// Over every driver, interface and free selector, the first with the highest score above 0.
selection select_interface(void *hint) {
    selection best;
    for (const netif_driver *const *d = netif_drivers; *d != nullptr; d++) {
        for (int i = 0; i < (*d)->interface_count; i++) {
            netif *nif = &(*d)->interfaces[i];
            // Each selector is one bit of selectors_taken, so a selector_count above 32 would
            // shift out of range.
            for (int s = 0; s < nif->selector_count; s++) {
                if (nif->selectors_taken & (1u << s))
                    continue;
                int score = (*d)->match(nif, hint);
                if (score > best.score)
                    best = {nif, s, score};
            }
        }
    }
    return best;
}

} // namespace

// An entry counts as free while its interface is null, and that field is set only after the probe
// succeeds, so a failed open leaves the entry for the next call.
int netif_open(void *hint) {
    int number = 0;
    while (number < SOCKET_COUNT && sockets[number].interface != nullptr)
        number++;
    if (number == SOCKET_COUNT) {
        errnum = ERR_MFILE;
        return -1;
    }
    socket_desc *socket = &sockets[number];
    *socket = {};
    // Marks left by earlier opens are dropped here, so an interface already bound to one socket
    // can be chosen for another.
    for (const netif_driver *const *d = netif_drivers; *d != nullptr; d++) {
        for (int i = 0; i < (*d)->interface_count; i++)
            (*d)->interfaces[i].selectors_taken = 0;
    }
    selection chosen = select_interface(hint);
    if (chosen.nif == nullptr)
        panic("netboot: no interfaces left untried");
    netif *nif = chosen.nif;
    nif->selectors_taken |= 1u << chosen.selector;
    if (nif->driver->probe(nif, hint) != 0) {
        printf("netboot: couldn't probe %s%d\n", nif->driver->name, nif->unit);
        errnum = ERR_INVAL;
        return -1;
    }
    // Set before init, so that the driver can reach its interface through the socket.
    socket->interface = nif;
    nif->driver->init(socket, hint);
    memset(nif->statistics, 0, sizeof(nif->statistics));
    return number;
}

// A bad number yields ERR_BADF itself, not -1. Releasing an unbound entry succeeds without calling
// a driver; for a bound one, end runs while the descriptor is still filled in.
int netif_release(int number) {
    socket_desc *socket = socket_of(number);
    if (socket == nullptr)
        return ERR_BADF;
    if (socket->interface != nullptr)
        socket->interface->driver->end(socket);
    *socket = {};
    return 0;
}

// Only the range is checked: a free entry is returned too, with a null interface.
socket_desc *socket_of(int number) {
    if (number < 0 || number >= SOCKET_COUNT) {
        errnum = ERR_BADF;
        return nullptr;
    }
    return &sockets[number];
}

} // namespace ldr
