// READ replies of 1024 bytes asked for, and of fewer: the data, copied as the reader copies it.
#include "lib/libstand/nfs_reply.h"
#include "tests/fuzz/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run_reply(data, size, [](const std::uint8_t *result, std::size_t length) {
        for (std::size_t requested : {ldr::NFS_READ_SIZE, std::size_t{100}}) {
            const std::uint8_t *got;
            std::size_t got_length;
            if (ldr::nfs_read_reply(result, length, requested, &got, &got_length) == 0) {
                std::uint8_t buffer[ldr::NFS_READ_SIZE];
                ldr::memcpy(buffer, got, got_length < requested ? got_length : requested);
                LDR_ASSERT(got_length <= requested);
            }
        }
    });
    return 0;
}
