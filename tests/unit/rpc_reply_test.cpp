// The checks of RPC replies: which datagrams answer the call, which end the exchange, and where
// an accepted reply's result begins.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/libstand/rpc.h"
#include "lib/libstand/stand.h"

namespace {

constexpr std::uint32_t XID = 7;
constexpr std::uint16_t PORT = 2049;

// Each value becomes four bytes, highest first, as RPC messages carry them: 7 is 00 00 00 07.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    return bytes;
}

TEST(RpcReply, Verdict) {
    struct {
        const char *why;
        std::vector<std::uint8_t> datagram;
        std::uint16_t source_port;
        ssize_t result;
        int error;
    } cases[] = {
        {"an accepted reply is the answer", words({XID, 1, 0, 0, 0, 0, 5}), PORT, 28, 0},
        {"16 bytes hold no reply", words({XID, 1, 0, 0}), PORT, -1, 0},
        {"another call's reply is skipped", words({XID + 1, 1, 0, 0, 0, 0, 5}), PORT, -1, 0},
        {"a call is no reply", words({XID, 0, 0, 0, 0, 0, 5}), PORT, -1, 0},
        {"a reply from another port is skipped", words({XID, 1, 0, 0, 0, 0, 5}), 2050, -1, 0},
        {"a denial ends the exchange with its reason", words({XID, 1, 1, 1, 2}), PORT, -1, 1},
        {"a denial whose reason reads 0 ends it too", words({XID, 1, 1, 0, 2, 3}), PORT, -1,
         ldr::ERR_BADRPC},
    };
    for (const auto &c : cases) {
        // The marker -1 proves that the verdict sets errnum itself. A result of -1 with errnum 0
        // means keep waiting, and with any other value that the exchange is over; a denial whose
        // reason is 0 therefore needs ERR_BADRPC, or it would read as a skipped datagram. An
        // accepted reply returns the datagram's whole length, 7 words or 28 bytes.
        ldr::errnum = -1;
        EXPECT_EQ(ldr::rpc_reply_verdict(c.datagram.data(), static_cast<ssize_t>(c.datagram.size()),
                                         XID, PORT, c.source_port),
                  c.result)
            << c.why;
        EXPECT_EQ(ldr::errnum, c.error) << c.why;
    }
    ldr::errnum = -1;
    // A failed receive brings no data, so the length must be checked before the pointer is used.
    EXPECT_EQ(ldr::rpc_reply_verdict(nullptr, -1, XID, PORT, 0), -1) << "nothing came";
    EXPECT_EQ(ldr::errnum, 0);
}

TEST(RpcReply, ResultLength) {
    struct {
        const char *why;
        std::vector<std::uint8_t> reply;
        ssize_t result; // -1: EBADRPC
    } cases[] = {
        {"the result follows the 24-byte header", words({XID, 1, 0, 0, 0, 0, 5, 6}), 8},
        {"a reply without result", words({XID, 1, 0, 0, 0, 0}), -1},
        {"a verifier is not taken", words({XID, 1, 0, 1, 4, 0, 5}), -1},
        {"a verifier longer than the reply", words({XID, 1, 0, 1, 0xFFFFFFFF, 0, 5}), -1},
        {"a program the server lacks", words({XID, 1, 0, 0, 0, 1, 5}), -1},
    };
    for (const auto &c : cases) {
        ldr::errnum = 0;
        // Eight words are 32 bytes, and 32 - 24 leaves a result of 8. A bare header of 24 bytes is
        // an error, not a result of length 0.
        EXPECT_EQ(ldr::rpc_result_length(c.reply.data(), c.reply.size()), c.result) << c.why;
        EXPECT_EQ(ldr::errnum, c.result < 0 ? ldr::ERR_BADRPC : 0) << c.why;
    }
}

} // namespace
