// The PXE device: the "pxe" entry of the device table, reading files over the network through
// the PXE firmware of a network-booted PC, and the `pxenet` interface its socket is bound to.
#pragma once

#include <cstdint>

#include "lib/libstand/net.h"
#include "sys/boot/common/device.h"

namespace ldr {

// The "pxe" entry of the device table. An open file's device data is a pointer to the int
// holding the device's socket number.
extern const device_switch pxe_device;

// The network-interface driver on the PXE firmware's UDP API.
extern const netif_driver pxenet;

// Remembers the PXENV+ structure the earlier stage found (null: none) for the device's init.
void pxe_enable(void *pxenv);

} // namespace ldr
