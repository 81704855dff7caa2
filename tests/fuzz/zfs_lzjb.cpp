// LZJB streams of ZFS blocks, decoded into blocks of the size the input gives.
#include "tests/fuzz/zfs_decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::decompress(ldr::lzjb_decompress, 0, data, size);
    return 0;
}
