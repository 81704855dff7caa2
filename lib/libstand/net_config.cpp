// The network configuration shared by BOOTP/DHCP, the PXE device and NFS.
#include "lib/libstand/net.h"

namespace ldr {

constinit net_config netconf;

} // namespace ldr
