// RPC replies: the receive routine's verdict and where an accepted reply's result begins.
#include "tests/fuzz/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run_reply(data, size, nullptr);
    return 0;
}
