// The PC's device enumerators for `pnpscan`.
#pragma once

#include "sys/boot/common/pnp.h"

namespace ldr {

extern const pnp_enumerator pnp_pci_bios;

} // namespace ldr
