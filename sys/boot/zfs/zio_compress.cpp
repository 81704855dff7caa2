// The compression table: only uncompressed, LZJB and ZLE blocks are read; gzip is refused.
#include "sys/boot/zfs/zio_compress.h"

namespace ldr {

// clang-format off
constinit const zio_compress_info zio_compress_table[ZIO_COMPRESS_FUNCTIONS] = {
    {nullptr,         0,  "inherit"},
    {nullptr,         0,  "on"},
    {nullptr,         0,  "uncompressed"},
    {lzjb_decompress, 0,  "lzjb"},
    {nullptr,         0,  "empty"},
    {nullptr,         1,  "gzip-1"},
    {nullptr,         2,  "gzip-2"},
    {nullptr,         3,  "gzip-3"},
    {nullptr,         4,  "gzip-4"},
    {nullptr,         5,  "gzip-5"},
    {nullptr,         6,  "gzip-6"},
    {nullptr,         7,  "gzip-7"},
    {nullptr,         8,  "gzip-8"},
    {nullptr,         9,  "gzip-9"},
    {zle_decompress,  64, "zle"},
};
// clang-format on

} // namespace ldr
