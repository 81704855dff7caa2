// The PXE firmware: its structures, its API and its UDP, on host sockets or a script.
#include "sim/pxe_firmware.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "sim/bios_data_area.h"
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/memory.h"
#include "sim/services.h"
#include "sim/sim.h"

namespace sim {

namespace {

// Where the firmware lives: above the loader's limit, where iPXE puts itself.
constexpr std::uint32_t PXE_SEGMENT = 0x9D00;
constexpr std::uint32_t PXE_BASE = PXE_SEGMENT * 16;
constexpr std::uint32_t PXENV_OFFSET = 0x0000;
// The two structures end at 0x40 + 88 = 0x98, below the entry points at 0x100, so bytes laid over
// them cannot reach the entries.
constexpr std::uint32_t BANG_PXE_OFFSET = 0x0040;
constexpr std::uint32_t PXENV_ENTRY_OFFSET = 0x0100;
constexpr std::uint32_t BANG_PXE_ENTRY_OFFSET = 0x0110;
constexpr std::uint32_t REPLY_OFFSET = 0x0200;
// The cached reply fills at most 0x0200 to 0x09FF of the segment; longer replies are cut.
constexpr std::size_t REPLY_AREA = 0x0800;
constexpr std::uint8_t BANG_PXE_SIZE = 88;
// The PXENV+ and !PXE structures one after the other, as a script may give them.
constexpr std::size_t STRUCTURES_SIZE = BANG_PXE_OFFSET + BANG_PXE_SIZE;
// The top of base memory as the firmware leaves it (in KB).
constexpr std::uint16_t BASE_MEMORY_KB = 0x9C400 >> 10;

constexpr std::uint16_t STATUS_SUCCESS = 0;
constexpr std::uint16_t STATUS_FAILURE = 1;

constexpr std::uint16_t DHCP_CLIENT_PORT = 68;
constexpr std::uint16_t DHCP_SERVER_PORT = 67;
constexpr std::uint32_t SCRIPT_SERVER = 0x0A000001;

// After a send, reads wait this long in real time for the answer; later ones only look, so
// that long silences pass quickly on the virtual clock.
constexpr std::uint64_t ANSWER_WINDOW_MICROSECONDS = 200000;
constexpr int POLL_MILLISECONDS = 1;
constexpr std::uint64_t SCRIPT_SILENCE_MICROSECONDS = 1000000;

// State of one run, which pxe_start replaces as a whole. The socket map is the only record of the
// open descriptors, so close_sockets must come before any reset.
struct network {
    std::map<std::uint16_t, int> sockets; // local port -> host socket
    std::uint32_t source_address = 0;
    std::uint64_t last_send = 0; // monotonic microseconds
    unsigned dropped = 0;
    // Index of the next scripted datagram to deliver; it moves on by one with each scripted read
    // that finds one.
    std::size_t next_datagram = 0;
    std::uint16_t last_port = 0; // where the loader's last scripted send went
    std::size_t reply_size = 0;
};

network net;

pxe_script_data &script() {
    // Kept apart from `net` so that a script prepared before pxe_start survives the reset there.
    static pxe_script_data data;
    return data;
}

// The monotonic clock does not jump when the host's time of day is set, so differences between two
// readings stay usable as timeouts.
std::uint64_t real_microseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Addresses and ports in the parameter blocks are in network order, while lengths and pointers are
// little-endian; hence these helpers beside read16 and write16.
void put_be32(std::uint32_t address, std::uint32_t value) {
    for (int i = 0; i < 4; i++)
        write8(address + i, static_cast<std::uint8_t>(value >> (24 - 8 * i)));
}
std::uint32_t get_be32(std::uint32_t address) {
    return static_cast<std::uint32_t>(read8(address)) << 24 | read8(address + 1) << 16 |
           read8(address + 2) << 8 | read8(address + 3);
}
void put_be16(std::uint32_t address, std::uint16_t value) {
    write8(address, static_cast<std::uint8_t>(value >> 8));
    write8(address + 1, static_cast<std::uint8_t>(value));
}
std::uint16_t get_be16(std::uint32_t address) {
    return static_cast<std::uint16_t>(read8(address) << 8 | read8(address + 1));
}

// The field is cleared first because it normally lies inside the range summed, where an old value
// would spoil the result.
void set_checksum(std::uint32_t address, std::size_t length, std::uint32_t field) {
    write8(address + field, 0);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; i++)
        sum = static_cast<std::uint8_t>(sum + read8(address + i));
    write8(address + field, static_cast<std::uint8_t>(-sum));
}

// The order matters: each checksum is taken after the fields it covers, and the deliberate damage
// to PXENV+ comes after its checksum.
void lay_out_structures(const pxe_spec &spec) {
    std::uint32_t pxenv = PXE_BASE + PXENV_OFFSET;
    std::memcpy(phys(pxenv, 6), "PXENV+", 6);
    write16(pxenv + 6, spec.version);
    write8(pxenv + 8, spec.pxenv_length);
    write16(pxenv + 10, PXENV_ENTRY_OFFSET);
    write16(pxenv + 12, PXE_SEGMENT);
    write16(pxenv + 40, BANG_PXE_OFFSET);
    write16(pxenv + 42, PXE_SEGMENT);
    // Stops at 44 at most, just after the far pointer to !PXE in bytes 40 to 43; a shorter
    // configured length is summed as given.
    set_checksum(pxenv, spec.pxenv_length < 44 ? spec.pxenv_length : 44, 9);
    // One more than the right value makes the structure add up to 1 instead of 0.
    if (spec.pxenv_checksum_bad)
        write8(pxenv + 9, static_cast<std::uint8_t>(read8(pxenv + 9) + 1));

    std::uint32_t bang = PXE_BASE + BANG_PXE_OFFSET;
    std::memcpy(phys(bang, 4), spec.bang_pxe_bad ? "!PXF" : "!PXE", 4);
    write8(bang + 4, BANG_PXE_SIZE);
    write8(bang + 6, 1); // structure revision
    write16(bang + 16, BANG_PXE_ENTRY_OFFSET);
    write16(bang + 18, PXE_SEGMENT);
    set_checksum(bang, BANG_PXE_SIZE, 5);
    // The entry points hold a far return, for a reader of the memory.
    write8(PXE_BASE + PXENV_ENTRY_OFFSET, 0xCB);
    write8(PXE_BASE + BANG_PXE_ENTRY_OFFSET, 0xCB);
}

// The script's bytes over the structures, but for their entry points and the pointer to !PXE,
// which stay where the firmware is (a real firmware's wrong ones end any loader).
void overlay_structures() {
    const std::string &bytes = script().structures;
    std::uint32_t pxenv = PXE_BASE + PXENV_OFFSET;
    std::uint8_t kept[12];
    // The three far pointers are saved before the copy and put back after it. No checksum is
    // recomputed, so a script that wants valid ones must count these pointers as laid out here.
    std::memcpy(kept, phys(pxenv + 10, 4), 4);
    std::memcpy(kept + 4, phys(pxenv + 40, 4), 4);
    std::memcpy(kept + 8, phys(PXE_BASE + BANG_PXE_OFFSET + 16, 4), 4);
    // A short script replaces only the start and leaves the rest as laid out; an empty one changes
    // nothing.
    std::size_t n = bytes.size() < STRUCTURES_SIZE ? bytes.size() : STRUCTURES_SIZE;
    std::memcpy(phys(pxenv, STRUCTURES_SIZE), bytes.data(), n);
    std::memcpy(phys(pxenv + 10, 4), kept, 4);
    std::memcpy(phys(pxenv + 40, 4), kept + 4, 4);
    std::memcpy(phys(PXE_BASE + BANG_PXE_OFFSET + 16, 4), kept + 8, 4);
}

// Host sockets.

int host_socket(std::uint16_t port) {
    // Sockets are opened at first use of a local port and reused after that.
    auto it = net.sockets.find(port);
    if (it != net.sockets.end())
        return it->second;
    const std::string &name = config().pxe.interface;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // The chain stops at the first call that fails, so errno still describes that call when the
    // message is printed. Broadcast permission is needed for the DHCP messages, and binding to the
    // device keeps the traffic on the chosen interface.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size())) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "sim: pxe: cannot open UDP port %u on %s: %s\n", port, name.c_str(),
                     std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Remembered only once fully set up, so a failed port is tried afresh at the next call.
    net.sockets[port] = fd;
    return fd;
}

void close_sockets() {
    for (auto &[port, fd] : net.sockets)
        close(fd);
    // Clearing the map makes the next use of a port open a new socket rather than use a closed
    // descriptor.
    net.sockets.clear();
}

bool host_send(std::uint16_t from, std::uint32_t to, std::uint16_t port, const void *data,
               std::size_t size) {
    int fd = host_socket(from);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(to);
    // Stamped before sending, whatever the outcome; udp_read measures its answer window from here.
    net.last_send = real_microseconds();
    return sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer) ==
           static_cast<ssize_t>(size);
}

// One datagram to local `port` if one is there (waiting up to `wait_ms`): its size, or -1.
ssize_t host_receive(std::uint16_t port, std::uint8_t *buffer, std::size_t size,
                     std::uint32_t &from, std::uint16_t &from_port, int wait_ms) {
    // No socket, nothing arriving in time and a receive error all come back as -1; callers do not
    // tell them apart.
    int fd = host_socket(port);
    if (fd < 0)
        return -1;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return -1;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // MSG_TRUNC makes recvfrom report the datagram's full length even when the buffer was too
    // small. The return below limits it again: 1500 bytes arriving for a buffer of 512 give 512.
    ssize_t got =
        recvfrom(fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr *>(&peer), &length);
    if (got < 0)
        return -1;
    from = ntohl(peer.sin_addr.s_addr);
    from_port = ntohs(peer.sin_port);
    return got < static_cast<ssize_t>(size) ? got : static_cast<ssize_t>(size);
}

// The firmware's own DHCP exchange at start, whose answer becomes the cached reply.

constexpr std::uint32_t FIRMWARE_TRANSACTION = 0x50584531; // "PXE1"
// 236 bytes of fixed fields and 312 for the cookie and options.
constexpr std::size_t BOOTP_SIZE = 548;

// Builds a DISCOVER for type 1 and a REQUEST for type 3; `offered` and `server`, both in host
// order, are used only by the latter.
std::vector<std::uint8_t> dhcp_message(std::uint8_t type, const std::uint8_t *mac,
                                       std::uint32_t offered, std::uint32_t server) {
    std::vector<std::uint8_t> m(BOOTP_SIZE);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    m[4] = FIRMWARE_TRANSACTION >> 24;
    m[5] = FIRMWARE_TRANSACTION >> 16 & 0xFF;
    m[6] = FIRMWARE_TRANSACTION >> 8 & 0xFF;
    m[7] = FIRMWARE_TRANSACTION & 0xFF;
    // The client hardware address field; the three bytes at the start give request, Ethernet and
    // an address length of 6.
    std::memcpy(&m[28], mac, 6);
    const std::uint8_t cookie[] = {99, 130, 83, 99};
    std::memcpy(&m[236], cookie, 4);
    std::size_t p = 240;
    // Appends one option as tag, length and value, then moves past it. There is no bounds check:
    // the longest message here uses 3 + 34 + 6 + 6 = 49 bytes from 240 on, well inside the buffer.
    auto option = [&](std::uint8_t tag, const void *data, std::uint8_t length) {
        m[p] = tag;
        m[p + 1] = length;
        std::memcpy(&m[p + 2], data, length);
        p += 2 + length;
    };
    option(53, &type, 1);
    const char vendor[] = "PXEClient:Arch:00000:UNDI:002001";
    // Less one, so that the terminating zero is not sent.
    option(60, vendor, sizeof vendor - 1);
    if (type == 3) {
        std::uint32_t a = htonl(offered);
        std::uint32_t s = htonl(server);
        option(50, &a, 4);
        option(54, &s, 4);
    }
    m[p] = 255;
    return m;
}

// Neither value can be mistaken for the message types asked for here, 2 and 5.
constexpr int NOT_AN_ANSWER = -1;
constexpr int BOOTP_ANSWER = 0;

// The DHCP message type of an answer to the firmware's transaction, BOOTP_ANSWER for a plain
// BOOTP one (no type, or not the options of RFC 1048), or NOT_AN_ANSWER.
int answer_type(const std::uint8_t *m, std::size_t size) {
    // The size test comes first and covers the fixed fields, so a caller that gets anything but
    // NOT_AN_ANSWER may read them, as firmware_dhcp does with the offered address.
    if (size < 236 || m[0] != 2 ||
        (static_cast<std::uint32_t>(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7]) !=
            FIRMWARE_TRANSACTION)
        return NOT_AN_ANSWER;
    const std::uint8_t cookie[] = {99, 130, 83, 99};
    if (size < 240 || std::memcmp(m + 236, cookie, 4) != 0)
        return BOOTP_ANSWER;
    for (std::size_t p = 240; p + 2 <= size && m[p] != 255;) {
        // Padding is a lone byte without a length, so it is stepped over separately.
        if (m[p] == 0) {
            p++;
            continue;
        }
        // An option whose value would run past the datagram ends the walk instead of being read.
        if (p + 2 + m[p + 1] > size)
            break;
        if (m[p] == 53 && m[p + 1] == 1)
            return m[p + 2];
        p += 2 + m[p + 1];
    }
    return BOOTP_ANSWER;
}

// Walks the options as answer_type does, but without checking the cookie, so it is meant for
// answers already known to carry DHCP options. Gives the address in host order, or 0 if the option
// is absent.
std::uint32_t server_identifier(const std::uint8_t *m, std::size_t size) {
    for (std::size_t p = 240; p + 2 <= size && m[p] != 255;) {
        if (m[p] == 0) {
            p++;
            continue;
        }
        if (p + 2 + m[p + 1] > size)
            break;
        if (m[p] == 54 && m[p + 1] == 4)
            return static_cast<std::uint32_t>(m[p + 2]) << 24 | m[p + 3] << 16 | m[p + 4] << 8 |
                   m[p + 5];
        p += 2 + m[p + 1];
    }
    return 0;
}

// Sends `message` until an answer of `type` (or, to a DISCOVER, a plain BOOTP answer, which
// ends the exchange as PXE firmware takes it) comes, a few tries a second apart.
bool exchange(const std::vector<std::uint8_t> &message, int type,
              std::vector<std::uint8_t> &answer) {
    // Five sends with a second of listening after each, so silence costs about five seconds of
    // real time. A failed send gives up at once.
    for (int attempt = 0; attempt < 5; attempt++) {
        if (!host_send(DHCP_CLIENT_PORT, 0xFFFFFFFF, DHCP_SERVER_PORT, message.data(),
                       message.size()))
            return false;
        std::uint64_t until = real_microseconds() + 1000000;
        while (real_microseconds() < until) {
            // Restored to full size on every pass, because the resize below shrinks it to the last
            // datagram.
            answer.assign(2048, 0);
            std::uint32_t from;
            std::uint16_t from_port;
            ssize_t got =
                host_receive(DHCP_CLIENT_PORT, answer.data(), answer.size(), from, from_port, 100);
            if (got < 0)
                continue;
            answer.resize(static_cast<std::size_t>(got));
            int got_type = answer_type(answer.data(), answer.size());
            // Other datagrams are ignored and the wait goes on; a refusal of a REQUEST is thus
            // treated like silence. Only a DISCOVER accepts a plain BOOTP answer.
            if (got_type == type || (type == 2 && got_type == BOOTP_ANSWER))
                return true;
        }
    }
    return false;
}

bool firmware_dhcp(std::string &error) {
    const std::string &name = config().pxe.interface;
    ifreq request{};
    // The structure starts zeroed and one byte is held back, so the name stays terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool known = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    if (fd >= 0)
        close(fd);
    if (!known) {
        error = "--pxe: no interface " + name;
        return false;
    }
    std::uint8_t mac[6];
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    std::vector<std::uint8_t> offer;
    std::vector<std::uint8_t> ack;
    if (!exchange(dhcp_message(1, mac, 0, 0), 2, offer)) {
        error = "--pxe: no DHCP offer on " + name;
        return false;
    }
    // The address offered to the client, in bytes 16 to 19 of the reply.
    std::uint32_t offered =
        static_cast<std::uint32_t>(offer[16]) << 24 | offer[17] << 16 | offer[18] << 8 | offer[19];
    // A plain BOOTP answer already assigns the address, so it becomes the cached reply without a
    // REQUEST.
    if (answer_type(offer.data(), offer.size()) == BOOTP_ANSWER) {
        ack = offer;
    } else if (!exchange(
                   dhcp_message(3, mac, offered, server_identifier(offer.data(), offer.size())), 5,
                   ack)) {
        error = "--pxe: no DHCP acknowledgement on " + name;
        return false;
    }
    // Drops anything still queued on the DHCP client port, so that late answers to the firmware do
    // not turn up in the loader's own reads.
    close_sockets();
    net.reply_size = ack.size() < REPLY_AREA ? ack.size() : REPLY_AREA;
    std::memcpy(phys(PXE_BASE + REPLY_OFFSET, net.reply_size), ack.data(), net.reply_size);
    return true;
}

// The API.

void udp_read(std::uint32_t block) {
    // The local port is at offset 12 in network order; the buffer's size, offset and segment
    // follow at 14, 16 and 18.
    std::uint16_t port = get_be16(block + 12);
    std::uint16_t size = read16(block + 14);
    std::uint8_t *buffer =
        firmware_buffer(read16(block + 18), read16(block + 16), size, "PXE UDP read");
    std::uint32_t from = 0;
    std::uint16_t from_port = 0;
    ssize_t got = -1;
    if (config().pxe.interface.empty()) {
        const std::vector<std::string> &datagrams = script().datagrams;
        if (net.next_datagram < datagrams.size()) {
            // A copy, because the first bytes may be rewritten below while the script must stay as
            // given.
            std::string d = datagrams[net.next_datagram];
            from = SCRIPT_SERVER;
            from_port = DHCP_SERVER_PORT;
            // From index answers_from on, a datagram poses as the answer to the latest send: it
            // takes over that call's first four bytes and comes from the port the call went to.
            // The index advances here even when nothing has been sent yet.
            if (net.next_datagram++ >= script().answers_from && !script().sent.empty()) {
                const std::string &call = script().sent.back();
                // The minimum keeps the replacement within a datagram or call shorter than four
                // bytes.
                std::size_t id = std::min<std::size_t>({4, d.size(), call.size()});
                d.replace(0, id, call, 0, id);
                from_port = net.last_port;
            }
            got = static_cast<ssize_t>(d.size() < size ? d.size() : size);
            std::memcpy(buffer, d.data(), static_cast<std::size_t>(got));
        }
    } else {
        // Right after a send a read may wait a millisecond for the answer; once the window has
        // passed it only looks, unless the clock is the real one.
        bool answer_due = real_microseconds() - net.last_send < ANSWER_WINDOW_MICROSECONDS;
        got = host_receive(port, buffer, size, from, from_port,
                           answer_due || !clock_is_virtual() ? POLL_MILLISECONDS : 0);
    }
    if (got < 0) {
        // Polling an idle network takes time, as polling an idle keyboard does; a script that
        // has ended will say nothing more, so its silence passes quickly.
        bool script_ended = config().pxe.interface.empty();
        clock_wait(script_ended ? SCRIPT_SILENCE_MICROSECONDS : IDLE_POLL_MICROSECONDS);
        write16(block, STATUS_FAILURE);
        return;
    }
    put_be32(block + 2, from);
    put_be16(block + 10, from_port);
    // The size field held the room in the buffer and now returns the bytes delivered, which may be
    // fewer than were sent.
    write16(block + 14, static_cast<std::uint16_t>(got));
    write16(block, STATUS_SUCCESS);
}

void udp_write(std::uint32_t block) {
    std::uint32_t to = get_be32(block + 2);
    std::uint16_t from_port = get_be16(block + 10);
    std::uint16_t port = get_be16(block + 12);
    std::uint16_t size = read16(block + 14);
    const std::uint8_t *buffer =
        firmware_buffer(read16(block + 18), read16(block + 16), size, "PXE UDP write");
    bool sent = true;
    // The first `drop` sends vanish yet report success, as packets lost on a network would: with
    // drop=2 the third send is the first to go out. They are not recorded for a script either.
    if (net.dropped < config().pxe.drop)
        net.dropped++;
    else if (!config().pxe.interface.empty())
        sent = host_send(from_port, to, port, buffer, size);
    else {
        script().sent.emplace_back(reinterpret_cast<const char *>(buffer), size);
        net.last_port = port;
    }
    write16(block, sent ? STATUS_SUCCESS : STATUS_FAILURE);
}

void get_cached_info(std::uint32_t block) {
    // Only packet type 3, the cached reply, is offered; other types fail, as does every request
    // when the configuration refuses it.
    if (read16(block + 2) != 3 || config().pxe.cached_reply_refused) {
        write16(block, STATUS_FAILURE);
        return;
    }
    write16(block + 4, static_cast<std::uint16_t>(net.reply_size));
    // Hands out a pointer to the firmware's own copy instead of filling a buffer of the caller's.
    write16(block + 6, REPLY_OFFSET);
    write16(block + 8, PXE_SEGMENT);
    write16(block, STATUS_SUCCESS);
}

void serve(ldr::bios_call_regs &regs, std::uint16_t opcode, std::uint16_t segment,
           std::uint16_t offset) {
    std::uint32_t block = static_cast<std::uint32_t>(segment) * 16 + offset;
    // Only the loader's low memory holds parameter blocks.
    (void)firmware_buffer(segment, offset, 20, "PXE API");
    switch (opcode) {
    case 0x0005: // UNDI shutdown
    case 0x0070: // unload stack
        // Closes the sockets of all ports, along with what was queued on them; a later read or
        // write opens its own again.
        close_sockets();
        write16(block, STATUS_SUCCESS);
        break;
    // No host socket is opened here; that waits for the first read or write, which names the port.
    case 0x0030: // UDP open
        net.source_address = get_be32(block + 2);
        write16(block, STATUS_SUCCESS);
        break;
    case 0x0031: // UDP close
        close_sockets();
        write16(block, STATUS_SUCCESS);
        break;
    case 0x0032:
        udp_read(block);
        break;
    case 0x0033:
        udp_write(block);
        break;
    case 0x0071:
        get_cached_info(block);
        break;
    default:
        write16(block, STATUS_FAILURE);
        break;
    }
    // Each case leaves its status in the block's first word, and AX is derived from it here, so a
    // new service must write that word as well.
    set_x(regs.eax, read16(block) == STATUS_SUCCESS ? 0 : 1);
}

// PXENV+: BX = opcode, ES:DI = parameter block.
void pxenv_entry(ldr::bios_call_regs &regs, const ldr::bios_stack_args &) {
    serve(regs, static_cast<std::uint16_t>(regs.ebx), static_cast<std::uint16_t>(regs.es),
          static_cast<std::uint16_t>(regs.edi));
}

// !PXE: opcode, offset and segment of the parameter block on the stack.
void bang_pxe_entry(ldr::bios_call_regs &regs, const ldr::bios_stack_args &stack) {
    if (stack.count != 3)
        firmware_misuse("!PXE entry called with %zu words on the stack, not 3", stack.count);
    // The stack holds the offset before the segment, while serve takes the segment first.
    serve(regs, stack.words[0], stack.words[2], stack.words[1]);
}

bool parse_number(const std::string &text, unsigned long limit, unsigned long &value) {
    char *end;
    // Values too large for the type come back as its maximum and fail the limit test.
    value = std::strtoul(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && value <= limit;
}

} // namespace

pxe_script_data &pxe_script() {
    return script();
}

bool pxe_option(const char *value, std::string &error) {
    pxe_spec &spec = config().pxe;
    std::string text = value;
    std::size_t comma = text.find(',');
    // Starts from defaults, so a repeated --pxe keeps nothing from the earlier one.
    spec = pxe_spec{};
    spec.present = true;
    spec.interface = text.substr(0, comma);
    // IFNAMSIZ counts the terminating zero, so the name itself must be shorter.
    if (spec.interface.empty() || spec.interface.size() >= IFNAMSIZ) {
        error = "--pxe: not an interface name: '" + spec.interface + "'";
        return false;
    }
    while (comma != std::string::npos) {
        std::size_t next = text.find(',', comma + 1);
        // For the last item `next` is npos and the length is huge; substr cuts it at the end of
        // the text.
        std::string item = text.substr(comma + 1, next - comma - 1);
        comma = next;
        unsigned long n;
        std::size_t equals = item.find('=');
        std::string key = item.substr(0, equals);
        std::string v = equals == std::string::npos ? "" : item.substr(equals + 1);
        // The number is tested as part of the match, so a known key with a bad value falls through
        // to the unknown option message too.
        if (key == "drop" && parse_number(v, 1000, n))
            spec.drop = static_cast<unsigned>(n);
        else if (key == "version" && parse_number(v, 0xFFFF, n))
            spec.version = static_cast<std::uint16_t>(n);
        else if (key == "pxenv-length" && parse_number(v, 0xFF, n))
            spec.pxenv_length = static_cast<std::uint8_t>(n);
        else if (item == "pxenv-checksum=bad")
            spec.pxenv_checksum_bad = true;
        else if (item == "bang-pxe=bad")
            spec.bang_pxe_bad = true;
        else if (item == "cached-reply=refused")
            spec.cached_reply_refused = true;
        else {
            error = "--pxe: unknown option '" + item + "'";
            return false;
        }
    }
    config().kind = 2;
    return true;
}

bool pxe_scripted_option(const char *, std::string &) {
    // Leaves the interface name empty, which is what makes the rest of the firmware use the script
    // instead of host sockets.
    config().pxe = pxe_spec{};
    config().pxe.present = true;
    config().kind = 2;
    return true;
}

bool pxe_start(std::string &error) {
    // Before the reset below, which would otherwise lose the descriptors of an earlier run.
    close_sockets();
    net = network{};
    const pxe_spec &spec = config().pxe;
    if (!spec.present)
        return true;
    lay_out_structures(spec);
    // 0x9C400 >> 10 is 625 KB, which keeps the firmware's segment at 0x9D000 above the base memory
    // reported to the loader.
    write16(BDA_BASE_MEMORY_KB, BASE_MEMORY_KB);
    // An entry is named by its segment in the high half and offset in the low one: 0x9D000100 for
    // PXENV+.
    register_far_entry(PXE_SEGMENT << 16 | PXENV_ENTRY_OFFSET, pxenv_entry);
    register_far_entry(PXE_SEGMENT << 16 | BANG_PXE_ENTRY_OFFSET, bang_pxe_entry);
    // With an interface the reply comes from the network and the script's structures are not
    // applied.
    if (!spec.interface.empty())
        return firmware_dhcp(error);
    overlay_structures();
    const std::string &reply = script().cached_reply;
    net.reply_size = reply.size() < REPLY_AREA ? reply.size() : REPLY_AREA;
    std::memcpy(phys(PXE_BASE + REPLY_OFFSET, REPLY_AREA), reply.data(), net.reply_size);
    return true;
}

std::uint32_t pxe_entry_structure() {
    // Zero means that no PXE firmware is present.
    return config().pxe.present ? PXE_BASE + PXENV_OFFSET : 0;
}

} // namespace sim
