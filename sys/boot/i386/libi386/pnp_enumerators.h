// The PC's device enumerators for `pnpscan`.
#pragma once

#include "sys/boot/common/pnp.h"

namespace ldr {

// The ISA Plug and Play read port: 0 not yet chosen, -1 no ISA bus, else the port.
extern int isa_pnp_data_port;

extern const pnp_enumerator pnp_bios;
extern const pnp_enumerator pnp_isa_bus;
extern const pnp_enumerator pnp_pci_bios;

} // namespace ldr
