// The RAID-Z map of one read (which child holds which column of the block) and the
// reconstruction of columns from parity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

inline constexpr int RAIDZ_MAXPARITY = 3;

struct raidz_col {
    std::uint64_t devidx; // id of the child vdev that holds the column
    std::uint64_t offset; // byte offset on that child
    std::uint64_t size;   // bytes
    std::uint8_t *data;
    int error;
    bool tried;
    bool skipped;
};

struct raidz_map {
    std::uint64_t cols;          // columns of this block, parity first
    std::uint64_t firstdatacol;  // = the number of parity columns
    std::uint64_t missingdata;   // data columns whose child is absent
    std::uint64_t missingparity; // parity columns whose child is absent
    raidz_col *col;
};

// The column layout of `size` bytes at `offset` on a group of `nchildren` children with
// `nparity` parity columns and allocation units of 2^`ashift` bytes, without the buffers: the
// number of columns (0 when the size holds no whole unit) and, unless `col` is null, each
// column's child, offset and size in col[0..].
std::uint64_t raidz_map_layout(std::uint64_t nchildren, std::uint64_t nparity, std::uint32_t ashift,
                               std::uint64_t offset, std::uint64_t size, raidz_col *col);

// Rebuilds the data columns among the targets (the `ntargets` sorted column numbers, with every
// column that has an error) from the parity columns that are not targets and the data columns
// that are not missing. The bit mask of the parity columns used, or -1 when the columns cannot
// be rebuilt (more missing columns than parity to rebuild them).
int raidz_reconstruct(raidz_map *map, const int *targets, int ntargets);

} // namespace ldr
