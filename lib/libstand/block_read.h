// Reading a file of blocks: whole blocks that lie one after another on the device go straight
// to the caller in runs, the rest through the reader's block buffer. The same loop for every
// reader of that kind, on its own operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"

namespace ldr {

// A reader's operations on its open file `File`, whose position is its `position`.
template <class File>
struct block_read_ops {
    std::uint64_t (*file_size)(const File *fp);
    // The whole blocks at the position read straight into `out`, at most `size` bytes: the
    // bytes in *read, 0 when the position starts no run.
    int (*read_run)(file_slot *f, File *fp, std::uint8_t *out, std::size_t size, std::size_t *read);
    // The bytes at the position up to the end of their block or of the file.
    int (*block_at_position)(file_slot *f, File *fp, const std::uint8_t **data,
                             std::size_t *length);
};

template <class File>
int read_blocks(const block_read_ops<File> &ops, file_slot *f, File *fp, void *buffer,
                std::size_t size, std::size_t *residual) {
    auto *out = static_cast<std::uint8_t *>(buffer);
    int error = 0;
    while (size > 0 && static_cast<std::uint64_t>(fp->position) < ops.file_size(fp)) {
        std::size_t n = 0;
        error = ops.read_run(f, fp, out, size, &n);
        if (error != 0) {
            break;
        }
        if (n == 0) {
            const std::uint8_t *data;
            std::size_t length;
            error = ops.block_at_position(f, fp, &data, &length);
            if (error != 0) {
                break;
            }
            n = length < size ? length : size;
            memcpy(out, data, n);
        }
        out += n;
        size -= n;
        fp->position += static_cast<off_t>(n);
    }
    if (residual != nullptr) {
        *residual = size;
    }
    return error;
}

} // namespace ldr
