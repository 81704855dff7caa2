// What the simulated Plug and Play devices share: identifiers as the command line gives them
// and the resource data that names a device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/config.h"

namespace sim {

// The value of `option`, ID:NAME[:COMPATIBLE] with identifiers such as PNP0501; false with a
// message in `error`.
bool parse_pnp_device(const char *option, const char *value, pnp_device_spec &spec,
                      std::string &error);

// The device's resource data: a version item if asked for (an ISA card's starts so), its ANSI
// name unless that is empty, its compatible identifier if it has one, the end tag.
std::vector<std::uint8_t> pnp_resource_data(const pnp_device_spec &spec, bool version_item);

} // namespace sim
