// Seeking in a file of known size.
#include "lib/libstand/seek_position.h"

#include "lib/libstand/file.h"

namespace ldr {

// Picks a base from `whence`, adds the offset with overflow checked, and refuses a negative
// result.
off_t seek_position(off_t position, off_t size, off_t offset, int whence) {
    off_t base;
    switch (whence) {
    case SEEK_FROM_START:
        base = 0;
        break;
    case SEEK_FROM_CURRENT:
        base = position;
        break;
    case SEEK_FROM_END:
        base = size;
        // Size 100 with offset 10 gives 90; negating the smallest off_t would overflow, so that is
        // refused too.
        if (__builtin_sub_overflow(0, offset, &offset)) {
            errnum = ERR_INVAL;
            return -1;
        }
        break;
    default:
        errnum = ERR_INVAL;
        return -1;
    }
    off_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        errnum = ERR_INVAL;
        return -1;
    }
    return target;
}

} // namespace ldr
