// What `lsdev` shows of the pools.
#pragma once

namespace ldr {

// The print entry of the ZFS device: one line per pool, or with `verbose` each pool's status
// and vdev tree, through the pager.
void pool_status_print(int verbose);

} // namespace ldr
