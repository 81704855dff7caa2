// Reading a range of an open file into kernel memory or into a fresh heap block.
#include "sys/boot/common/file_range.h"

#include "lib/libstand/file.h"
#include "sys/boot/i386/libi386/platform_ops.h"

namespace ldr {

namespace {

// Both readers position the descriptor through this helper, then ask for the whole range in one
// call. A short count, as at the end of the file, is a failure and no partial result is reported.
// On success the heap reader hands its block to the caller, who must free it.
bool seek_to(int fd, off_t offset) {
    off_t position = lseek(fd, offset, SEEK_FROM_START);
    return position >= 0 && position == offset;
}

} // namespace

int phys_read_file(int fd, std::uint32_t destination, std::size_t length, off_t offset) {
    if (!seek_to(fd, offset)) {
        printf("\nlseek failed\n");
        return -1;
    }
    if (platform_ops.readin(fd, destination, length) != static_cast<ssize_t>(length)) {
        printf("\nreadin failed\n");
        return -1;
    }
    return 0;
}

void *heap_read_file(int fd, off_t offset, std::size_t length) {
    void *block = malloc(length);
    if (block == nullptr) {
        printf("\nmalloc(%d) failed\n", static_cast<int>(length));
        return nullptr;
    }
    if (!seek_to(fd, offset)) {
        printf("\nlseek failed\n");
        // Until it is returned the block belongs to this function, so each failure after malloc
        // must release it.
        free(block);
        return nullptr;
    }
    if (read(fd, block, length) != static_cast<ssize_t>(length)) {
        printf("\nread failed\n");
        free(block);
        return nullptr;
    }
    return block;
}

} // namespace ldr
