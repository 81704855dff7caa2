// The order `pnpscan` runs the PC's enumerators in.
#include "sys/boot/i386/libi386/pnp_enumerators.h"

namespace ldr {

constexpr const pnp_enumerator *const pnp_enumerators[] = {
    &pnp_bios,
    &pnp_isa_bus,
    &pnp_pci_bios,
};
constexpr std::size_t pnp_enumerator_count = sizeof(pnp_enumerators) / sizeof(pnp_enumerators[0]);

} // namespace ldr
