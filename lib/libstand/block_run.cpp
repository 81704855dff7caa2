// Finding runs of file blocks that lie one after another on the device.
#include "lib/libstand/block_run.h"

namespace ldr {

int find_run(const block_map &m, std::uint64_t logical, std::uint64_t limit, std::uint64_t *first,
             std::uint64_t *count) {
    *first = 0;
    *count = 0;
    if (limit == 0) {
        return 0;
    }
    int error = m.map(m.context, logical, first);
    if (error != 0) {
        *first = 0;
        return error;
    }
    if (*first == 0) {
        return 0;
    }
    std::uint64_t n = 1;
    for (std::uint64_t next; n < limit; n++) {
        if (m.map(m.context, logical + n, &next) != 0 || next != *first + n * m.stride) {
            break;
        }
    }
    *count = n;
    return 0;
}

} // namespace ldr
