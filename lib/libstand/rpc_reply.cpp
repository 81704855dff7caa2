// The checks an RPC reply passes before its result is used: that it answers the call, that the
// server accepted the call, and where the result begins.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/rpc.h"

namespace ldr {

namespace {

inline constexpr std::uint32_t MSG_REPLY = 1;
inline constexpr std::uint32_t MSG_ACCEPTED = 0;

// Reply header fields.
inline constexpr std::size_t REPLY_XID = 0;
inline constexpr std::size_t REPLY_TYPE = 4;
inline constexpr std::size_t REPLY_STATUS = 8;
inline constexpr std::size_t REPLY_REJECT_STATUS = 12;
inline constexpr std::size_t REPLY_VERIFIER_LENGTH = 16;
inline constexpr std::size_t REPLY_ACCEPT_STATUS = 20;
// A datagram this short cannot hold the words the receive routine looks at.
inline constexpr ssize_t REPLY_SHORTEST = 16;

} // namespace

ssize_t rpc_reply_verdict(const std::uint8_t *datagram, ssize_t length, std::uint32_t xid,
                          std::uint16_t port, std::uint16_t source_port) {
    errnum = 0;
    if (length <= REPLY_SHORTEST || be32dec(datagram + REPLY_XID) != xid ||
        be32dec(datagram + REPLY_TYPE) != MSG_REPLY || source_port != port) {
        return -1;
    }
    std::uint32_t status = be32dec(datagram + REPLY_STATUS);
    if (status != MSG_ACCEPTED) {
        std::uint32_t reason = be32dec(datagram + REPLY_REJECT_STATUS);
        // A denial ends the exchange even when its reason reads as 0.
        errnum = reason != 0 ? static_cast<int>(reason) : ERR_BADRPC;
        printf("recvrpc: reject, astat=%d, errno=%d\n", static_cast<int>(status),
               static_cast<int>(reason));
        return -1;
    }
    return length;
}

ssize_t rpc_result_length(const std::uint8_t *reply, std::size_t length) {
    if (length > RPC_REPLY_HEADER_SIZE && be32dec(reply + REPLY_VERIFIER_LENGTH) == 0) {
        std::uint32_t accept = be32dec(reply + REPLY_ACCEPT_STATUS);
        if (accept == 0) {
            return static_cast<ssize_t>(length - RPC_REPLY_HEADER_SIZE);
        }
        printf("callrpc: error = %ld\n", static_cast<long>(accept));
    }
    errnum = ERR_BADRPC;
    return -1;
}

} // namespace ldr
