// The socket layer of the network clients (BOOTP/DHCP, RPC, NFS): the socket table, the
// network-interface drivers a socket is bound to, the request/retransmit exchange, UDP through
// the interface's firmware, and the network configuration the clients share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/stand.h"

namespace ldr {

// Addresses and ports are held in host order (10.0.0.1 is 0x0A000001) and put on the wire with
// the big-endian accessors.
inline constexpr std::uint32_t IP_BROADCAST = 0xFFFFFFFF;
// What the address parser answers for a malformed text (all ones, as the broadcast address).
inline constexpr std::uint32_t IP_NONE = 0xFFFFFFFF;

inline constexpr int SOCKET_COUNT = 64;
inline constexpr std::size_t HARDWARE_ADDRESS_SIZE = 6;

// A receive buffer has this many bytes in front of it: the UDP read stores the datagram's
// source port there, in the source-port field (first two bytes, big-endian) of a UDP header.
inline constexpr std::size_t UDP_HEADER_SIZE = 8;

struct netif;

struct socket_desc {
    std::uint32_t destination_address;
    std::uint32_t own_address; // 0 until BOOTP/DHCP sets it
    std::uint16_t destination_port;
    std::uint16_t own_port;
    std::uint32_t transaction_id; // BOOTP's, set by the interface at bind time
    std::uint8_t own_hardware_address[HARDWARE_ADDRESS_SIZE];
    netif *interface; // null marks a free entry
};

struct netif_driver;

// One interface of a driver.
struct netif {
    int unit;
    int selector_count;
    std::uint8_t statistics[28]; // cleared at bind time
    std::uint32_t selectors_taken;
    const netif_driver *driver;
};

// A network-interface driver. Match scores how well an interface fits the hint (0: not at
// all); probe answers 0 when the interface works; get and put move raw frames, which no driver
// here needs.
struct netif_driver {
    const char *name;
    int (*match)(netif *nif, void *hint);
    int (*probe)(netif *nif, void *hint);
    void (*init)(socket_desc *socket, void *hint);
    ssize_t (*get)(socket_desc *socket, void *buffer, std::size_t length, time_t timeout);
    ssize_t (*put)(socket_desc *socket, void *buffer, std::size_t length);
    void (*end)(socket_desc *socket);
    netif *interfaces;
    int interface_count;
};

// The program's drivers, null-terminated (identity.cpp).
extern const netif_driver *const netif_drivers[];

// Binds a free socket to the best interface for `hint` and returns its number, or -1 with
// errnum ERR_MFILE (table full) or ERR_INVAL (the interface's probe failed).
[[nodiscard]] int netif_open(void *hint);
// Unbinds the socket (the driver's end); ERR_BADF for a number out of range.
int netif_release(int socket);
// The socket's descriptor, or null with errnum ERR_BADF.
[[nodiscard]] socket_desc *socket_of(int socket);

// A send routine answers the bytes sent or -1. A receive routine answers a length, or -1: with
// errnum 0 nothing usable has arrived yet and the wait goes on; with any other error the
// exchange ends.
using send_routine = ssize_t (*)(socket_desc *socket, void *buffer, std::size_t length);
using receive_routine = ssize_t (*)(socket_desc *socket, void *buffer, std::size_t length,
                                    time_t seconds_left);

// One request/response exchange, sending again after 2, 4, 6, ... up to 118 seconds of
// silence. Answers what the receive routine answered, or -1 with ERR_TIMEDOUT.
[[nodiscard]] ssize_t sendrecv(socket_desc *socket, send_routine send, void *send_buffer,
                               std::size_t send_length, receive_routine receive,
                               void *receive_buffer, std::size_t receive_length);

// UDP through the interface's firmware (the PXE device). readudp polls once for a datagram to
// the socket's own port: its length, or -1 when none is there; `buffer` must have
// UDP_HEADER_SIZE bytes in front of it. sendudp sends one datagram to the socket's destination:
// the length, or -1.
[[nodiscard]] ssize_t readudp(socket_desc *socket, void *buffer, std::size_t length,
                              time_t seconds_left);
[[nodiscard]] ssize_t sendudp(socket_desc *socket, void *buffer, std::size_t length);

// The source port readudp stored in front of a received datagram.
[[nodiscard]] std::uint16_t udp_source_port(const void *buffer);

// Text to address: one to four decimal parts separated by '.', the last filling the remaining
// bytes (10.1 is 10.0.0.1); IP_NONE when malformed.
[[nodiscard]] std::uint32_t ip_address_parse(const char *text);
// Address to dotted decimal, in one static buffer that the next call overwrites.
[[nodiscard]] const char *ip_address_text(std::uint32_t address);

inline constexpr std::size_t NET_NAME_SIZE = 128;

// The network configuration, obtained once by BOOTP/DHCP and shared by the PXE device and NFS.
struct net_config {
    std::uint32_t own_address = 0;
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
    std::uint32_t boot_server_address = 0;
    std::uint32_t server_address = 0; // the NFS server
    std::uint32_t swap_server = 0;
    std::uint32_t dhcp_server_id = 0;
    char host_name[NET_NAME_SIZE] = {};
    char root_path[NET_NAME_SIZE] = "/";
    char boot_file[NET_NAME_SIZE] = {};
};

// The root path starts as "/".
extern net_config netconf;

} // namespace ldr
