// The PnP BIOS: its installation structure in the BIOS area and the functions behind the
// real-mode entry it names, over a configurable list of device nodes.
#pragma once

#include <string>

namespace sim {

// Lays out SeaBIOS's installation structure in the built-in BIOS area, then serves the entry of
// whichever structure the area holds (a dumped SeaBIOS's, say); an area without one has no
// PnP BIOS.
bool pnp_bios_start(std::string &error);

// --pnp-bios-node ID:NAME[:COMPATIBLE]: one more node; --pnp-bios-isa PORT|none: the ISA
// configuration call's answer; --pnp-bios-node-error CODE: the node after the listed ones fails.
bool pnp_bios_node_option(const char *value, std::string &error);
bool pnp_bios_isa_option(const char *value, std::string &error);
bool pnp_bios_node_error_option(const char *value, std::string &error);

} // namespace sim
