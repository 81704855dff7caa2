// ZLE streams of ZFS blocks, decoded into blocks of the size the input gives.
#include "tests/fuzz/zfs_decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::decompress(ldr::zle_decompress, 64, data, size);
    return 0;
}
