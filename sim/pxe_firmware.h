// The PXE firmware of a network-booted PC: PXENV+ and !PXE structures in base memory, the API
// through far calls, UDP carried by host sockets bound to one host interface (or, for unit tests
// and fuzzing, datagrams from a script), and the DHCP exchange the firmware makes at start whose
// answer it caches, as PXE firmware does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct pxe_spec {
    bool present = false;
    std::string interface; // empty: the scripted network
    unsigned drop = 0;     // the first datagrams the loader sends that are lost on the way
    std::uint16_t version = 0x0201;
    std::uint8_t pxenv_length = 44;
    bool pxenv_checksum_bad = false;
    bool bang_pxe_bad = false;
    bool cached_reply_refused = false;
};

// --pxe IFNAME[,drop=N][,version=N][,pxenv-length=N][,pxenv-checksum=bad][,bang-pxe=bad]
//       [,cached-reply=refused]
bool pxe_option(const char *value, std::string &error);
// --pxe-scripted: the scripted network of pxe_script().
bool pxe_scripted_option(const char *value, std::string &error);

// The scripted network: the firmware's cached reply, what successive UDP reads return (each
// from port 67 of 10.0.0.1), and what the loader sent; `structures`, when given, replaces the
// bytes of the PXENV+ structure and the !PXE one 64 bytes after it (their entry points and the
// pointer between them excepted). Datagrams from `answers_from` on answer the loader's last
// send instead: each takes that send's first four bytes (an RPC transaction id) and comes from
// the port it went to. Set before the machine starts.
struct pxe_script_data {
    std::string cached_reply;
    std::vector<std::string> datagrams;
    std::vector<std::string> sent;
    std::string structures;
    std::size_t answers_from = static_cast<std::size_t>(-1);
};
pxe_script_data &pxe_script();

// Lays out the structures and makes the firmware's own DHCP exchange (device start).
bool pxe_start(std::string &error);

// The physical address of the PXENV+ structure, 0 without PXE firmware.
std::uint32_t pxe_entry_structure();

} // namespace sim
