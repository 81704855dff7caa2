// The revision, build identity and date printed with the banner, fixed when the program is built.
#pragma once

namespace ldr {
inline constexpr char REVISION[] = "1.1";
extern const char build_identity[];
extern const char build_date[];
} // namespace ldr
