// The network layers on the simulated PC: the address parser, the retransmission schedule of
// sendrecv on the virtual clock, and BOOTP/DHCP on the PXE device against answers dnsmasq gave
// (captured by the dhcp fixture), served in an order of the test's choosing, some spoilt.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/net.h"
#include "lib/libstand/stand.h"
#include "sim/pxe_firmware.h"
#include "sim/sim.h"
#include "sys/boot/i386/libi386/console_drivers.h"
#include "sys/boot/i386/libi386/pxe.h"

namespace {

using namespace ldr;

TEST(IpAddress, PartsFillTheBytesLeft) {
    struct parse_case {
        const char *text;
        std::uint32_t address;
    };
    const parse_case cases[] = {
        {"10.0.0.1", 0x0A000001},   {"10.1", 0x0A000001},
        {"1.2.3", 0x01020003},      {"167772161", 0x0A000001},
        {"1.16777215", 0x01FFFFFF}, {"1.2.65535", 0x0102FFFF},
        {"10.256.1.1", IP_NONE},    {"1.16777216", IP_NONE},
        {"1.2.65536", IP_NONE},     {"1.2.3.256", IP_NONE},
        {"1.2.3.4.5", IP_NONE},     {"", IP_NONE},
        {"10.", IP_NONE},           {".1", IP_NONE},
        {"0x0A000001", IP_NONE},    {"10.0.0.1 ", IP_NONE},
        {"99999999999", IP_NONE},   {"nfshost", IP_NONE},
    };
    for (const parse_case &c : cases)
        EXPECT_EQ(ip_address_parse(c.text), c.address) << c.text;
    EXPECT_STREQ(ip_address_text(0x0A4D000F), "10.77.0.15");
}

// sendrecv with routines that count: the answer comes after the `answer_after`-th send.
struct exchange_log {
    std::vector<ldr::time_t> sends;
    int answer_after = 0;
    int error = 0; // the receive routine's error instead of an answer
};
exchange_log *log_of_exchange;

ssize_t counting_send(socket_desc *, void *, std::size_t length) {
    log_of_exchange->sends.push_back(ldr::time(nullptr));
    return static_cast<ssize_t>(length);
}

ssize_t counting_receive(socket_desc *, void *, std::size_t, ldr::time_t) {
    exchange_log &log = *log_of_exchange;
    delay(10000); // as a poll of the network takes
    if (log.error != 0) {
        errnum = log.error;
        return -1;
    }
    if (static_cast<int>(log.sends.size()) < log.answer_after) {
        errnum = 0;
        return -1;
    }
    return 7;
}

TEST(SendRecv, SendsAgainAfterTwoFourAndSixSeconds) {
    ASSERT_EQ(sim::start({}), 0);
    exchange_log log;
    log.answer_after = 4;
    log_of_exchange = &log;
    socket_desc socket{};
    char buffer[8];
    EXPECT_EQ(sendrecv(&socket, counting_send, buffer, 8, counting_receive, buffer, 8), 7);
    ASSERT_EQ(log.sends.size(), 4u);
    // The clock has one-second steps: each silence is its timeout, or a second more.
    const ldr::time_t timeouts[] = {2, 4, 6};
    for (int i = 0; i < 3; i++) {
        ldr::time_t silence = log.sends[i + 1] - log.sends[i];
        EXPECT_GE(silence, timeouts[i]) << i;
        EXPECT_LE(silence, timeouts[i] + 1) << i;
    }
}

TEST(SendRecv, GivesUpAfterFiftyNineSends) {
    ASSERT_EQ(sim::start({}), 0);
    exchange_log log;
    log.answer_after = 1000;
    log_of_exchange = &log;
    socket_desc socket{};
    char buffer[8];
    EXPECT_EQ(sendrecv(&socket, counting_send, buffer, 8, counting_receive, buffer, 8), -1);
    EXPECT_EQ(errnum, ERR_TIMEDOUT);
    ASSERT_EQ(log.sends.size(), 59u);
    EXPECT_GE(log.sends.back() - log.sends.front(), 58 * 59);
}

TEST(SendRecv, AReceiveErrorEndsTheExchange) {
    ASSERT_EQ(sim::start({}), 0);
    exchange_log log;
    log.error = ERR_BADRPC;
    log_of_exchange = &log;
    socket_desc socket{};
    char buffer[8];
    EXPECT_EQ(sendrecv(&socket, counting_send, buffer, 8, counting_receive, buffer, 8), -1);
    EXPECT_EQ(errnum, ERR_BADRPC);
    EXPECT_EQ(log.sends.size(), 1u);
}

std::string captured(const char *name) {
    std::ifstream f(std::string(LDR_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// An answer with its message type (option 53, the first option dnsmasq sends) changed.
std::string with_type(std::string answer, char type) {
    EXPECT_EQ(answer.substr(240, 2), std::string("\x35\x01", 2));
    answer[242] = type;
    return answer;
}

constexpr std::uint32_t HEAP_BASE = 0x200000;
constexpr std::uint32_t HEAP_SIZE = 0x100000;

class Dhcp : public testing::Test {
  protected:
    // Opens the pxe device on a firmware whose network answers with `datagrams`; what the
    // loader printed.
    std::string open_with(std::vector<std::string> datagrams) {
        sim::pxe_script() = {captured("dhcp_ack.bin"), std::move(datagrams), {}, {}};
        EXPECT_EQ(sim::start({"--pxe-scripted"}), 0);
        vidconsole.flags = CONSOLE_PRESENT_INPUT | CONSOLE_PRESENT_OUTPUT | CONSOLE_ACTIVE_INPUT |
                           CONSOLE_ACTIVE_OUTPUT;
        vidconsole.init(1);
        set_heap(ptr_of_phys(HEAP_BASE), ptr_of_phys(HEAP_BASE + HEAP_SIZE));
        std::string before = sim::captured_output();
        pxe_enable(ptr_of_phys(sim::handover_block()->pxe_info_or_pool_guid_low));
        EXPECT_EQ(pxe_device.init(), 1);
        int fd = ldr::open("pxe0:", OPEN_READ);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            (void)ldr::close(fd);
        return sim::captured_output().substr(before.size());
    }

    static std::string env(const char *name) {
        const char *value = ldr::getenv(name);
        return value == nullptr ? "<unset>" : value;
    }

    // The message types of the BOOTP requests the loader sent, in order (0: none).
    static std::vector<int> sent_types() {
        std::vector<int> types;
        for (const std::string &d : sim::pxe_script().sent) {
            if (d.size() != 548 || d[0] != 1 || d.compare(236, 4, "\x63\x82\x53\x63") != 0)
                continue;
            types.push_back(d[240] == 53 ? d[242] : 0);
        }
        return types;
    }
};

TEST_F(Dhcp, OfferAndAckPublishEveryOption) {
    std::string out = open_with({captured("dhcp_offer.bin"), captured("dhcp_ack.bin")});
    EXPECT_NE(out.find("pxe_open: server addr: 10.77.0.1\n"), std::string::npos) << out;
    EXPECT_EQ(sent_types(), (std::vector<int>{1, 3}));
    EXPECT_EQ(env("boot.netif.ip"), "10.77.0.15");
    EXPECT_EQ(env("boot.nfsroot.path"), "/export/root");
    EXPECT_EQ(env("dhcp.dhcp-message-type"), "5");
    EXPECT_EQ(env("dhcp.host-name"), "capture");
    EXPECT_EQ(env("dhcp.vendor.tags"), "1,2");
    EXPECT_EQ(env("dhcp.vendor.option-1"), "abc");
    // Lists of assignments (246 to 249) and single ones (250 to 254).
    EXPECT_EQ(env("list246"), "a");
    EXPECT_EQ(env("other246"), "b");
    EXPECT_EQ(env("y248"), "2 ");
    EXPECT_EQ(env("z248"), "3");
    EXPECT_EQ(env("a"), "1");
    EXPECT_EQ(env("b"), "2");
    EXPECT_EQ(env("v251"), "with;semicolon");
    EXPECT_EQ(env("v252"), "");
    EXPECT_EQ(env("v254"), "last");
    EXPECT_EQ(env("dhcp.option-249"), "<unset>");
    EXPECT_NE(env("dhcp.tags").find("246"), std::string::npos);
}

TEST_F(Dhcp, ANakIsSkippedWhileTheAckIsAwaited) {
    (void)open_with(
        {captured("dhcp_offer.bin"), captured("dhcp_nak.bin"), captured("dhcp_ack.bin")});
    EXPECT_EQ(sent_types(), (std::vector<int>{1, 3}));
    EXPECT_EQ(env("boot.netif.ip"), "10.77.0.15");
    EXPECT_EQ(env("dhcp.dhcp-message-type"), "5");
    // Nothing of the skipped answer is kept.
    EXPECT_EQ(env("dhcp.dhcp-message"), "<unset>");
}

TEST_F(Dhcp, APlainBootpAnswerEndsTheExchange) {
    std::string out = open_with({captured("dhcp_bootp.bin")});
    EXPECT_EQ(sent_types(), (std::vector<int>{1}));
    EXPECT_EQ(env("boot.netif.ip"), "10.77.0.15");
    EXPECT_EQ(env("dhcp.dhcp-message-type"), "<unset>");
    EXPECT_EQ(env("v254"), "last");
}

TEST_F(Dhcp, StrangersAndMisfitsAreSkipped) {
    std::string offer = captured("dhcp_offer.bin");
    std::string other = offer;
    other[7] = static_cast<char>(other[7] ^ 1);      // another transaction
    std::string short_answer = offer.substr(0, 235); // no whole BOOTP header
    std::string early_ack = with_type(offer, 5);     // an ACK while an OFFER is awaited
    std::string late_offer = offer;                  // an OFFER while the ACK is awaited
    (void)open_with({other, short_answer, early_ack, offer, late_offer, captured("dhcp_ack.bin")});
    EXPECT_EQ(sent_types(), (std::vector<int>{1, 3}));
    EXPECT_EQ(env("boot.netif.ip"), "10.77.0.15");
    EXPECT_EQ(env("dhcp.dhcp-message-type"), "5");
}

// The answer cut inside its last option (12, the host name "capture").
std::string cut_in_last_option(const std::string &answer) {
    std::size_t at = answer.rfind("capture");
    EXPECT_NE(at, std::string::npos);
    return answer.substr(0, at + 4);
}

TEST_F(Dhcp, LengthsThatRunPastTheAnswerAreNotFollowed) {
    (void)open_with({cut_in_last_option(captured("dhcp_offer.bin")),
                     cut_in_last_option(captured("dhcp_ack.bin"))});
    EXPECT_EQ(env("boot.netif.ip"), "10.77.0.15");
    EXPECT_EQ(env("dhcp.dhcp-message-type"), "5");
    EXPECT_EQ(env("dhcp.host-name"), "");
    EXPECT_EQ(env("dhcp.root-path"), "10.77.0.1:/export/root");
}

TEST_F(Dhcp, AWrongCookieKeepsTheHeaderAndSkipsTheOptions) {
    std::string answer = captured("dhcp_bootp.bin");
    answer[236] = 1;
    std::string out = open_with({answer});
    EXPECT_NE(out.find("bootprecv: unknown vendor 0x1825363\n"), std::string::npos) << out;
    EXPECT_EQ(env("boot.netif.ip"), "10.77.0.15");
    EXPECT_EQ(env("v254"), "<unset>");
}

TEST_F(Dhcp, ASecondOpenRunsNoExchange) {
    (void)open_with({captured("dhcp_offer.bin"), captured("dhcp_ack.bin")});
    ASSERT_EQ(ldr::unsetenv("boot.netif.ip"), 0);
    int fd = ldr::open("pxe0:", OPEN_READ);
    ASSERT_GE(fd, 0);
    (void)ldr::close(fd);
    EXPECT_EQ(sent_types(), (std::vector<int>{1, 3}));
    EXPECT_EQ(env("boot.netif.ip"), "<unset>");
}

TEST_F(Dhcp, CleanupShutsTheFirmwareDown) {
    (void)open_with({captured("dhcp_offer.bin"), captured("dhcp_ack.bin")});
    sim::firmware_calls().keep = true;
    pxe_device.cleanup();
    const std::vector<bios_call_regs> &calls = sim::firmware_calls().received;
    ASSERT_EQ(calls.size(), 2u);
    // The !PXE entry, the opcode in EBX (and on the entry's stack).
    EXPECT_EQ(calls[0].control, BIOS_CALL_FAR);
    EXPECT_EQ(calls[0].target, 0x9D000110u);
    EXPECT_EQ(calls[0].ebx, 0x0005u); // UNDI shutdown
    EXPECT_EQ(calls[1].ebx, 0x0070u); // unload stack
    EXPECT_NE(calls[1].edx, 0u);
}

} // namespace
