// The BOOTP/DHCP exchange: a BOOTP request carrying a DHCP DISCOVER, a REQUEST after an OFFER,
// and the configuration taken from the last answer. A plain BOOTP server's answer (no message
// type) ends the exchange at once.
#include "lib/libstand/bootp.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/net.h"
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

// The BOOTP packet.
constexpr std::size_t PACKET_SIZE = 548;
// The fixed fields end at 236, where the 4-byte cookie starts; options follow at 240, which leaves
// 548 - 240 = 308 bytes for them.
constexpr std::size_t HEADER_SIZE = 236;
constexpr std::size_t OP = 0;
constexpr std::size_t HARDWARE_TYPE = 1;
constexpr std::size_t HARDWARE_LENGTH = 2;
constexpr std::size_t TRANSACTION_ID = 4;
constexpr std::size_t SECONDS = 8;
constexpr std::size_t YOUR_ADDRESS = 16;
constexpr std::size_t SERVER_ADDRESS = 20;
constexpr std::size_t HARDWARE_ADDRESS = 28;
constexpr std::size_t BOOT_FILE = 108;
constexpr std::size_t BOOT_FILE_SIZE = 128;
constexpr std::size_t MAGIC = 236;
constexpr std::size_t OPTIONS = 240;
constexpr std::uint8_t MAGIC_COOKIE[] = {99, 130, 83, 99};

constexpr std::uint8_t OP_REQUEST = 1;
constexpr std::uint8_t HARDWARE_ETHERNET = 1;
constexpr std::uint16_t CLIENT_PORT = 68;
constexpr std::uint16_t SERVER_PORT = 67;
constexpr std::uint32_t LEASE_SECONDS = 300;

constexpr std::uint8_t TAG_SUBNET_MASK = 1;
constexpr std::uint8_t TAG_ROUTERS = 3;
constexpr std::uint8_t TAG_HOST_NAME = 12;
constexpr std::uint8_t TAG_SWAP_SERVER = 16;
constexpr std::uint8_t TAG_ROOT_PATH = 17;
constexpr std::uint8_t TAG_REQUESTED_ADDRESS = 50;
constexpr std::uint8_t TAG_LEASE_TIME = 51;
constexpr std::uint8_t TAG_MESSAGE_TYPE = 53;
constexpr std::uint8_t TAG_SERVER_ID = 54;
constexpr std::uint8_t TAG_VENDOR_CLASS = 60;
constexpr std::uint8_t TAG_END = 255;

constexpr std::uint8_t DHCP_DISCOVER = 1;
constexpr std::uint8_t DHCP_OFFER = 2;
constexpr std::uint8_t DHCP_REQUEST = 3;
constexpr std::uint8_t DHCP_ACK = 5;

constexpr char PXE_CLIENT[] = "PXEClient";

// What the answers gave, taken into the configuration only when the exchange succeeds.
struct answer_fields {
    // Addresses are kept in host order as be32dec returns them; 0 means that no answer gave one.
    std::uint32_t netmask;
    std::uint32_t gateway;
    std::uint32_t swap_server;
    std::uint32_t server_id;
    char host_name[NET_NAME_SIZE];
    char root_path[NET_NAME_SIZE];
    bool has_root_path; // an empty root path counts too
};

// State that bootp shares with its send and receive routines, whose parameters have no room for
// it. start_time is set once and survives later calls; bootp resets the other fields for each
// exchange.
struct exchange_state {
    time_t start_time;
    std::uint8_t expected_type;
    bool dhcp_seen;
    answer_fields answer;
};

constinit exchange_state exchange = {};

// A received datagram, with the room the UDP read needs in front of it.
struct receive_buffer {
    std::uint8_t header[UDP_HEADER_SIZE];
    std::uint8_t packet[PACKET_SIZE];
};

// Returns the position after the option, so calls chain. Nothing here checks for room: the longest
// set, a PXE REQUEST, takes 3 + 3 * 6 + 11 + 1 = 33 of the 308 bytes.
std::uint8_t *put_option(std::uint8_t *p, std::uint8_t tag, const void *data, std::uint8_t length) {
    p[0] = tag;
    p[1] = length;
    memcpy(p + 2, data, length);
    return p + 2 + length;
}

std::uint8_t *put_address_option(std::uint8_t *p, std::uint8_t tag, std::uint32_t address) {
    std::uint8_t bytes[4];
    be32enc(bytes, address);
    return put_option(p, tag, bytes, 4);
}

// Writes the options of a DISCOVER, or of a REQUEST for `offered` from `server_id`.
void put_options(std::uint8_t *packet, std::uint8_t type, int flags, std::uint32_t offered,
                 std::uint32_t server_id) {
    // The same packet serves DISCOVER and REQUEST, so the area is cleared before each set is
    // written.
    memset(packet + OPTIONS, 0, PACKET_SIZE - OPTIONS);
    std::uint8_t *p = put_option(packet + OPTIONS, TAG_MESSAGE_TYPE, &type, 1);
    if (type == DHCP_REQUEST) {
        p = put_address_option(p, TAG_REQUESTED_ADDRESS, offered);
        p = put_address_option(p, TAG_SERVER_ID, server_id);
        std::uint8_t lease[4];
        be32enc(lease, LEASE_SECONDS);
        p = put_option(p, TAG_LEASE_TIME, lease, 4);
    }
    // The length leaves out the terminating NUL: 9 bytes go out.
    if (flags & BOOTP_PXE)
        p = put_option(p, TAG_VENDOR_CLASS, PXE_CLIENT, sizeof(PXE_CLIENT) - 1);
    *p = TAG_END;
}

// Builds the whole DISCOVER. For the REQUEST bootp rewrites only the options, so the transaction
// id and hardware address stay the same across both steps.
void build_request(std::uint8_t *packet, const socket_desc *socket, int flags) {
    memset(packet, 0, PACKET_SIZE);
    packet[OP] = OP_REQUEST;
    packet[HARDWARE_TYPE] = HARDWARE_ETHERNET;
    packet[HARDWARE_LENGTH] = HARDWARE_ADDRESS_SIZE;
    be32enc(packet + TRANSACTION_ID, socket->transaction_id);
    memcpy(packet + HARDWARE_ADDRESS, socket->own_hardware_address, HARDWARE_ADDRESS_SIZE);
    strlcpy(reinterpret_cast<char *>(packet + BOOT_FILE), netconf.boot_file, BOOT_FILE_SIZE);
    memcpy(packet + MAGIC, MAGIC_COOKIE, sizeof(MAGIC_COOKIE));
    put_options(packet, DHCP_DISCOVER, flags, 0, 0);
}

ssize_t bootp_send(socket_desc *socket, void *buffer, std::size_t length) {
    auto *packet = static_cast<std::uint8_t *>(buffer);
    // Written at each send, so a repeated request carries the time elapsed by then; the cast keeps
    // the low 16 bits.
    be16enc(packet + SECONDS, static_cast<std::uint16_t>(time(nullptr) - exchange.start_time));
    return sendudp(socket, buffer, length);
}

// `to` must hold NET_NAME_SIZE bytes. Longer text is cut to leave room for the NUL, which option
// data need not carry.
void copy_text(char *to, const std::uint8_t *data, std::size_t length) {
    std::size_t n = length < NET_NAME_SIZE - 1 ? length : NET_NAME_SIZE - 1;
    memcpy(to, data, n);
    to[n] = '\0';
}

// The message type of the options, or 0 when there is none.
std::uint8_t message_type(const std::uint8_t *p, const std::uint8_t *end) {
    while (p < end && *p != TAG_END) {
        // The tag and length bytes must both be there before p[1] is read. An option whose data
        // would run past `end` stops the walk.
        if (end - p < 2 || end - p - 2 < p[1])
            break;
        if (p[0] == TAG_MESSAGE_TYPE && p[1] >= 1)
            return p[2];
        p += 2 + p[1];
    }
    return 0;
}

// Overwrites only the fields whose options are present, so a value given in the OFFER but missing
// from the ACK is kept. Options before a truncated one still count.
void take_fields(const std::uint8_t *p, const std::uint8_t *end) {
    answer_fields &a = exchange.answer;
    while (p < end && *p != TAG_END) {
        if (end - p < 2 || end - p - 2 < p[1])
            break;
        std::uint8_t tag = p[0];
        std::size_t length = p[1];
        const std::uint8_t *data = p + 2;
        p = data + length;
        // Only the first four bytes are decoded, so a list of several routers yields its first as
        // the gateway.
        bool address = length >= 4;
        if (tag == TAG_SUBNET_MASK && address)
            a.netmask = be32dec(data);
        else if (tag == TAG_ROUTERS && address)
            a.gateway = be32dec(data);
        else if (tag == TAG_HOST_NAME)
            copy_text(a.host_name, data, length);
        else if (tag == TAG_SWAP_SERVER && address)
            a.swap_server = be32dec(data);
        else if (tag == TAG_ROOT_PATH) {
            copy_text(a.root_path, data, length);
            a.has_root_path = true;
        } else if (tag == TAG_SERVER_ID && address)
            a.server_id = be32dec(data);
    }
}

// The receive routine: answers for this transaction, of the expected message type (or of none:
// plain BOOTP). Everything else is skipped.
ssize_t bootp_receive(socket_desc *socket, void *buffer, std::size_t length, time_t left) {
    auto *packet = static_cast<std::uint8_t *>(buffer);
    ssize_t got = readudp(socket, buffer, length, left);
    // The signed comparison lets a -1 from readudp count as too short, and it comes first so that
    // the transaction id is read only from a full header.
    if (got < static_cast<ssize_t>(HEADER_SIZE) ||
        be32dec(packet + TRANSACTION_ID) != socket->transaction_id) {
        errnum = 0;
        return -1;
    }
    std::size_t size = static_cast<std::size_t>(got);
    // An answer without the cookie is still accepted for its fixed fields, but no options are read
    // from it. With 236 to 239 bytes the cookie cannot be complete, so the vendor prints as 0.
    if (size < OPTIONS || memcmp(packet + MAGIC, MAGIC_COOKIE, sizeof(MAGIC_COOKIE)) != 0) {
        unsigned long vendor = size < OPTIONS ? 0 : be32dec(packet + MAGIC);
        printf("bootprecv: unknown vendor 0x%lx\n", vendor);
        return got;
    }
    const std::uint8_t *options = packet + OPTIONS;
    const std::uint8_t *end = packet + size;
    // A skipped answer (a NAK, a late OFFER) leaves nothing behind.
    std::uint8_t type = message_type(options, end);
    // While an OFFER (2) is awaited an ACK (5) is dropped, and the other way round in the second
    // step; type 0 passes in both. This must precede the publishing below.
    if (type != 0 && type != exchange.expected_type) {
        errnum = 0;
        return -1;
    }
    if (type != 0)
        exchange.dhcp_seen = true;
    dhcp_publish_options(options, end);
    take_fields(options, end);
    return got;
}

std::uint32_t natural_mask(std::uint32_t address) {
    if (address >> 31 == 0)
        return 0xFF000000;
    if (address >> 30 == 2)
        return 0xFFFF0000;
    return 0xFFFFFF00;
}

void take_configuration(socket_desc *socket, const std::uint8_t *packet) {
    const answer_fields &a = exchange.answer;
    netconf.own_address = be32dec(packet + YOUR_ADDRESS);
    socket->own_address = netconf.own_address;
    netconf.boot_server_address = be32dec(packet + SERVER_ADDRESS);
    // A server address that is already set wins over the one in the answer.
    if (netconf.server_address == 0)
        netconf.server_address = netconf.boot_server_address;
    copy_text(netconf.boot_file, packet + BOOT_FILE, BOOT_FILE_SIZE - 1);
    // Copied even when no host name came, which empties the old one; the root path, swap server
    // and server id below keep their old values instead.
    strlcpy(netconf.host_name, a.host_name, NET_NAME_SIZE);
    if (a.has_root_path)
        strlcpy(netconf.root_path, a.root_path, NET_NAME_SIZE);
    if (a.swap_server != 0)
        netconf.swap_server = a.swap_server;
    if (a.server_id != 0)
        netconf.dhcp_server_id = a.server_id;
    std::uint32_t natural = natural_mask(netconf.own_address);
    netconf.netmask = (a.netmask & natural) == natural ? a.netmask : natural;
    netconf.gateway = a.gateway;
    // A late answer to this exchange no longer matches the id of the next one.
    socket->transaction_id++;
    if ((netconf.own_address & netconf.netmask) != (netconf.gateway & netconf.netmask))
        netconf.gateway = 0;
}

} // namespace

void bootp(int socket_number, int flags) {
    if (exchange.start_time == 0)
        exchange.start_time = time(nullptr);
    socket_desc *socket = socket_of(socket_number);
    if (socket == nullptr) {
        printf("bootp: bad socket. %d\n", socket_number);
        return;
    }
    std::uint8_t request[PACKET_SIZE];
    receive_buffer reply;
    build_request(request, socket, flags);
    socket->own_address = 0;
    socket->own_port = CLIENT_PORT;
    socket->destination_port = SERVER_PORT;
    socket->destination_address = IP_BROADCAST;
    // bootp_receive reads these during sendrecv, so they are set before it; clearing the answer
    // keeps an earlier call's values out.
    exchange.expected_type = DHCP_OFFER;
    exchange.dhcp_seen = false;
    exchange.answer = {};
    if (sendrecv(socket, bootp_send, request, PACKET_SIZE, bootp_receive, reply.packet,
                 PACKET_SIZE) == -1) {
        printf("bootp: no reply\n");
        return;
    }
    if (exchange.dhcp_seen) {
        // The offered address is taken from the reply buffer here, before the second sendrecv
        // overwrites it with the ACK.
        put_options(request, DHCP_REQUEST, flags, be32dec(reply.packet + YOUR_ADDRESS),
                    exchange.answer.server_id);
        exchange.expected_type = DHCP_ACK;
        if (sendrecv(socket, bootp_send, request, PACKET_SIZE, bootp_receive, reply.packet,
                     PACKET_SIZE) == -1) {
            printf("DHCPREQUEST failed\n");
            return;
        }
    }
    take_configuration(socket, reply.packet);
}

} // namespace ldr
