// MNT replies: the root handle of the mounted path.
#include "lib/libstand/nfs_reply.h"
#include "tests/fuzz/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run_reply(data, size, [](const std::uint8_t *result, std::size_t length) {
        ldr::nfs_handle handle;
        (void)ldr::nfs_mount_reply(result, length, &handle);
    });
    return 0;
}
