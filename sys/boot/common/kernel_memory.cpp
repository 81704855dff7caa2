// Helpers over the platform's kernel-memory doors, for the image loaders.
#include "sys/boot/common/kernel_memory.h"

#include "lib/libstand/stand.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

namespace {

// The block of zeros in kernel_zero has this size, which is also the most that one copyin is
// given.
inline constexpr std::size_t CHUNK_SIZE = 4096;

} // namespace

bool kernel_zero(std::uint32_t destination, std::size_t length) {
    static constexpr std::uint8_t zeros[CHUNK_SIZE] = {};
    while (length > 0) {
        std::size_t n = length < CHUNK_SIZE ? length : CHUNK_SIZE;
        // A length of 10000 goes out as 4096, 4096 and 1808 bytes. A short copy counts as a
        // refusal, and the blocks before it stay zeroed.
        if (platform_ops.copyin(zeros, destination, n) != static_cast<ssize_t>(n)) {
            return false;
        }
        destination += static_cast<std::uint32_t>(n);
        length -= n;
    }
    return true;
}

bool kernel_read(int fd, std::uint32_t destination, std::size_t length) {
    while (length > 0) {
        ssize_t got = platform_ops.readin(fd, destination, length);
        // A short read is continued with what is left; 0 means the file ended too early.
        if (got <= 0) {
            return false;
        }
        destination += static_cast<std::uint32_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool kernel_string(std::uint32_t source, char *buffer, std::size_t size) {
    // Going byte by byte means nothing after the terminator is read. The size must be at least 1.
    for (std::size_t i = 0; i + 1 < size; i++) {
        if (platform_ops.copyout(source + static_cast<std::uint32_t>(i), &buffer[i], 1) != 1) {
            return false;
        }
        if (buffer[i] == '\0') {
            return true;
        }
    }
    // A longer string is cut to size-1 bytes and still counts as success.
    buffer[size - 1] = '\0';
    return true;
}

} // namespace ldr
