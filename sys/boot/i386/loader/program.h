// The few things in which the two programs differ; each program's identity.cpp defines them.
#pragma once

#include <cstdint>

namespace ldr {

struct program_identity {
    const char *banner;
    // The unit of the pool with this GUID, or -1; null in a program without pools.
    int (*pool_unit_of_guid)(std::uint64_t guid);
};

extern const program_identity this_program;

} // namespace ldr
