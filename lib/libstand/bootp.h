// The BOOTP/DHCP client: one exchange (DISCOVER, and REQUEST after an OFFER) that fills the
// network configuration and publishes every option of the answers as a "dhcp." variable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// Flag of bootp: the request names itself a PXE client (vendor class "PXEClient").
inline constexpr int BOOTP_PXE = 0x1;

// Runs the exchange on the socket. Failures are printed; the configuration then stays as it
// was.
void bootp(int socket, int flags);

// Publishes the options between `area` and `end` (tag, length, data; tag 255 or the end of the
// area ends them) as variables "dhcp." + name, with "dhcp.tags" listing the tags seen; options
// 246 to 254 set the variables they name. Nothing is read outside the area.
void dhcp_publish_options(const std::uint8_t *area, const std::uint8_t *end);

} // namespace ldr
