// READDIR replies: the verifier, then every entry to the end of the list.
#include "lib/libstand/nfs_reply.h"
#include "tests/fuzz/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run_reply(data, size, [](const std::uint8_t *result, std::size_t length) {
        std::uint8_t verifier[ldr::NFS_VERIFIER_SIZE];
        std::size_t position;
        if (ldr::nfs_readdir_reply(result, length, verifier, &position) != 0)
            return;
        ldr::nfs_readdir_entry entry;
        bool end;
        // The cursor starts where the header's parser left it and is carried from call to call;
        // only a nonzero result ends the loop, since the end flag is not tested here.
        while (ldr::nfs_readdir_next(result, length, &position, &entry, &end) == 0) {
            // Checked after every entry.
            LDR_ASSERT(entry.name_length <= ldr::NFS_NAME_MAX && position <= length);
        }
    });
    return 0;
}
