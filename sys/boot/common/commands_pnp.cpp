// `pnpscan`: runs every enumerator afresh and, with -v, lists what they found.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/pnp.h"

namespace ldr {

namespace {

// Renews the list of PnP devices on each run and can print it. The handler empties
// pnp_device_list, calls the enumerators in table order and, with -v, ends in this function, which
// prints one line per device until the list ends or a pager call returns nonzero.
void print_summary() {
    pager_open();
    if (pager_output("PNP scan summary:\n") == 0) {
        for (pnp_device *device = pnp_device_list; device != nullptr; device = device->next) {
            if (device->identifiers != nullptr && pager_output(device->identifiers->text) != 0)
                break;
            if (device->description != nullptr &&
                (pager_output(" : ") != 0 || pager_output(device->description) != 0))
                break;
            if (pager_output("\n") != 0)
                break;
        }
    }
    pager_close();
}

int command_pnpscan_handler(int argc, char *argv[]) {
    bool verbose = false;
    optind = 1;
    optreset = 1;
    for (int ch; (ch = getopt(argc, argv, "v")) != -1;) {
        if (ch != 'v')
            return COMMAND_OK;
        verbose = true;
    }
    // Entries from an earlier scan are dropped first, so they are not listed again; the next
    // pointer is read before pnp_free takes the device.
    while (pnp_device *device = pnp_device_list) {
        pnp_device_list = device->next;
        pnp_free(device);
    }
    for (std::size_t i = 0; i < pnp_enumerator_count; i++) {
        if (verbose)
            printf("Probing %s...\n", pnp_enumerators[i]->name);
        pnp_enumerators[i]->enumerate();
    }
    if (verbose)
        print_summary();
    return COMMAND_OK;
}

} // namespace

constinit const command_entry command_pnpscan = {"pnpscan", "scan for PnP devices",
                                                 command_pnpscan_handler};

} // namespace ldr
