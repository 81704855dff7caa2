// READLINK replies: the text of a symbolic link, read whole.
#include "lib/libstand/nfs_reply.h"
#include "tests/fuzz/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run_reply(data, size, [](const std::uint8_t *result, std::size_t length) {
        const std::uint8_t *path;
        std::size_t path_length;
        // A refused reply leaves nothing to copy.
        if (ldr::nfs_readlink_reply(result, length, &path, &path_length) == 0) {
            char copy[ldr::NFS_PATH_MAX];
            // The length is deliberately not cut to the buffer: the parser must already have held
            // it to NFS_PATH_MAX, and a longer one would overrun the copy here.
            ldr::memcpy(copy, path, path_length);
        }
    });
    return 0;
}
