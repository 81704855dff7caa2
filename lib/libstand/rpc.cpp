// ONC RPC calls: one call, one reply, matched by transaction id and by the port the call went
// to; every length of the reply header is checked against the datagram before it is used.
#include "lib/libstand/rpc.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/xdr.h"

namespace ldr {

namespace {

inline constexpr std::uint32_t RPC_VERSION = 2;
inline constexpr std::uint32_t MSG_CALL = 0;
inline constexpr std::uint32_t AUTH_NULL = 0;
inline constexpr std::uint32_t AUTH_UNIX = 1;
// stamp, machine name (empty), uid, gid, group count: root on no machine in particular.
inline constexpr std::uint32_t AUTH_UNIX_LENGTH = 20;
inline constexpr std::uint32_t IPPROTO_UDP = 17;

struct pmap_entry {
    std::uint32_t address;
    std::uint32_t program;
    std::uint32_t version;
    std::uint16_t port;
};

constinit pmap_entry pmap_cache[PMAP_CACHE_SIZE]{};
constinit std::uint32_t pmap_cached = 0;

constinit std::uint32_t rpc_xid = 0;

constinit std::uint8_t call_area[RPC_CALL_HEADER_SIZE + RPC_ARGUMENTS_MAX];
// The UDP header the driver leaves in front of the datagram, then the datagram.
alignas(4) constinit std::uint8_t reply_area[UDP_HEADER_SIZE + RPC_DATAGRAM_MAX];

ssize_t recvrpc(socket_desc *d, void *buffer, std::size_t length, time_t seconds_left) {
    errnum = 0;
    ssize_t received = readudp(d, buffer, length, seconds_left);
    if (received > static_cast<ssize_t>(length)) {
        return -1;
    }
    return rpc_reply_verdict(static_cast<const std::uint8_t *>(buffer), received, rpc_xid,
                             d->destination_port, udp_source_port(buffer));
}

// The port of (program, version) on the socket's destination, from the cache or the port
// mapper; 0 with errnum set when there is none.
std::uint16_t getport(socket_desc *d, std::uint32_t program, std::uint32_t version) {
    for (std::uint32_t i = 0; i < pmap_cached; i++) {
        const pmap_entry &e = pmap_cache[i];
        if (e.address == d->destination_address && e.program == program && e.version == version) {
            return e.port;
        }
    }
    std::uint8_t arguments[4 * XDR_UNIT];
    xdr_writer w(arguments);
    w.word(program);
    w.word(version);
    w.word(IPPROTO_UDP);
    w.word(0);
    std::uint8_t answer[XDR_UNIT];
    ssize_t n = rpc_call(d, PMAP_PROGRAM, PMAP_VERSION, PMAP_GETPORT, arguments, w.length(), answer,
                         sizeof answer);
    if (n < static_cast<ssize_t>(sizeof answer)) {
        printf("getport: %s\n", strerror(errnum));
        errnum = ERR_BADRPC;
        return 0;
    }
    // 0 is the port mapper's "not registered"; a port must also fit in 16 bits.
    std::uint32_t port = be32dec(answer);
    if (port == 0 || port > 0xFFFF) {
        errnum = ERR_BADRPC;
        return 0;
    }
    std::uint32_t slot = pmap_cached < PMAP_CACHE_SIZE ? pmap_cached++ : PMAP_CACHE_SIZE - 1;
    pmap_cache[slot] = {d->destination_address, program, version, static_cast<std::uint16_t>(port)};
    return static_cast<std::uint16_t>(port);
}

} // namespace

ssize_t rpc_call(socket_desc *d, std::uint32_t program, std::uint32_t version,
                 std::uint32_t procedure, const void *arguments, std::size_t argument_length,
                 void *result, std::size_t result_length) {
    LDR_ASSERT(argument_length <= RPC_ARGUMENTS_MAX);
    std::uint16_t port = PMAP_PORT;
    if (program != PMAP_PROGRAM) {
        port = getport(d, program, version);
        if (port == 0) {
            return -1;
        }
    }
    d->destination_port = port;

    xdr_writer w(call_area);
    w.word(++rpc_xid);
    w.word(MSG_CALL);
    w.word(RPC_VERSION);
    w.word(program);
    w.word(version);
    w.word(procedure);
    w.word(AUTH_UNIX);
    w.word(AUTH_UNIX_LENGTH);
    for (std::uint32_t i = 0; i < AUTH_UNIX_LENGTH / XDR_UNIT; i++) {
        w.word(0);
    }
    w.word(AUTH_NULL);
    w.word(0);
    w.bytes(arguments, argument_length);

    std::uint8_t *reply = reply_area + UDP_HEADER_SIZE;
    ssize_t received =
        sendrecv(d, sendudp, call_area, w.length(), recvrpc, reply, RPC_DATAGRAM_MAX);
    if (received == -1) {
        return -1;
    }
    ssize_t n = rpc_result_length(reply, static_cast<std::size_t>(received));
    if (n == -1) {
        return -1;
    }
    std::size_t copied =
        static_cast<std::size_t>(n) < result_length ? static_cast<std::size_t>(n) : result_length;
    memcpy(result, reply + RPC_REPLY_HEADER_SIZE, copied);
    return static_cast<ssize_t>(copied);
}

} // namespace ldr
