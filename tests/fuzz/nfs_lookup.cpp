// LOOKUP replies: the handle and attributes of a name.
#include "lib/libstand/nfs_reply.h"
#include "tests/fuzz/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run_reply(data, size, [](const std::uint8_t *result, std::size_t length) {
        ldr::nfs_handle handle;
        std::uint8_t attributes[ldr::NFS_ATTRIBUTES_SIZE];
        (void)ldr::nfs_lookup_reply(result, length, &handle, attributes);
    });
    return 0;
}
