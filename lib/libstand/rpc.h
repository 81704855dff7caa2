// ONC RPC calls over UDP: the call header with its credential, the checks every reply passes
// before its result is used, and the port mapper's answers, kept in a small cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/net.h"
#include "lib/libstand/stand.h"

namespace ldr {

inline constexpr std::uint32_t PMAP_PROGRAM = 100000;
inline constexpr std::uint32_t PMAP_VERSION = 2;
inline constexpr std::uint32_t PMAP_GETPORT = 3;
inline constexpr std::uint16_t PMAP_PORT = 111;
inline constexpr std::uint32_t PMAP_CACHE_SIZE = 8;

inline constexpr std::size_t RPC_CALL_HEADER_SIZE = 60;
inline constexpr std::size_t RPC_REPLY_HEADER_SIZE = 24;
// The largest arguments a call carries, and the largest datagram a reply may be.
inline constexpr std::size_t RPC_ARGUMENTS_MAX = 256;
inline constexpr std::size_t RPC_DATAGRAM_MAX = 1472;

// Calls `procedure` of `program` at `version` on the socket's destination, asking the port
// mapper for the port first unless the cache has it. The length of the result data copied to
// `result` (cut to `result_length`), or -1 with errnum set: the exchange's error, or EBADRPC
// for a reply that is malformed, denied or not accepted.
[[nodiscard]] ssize_t rpc_call(socket_desc *d, std::uint32_t program, std::uint32_t version,
                               std::uint32_t procedure, const void *arguments,
                               std::size_t argument_length, void *result,
                               std::size_t result_length);

// The receive routine's verdict on one datagram of `length` bytes (-1 when none came) for the
// call with transaction id `xid` sent to port `port` (host order), whose source port is
// `source_port`: the length when it is the reply, -1 with errnum 0 when it is to be ignored,
// -1 with errnum set when the server denied the call.
[[nodiscard]] ssize_t rpc_reply_verdict(const std::uint8_t *datagram, ssize_t length,
                                        std::uint32_t xid, std::uint16_t port,
                                        std::uint16_t source_port);

// Where the result of an accepted reply of `length` bytes begins: the result's length, or -1
// with errnum EBADRPC.
[[nodiscard]] ssize_t rpc_result_length(const std::uint8_t *reply, std::size_t length);

} // namespace ldr
