// What the RPC and NFS reply targets share: the input is one reply datagram as a server sends
// it, taken through the RPC layer's checks on a fresh loader, and the result it carries handed
// to the target's own parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/rpc.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

struct rpc_input {
    const std::uint8_t *data;
    std::size_t size;
    void (*parse)(const std::uint8_t *result, std::size_t length);
};

// The reply judged as the answer to its own transaction and to another one; an accepted
// reply's result goes to the parser.
inline void take_reply(void *context) {
    const auto *in = static_cast<const rpc_input *>(context);
    auto length = static_cast<ldr::ssize_t>(in->size);
    std::uint32_t xid = in->size >= 4 ? ldr::be32dec(in->data) : 0;
    (void)ldr::rpc_reply_verdict(in->data, length, xid + 1, 2049, 2049);
    if (ldr::rpc_reply_verdict(in->data, length, xid, 2049, 2049) == -1)
        return;
    ldr::ssize_t result = ldr::rpc_result_length(in->data, in->size);
    if (result >= 0 && in->parse != nullptr)
        in->parse(in->data + ldr::RPC_REPLY_HEADER_SIZE, static_cast<std::size_t>(result));
}

inline void run_reply(const std::uint8_t *data, std::size_t size,
                      void (*parse)(const std::uint8_t *, std::size_t)) {
    rpc_input in{data, size, parse};
    run(input_kind::medium, {}, take_reply, &in);
}

} // namespace fuzz
