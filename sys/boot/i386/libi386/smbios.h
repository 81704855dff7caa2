// The SMBIOS probe: the firmware's hardware identity facts published as smbios.* variables.
#pragma once

namespace ldr {

// Finds the SMBIOS entry point and sets the smbios.* variables from its structures; does
// nothing when there is none.
void smbios_probe();

} // namespace ldr
