// The build identity and date printed under the banner, fixed when the program is built.
#pragma once

namespace ldr {
extern const char build_identity[];
extern const char build_date[];
} // namespace ldr
