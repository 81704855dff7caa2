// The ACPI probe: the root pointer published as hint.acpi.0.* variables for the kernel.
#pragma once

namespace ldr {

// Finds the ACPI root pointer (extended BIOS data area, then the BIOS area) and sets the
// hint.acpi.0.* variables; does nothing when there is none.
void acpi_probe();

} // namespace ldr
