// The few things in which the two programs differ; each program's identity.cpp defines them.
#pragma once

namespace ldr {

struct program_identity {
    const char *banner;
};

extern const program_identity this_program;

} // namespace ldr
