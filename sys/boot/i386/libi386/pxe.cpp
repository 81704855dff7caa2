// The "pxe" device and the `pxenet` interface: the PXE firmware of a network-booted PC found
// through its PXENV+ and !PXE structures, its UDP calls behind the socket layer, the network
// configuration obtained once by BOOTP/DHCP and published for the kernel.
#include "sys/boot/i386/libi386/pxe.h"

#include <cstdarg>

#include "lib/libstand/bootp.h"
#include "lib/libstand/byteorder.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/nfs.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/low_memory.h"

namespace ldr {

namespace {

// PXENV+ structure.
constexpr char PXENV_SIGNATURE[] = "PXENV+";
constexpr std::size_t PXENV_VERSION = 6;
constexpr std::size_t PXENV_LENGTH = 8;
constexpr std::size_t PXENV_ENTRY = 10;
// Stored as offset first, then segment, like the other real-mode far pointers that far_pointer()
// decodes.
constexpr std::size_t PXENV_BANG_PXE = 40;
// Reaches just past the far pointer at offset 40 (40 + 4). pxe_enable() checks that this many
// bytes are reachable, so pxe_init() must refuse any longer announced length before summing it.
constexpr std::size_t PXENV_MAX_SIZE = 44;
constexpr std::uint16_t VERSION_WITH_BANG_PXE = 0x0200;

// !PXE structure.
constexpr char BANG_PXE_SIGNATURE[] = "!PXE";
constexpr std::size_t BANG_PXE_LENGTH = 4;
constexpr std::size_t BANG_PXE_ENTRY = 16;
// Covers everything up to the end of the entry far pointer (16 + 4), which is enough to read the
// signature and the length byte before the full length is known.
constexpr std::size_t BANG_PXE_FIELDS_SIZE = 20;

// API opcodes.
constexpr std::uint16_t PXENV_UNDI_SHUTDOWN = 0x0005;
constexpr std::uint16_t PXENV_UDP_OPEN = 0x0030;
constexpr std::uint16_t PXENV_UDP_CLOSE = 0x0031;
constexpr std::uint16_t PXENV_UDP_READ = 0x0032;
constexpr std::uint16_t PXENV_UDP_WRITE = 0x0033;
constexpr std::uint16_t PXENV_UNLOAD_STACK = 0x0070;
constexpr std::uint16_t PXENV_GET_CACHED_INFO = 0x0071;

constexpr std::uint16_t PACKET_TYPE_CACHED_REPLY = 3;
// The status of a UDP read with nothing to read, or a write the firmware could not send.
constexpr std::uint16_t STATUS_FAILURE = 1;

// The size of the parameter area and of the data area alike, and so the largest UDP payload one
// call can carry.
constexpr std::size_t AREA_SIZE = 8192;

// Fields of the cached reply.
constexpr std::size_t REPLY_SIZE = 1260;
constexpr std::size_t REPLY_HARDWARE_TYPE = 1;
constexpr std::size_t REPLY_TRANSACTION_ID = 4;
constexpr std::size_t REPLY_YOUR_ADDRESS = 16;
constexpr std::size_t REPLY_SERVER_ADDRESS = 20;
constexpr std::size_t REPLY_HARDWARE_ADDRESS = 28;
constexpr std::size_t REPLY_SERVER_NAME = 44;
constexpr std::size_t REPLY_SERVER_NAME_SIZE = 64;
constexpr std::size_t REPLY_BOOT_FILE = 108;
constexpr std::size_t REPLY_BOOT_FILE_SIZE = 128;
constexpr std::uint8_t HARDWARE_ETHERNET = 1;

// The value none doubles as "no usable firmware": print, cleanup, the interface probe and both UDP
// functions return early on it, so no firmware call is made before pxe_init() has picked an entry
// point.
enum class call_convention { none, pxenv, bang_pxe };

// One instance serves the device, the interface and the UDP functions. The single parameter and
// data areas make every firmware call overwrite the previous one's results, so a caller must take
// what it needs before the next call.
struct pxe_state {
    // Non-null means PXENV_MAX_SIZE bytes are reachable here, not that the signature or checksum
    // has been verified; that is left to pxe_init().
    std::uint8_t *pxenv = nullptr;
    std::uint8_t *bang_pxe = nullptr;
    call_convention convention = call_convention::none;
    std::uint8_t *parameters = nullptr;
    std::uint8_t *data = nullptr;
    // Counts open files sharing the one socket: the first open creates it and the last close
    // releases it.
    int open_count = 0;
    // Negative means not open. Open files keep a pointer to this member, so it has to stay at a
    // fixed place.
    int socket = -1;
    // A copy of the cached DHCP reply taken during init. Later code reads addresses, names and the
    // transaction id from here instead of asking the firmware again.
    std::uint8_t reply[REPLY_SIZE] = {};
};

constinit pxe_state pxe;

// The loader address of `size` bytes at physical `address`, or null when any is out of memory.
std::uint8_t *firmware_bytes(std::uint32_t address, std::size_t size) {
    // Both the first and the last byte are translated, because a structure could start in
    // reachable memory and end outside it. Address 0 is refused first, so an empty far pointer
    // gives null.
    if (address == 0 || ptr_of_phys(address) == nullptr ||
        ptr_of_phys(address + static_cast<std::uint32_t>(size) - 1) == nullptr)
        return nullptr;
    return static_cast<std::uint8_t *>(ptr_of_phys(address));
}

// Returns the segment in the high 16 bits and the offset in the low 16, which is the form
// regs.target takes. It is not a usable address until linear() converts it.
std::uint32_t far_pointer(const std::uint8_t *field) {
    return static_cast<std::uint32_t>(le16dec(field + 2)) << 16 | le16dec(field);
}

// Real-mode arithmetic: 0x9000:0x1234, packed as 0x90001234, becomes 0x90000 + 0x1234 = 0x91234.
std::uint32_t linear(std::uint32_t segment_offset) {
    return (segment_offset >> 16) * 16 + (segment_offset & 0xFFFF);
}

bool sums_to_zero(const std::uint8_t *bytes, std::size_t length) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; i++)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum == 0;
}

// Both areas are handed to the firmware as segment and offset, so they have to come from low
// memory. This must succeed before the first parameters() or pxe_call().
bool low_areas() {
    std::uint8_t *parameters = low_memory_once(pxe.parameters, AREA_SIZE);
    std::uint8_t *data = low_memory_once(pxe.data, AREA_SIZE);
    return parameters != nullptr && data != nullptr;
}

// One API call with the parameter block the caller filled, and `length` bytes of `data` in
// the data area (cleared before every call); answers the block's status. The !PXE entry takes
// the opcode and the block's offset and segment on its stack, which the monitor pushes for it
// (the registers carry them too).
std::uint16_t pxe_call(std::uint16_t opcode, const void *data = nullptr, std::size_t length = 0) {
    bios_call_regs regs = bios_interrupt(0, 0, BIOS_CALL_FAR);
    // Only the data area is cleared here. The parameter block is already filled by the caller and
    // has to survive until the call.
    memset(pxe.data, 0, AREA_SIZE);
    if (length != 0)
        memcpy(pxe.data, data, length);
    std::uint32_t area = phys_of(pxe.parameters);
    std::uint16_t segment = static_cast<std::uint16_t>(real_segment(area));
    std::uint16_t offset = static_cast<std::uint16_t>(real_offset(area));
    regs.ebx = opcode;
    bios_stack_args stack{};
    // The two entry points take the block's address differently: !PXE from the stack as opcode,
    // offset, segment, and PXENV+ from ES:DI with the opcode in BX.
    if (pxe.convention == call_convention::bang_pxe) {
        regs.target = far_pointer(pxe.bang_pxe + BANG_PXE_ENTRY);
        regs.edx = segment;
        regs.eax = offset;
        stack = {{opcode, offset, segment}, 3};
    } else {
        regs.target = far_pointer(pxe.pxenv + PXENV_ENTRY);
        regs.es = segment;
        regs.edi = offset;
    }
    firmware_call(regs, stack);
    // Each parameter block starts with a 16-bit little-endian status, 0 meaning success. The other
    // results stay in the block for the caller to read through the pointer it got from
    // parameters().
    return le16dec(pxe.parameters);
}

// Clears the first `size` bytes of the parameter area for the next call.
std::uint8_t *parameters(std::size_t size) {
    return static_cast<std::uint8_t *>(memset(pxe.parameters, 0, size));
}

// Fetches the firmware's cached DHCP reply, cut to the reply area: false when refused.
bool get_cached_reply() {
    // The block holds the status at 0, the packet type at 2, the buffer size at 4 and the buffer's
    // far pointer at 6. Size and pointer are left zero, and the firmware answers with the location
    // of its own copy.
    std::uint8_t *p = parameters(12);
    le16enc(p + 2, PACKET_TYPE_CACHED_REPLY);
    if (pxe_call(PXENV_GET_CACHED_INFO) != 0)
        return false;
    std::size_t size = le16dec(p + 4);
    if (size > REPLY_SIZE)
        size = REPLY_SIZE;
    const std::uint8_t *cached =
        size == 0 ? nullptr : firmware_bytes(linear(far_pointer(p + 6)), size);
    if (size != 0 && cached == nullptr)
        return false;
    memcpy(pxe.reply, cached, size);
    return true;
}

// Returns 1 when the device is present and 0 when it is not. The structure is verified first, then
// the areas are allocated, then a calling convention is chosen, and only then is the firmware
// called, since get_cached_reply() depends on all three.
int pxe_init() {
    if (pxe.pxenv == nullptr)
        return 0;
    const std::uint8_t *s = pxe.pxenv;
    if (memcmp(s, PXENV_SIGNATURE, 6) != 0) {
        pxe.pxenv = nullptr;
        return 0;
    }
    std::size_t length = s[PXENV_LENGTH];
    // The length is a byte from the structure itself. Only PXENV_MAX_SIZE bytes were checked as
    // reachable, so a larger value would carry the checksum beyond them.
    if (length > PXENV_MAX_SIZE) {
        printf("PXENV+ structure too large, ignoring\n");
        pxe.pxenv = nullptr;
        return 0;
    }
    if (!sums_to_zero(s, length)) {
        printf("PXENV+ structure failed checksum, ignoring\n");
        pxe.pxenv = nullptr;
        return 0;
    }
    if (!low_areas())
        return 0;
    std::uint16_t version = le16dec(s + PXENV_VERSION);
    pxe.convention = call_convention::pxenv;
    // The !PXE entry is preferred when the version is at least 2.0 and the structure verifies.
    // pxe_enable() checked only its first 20 bytes, so the announced length is checked for
    // reachability before the checksum runs over it. If a test fails, the PXENV+ entry stays in
    // use.
    if (version >= VERSION_WITH_BANG_PXE && pxe.bang_pxe != nullptr &&
        memcmp(pxe.bang_pxe, BANG_PXE_SIGNATURE, 4) == 0 &&
        firmware_bytes(phys_of(pxe.bang_pxe), pxe.bang_pxe[BANG_PXE_LENGTH]) != nullptr &&
        sums_to_zero(pxe.bang_pxe, pxe.bang_pxe[BANG_PXE_LENGTH]))
        pxe.convention = call_convention::bang_pxe;
    else
        pxe.bang_pxe = nullptr;
    // The high byte is the major version and the low byte the minor: 0x0201 prints as 2.1.
    printf("\nPXE version %d.%d, real mode entry point ", version >> 8, version & 0xFF);
    std::uint32_t entry = pxe.convention == call_convention::bang_pxe
                              ? far_pointer(pxe.bang_pxe + BANG_PXE_ENTRY)
                              : far_pointer(s + PXENV_ENTRY);
    printf("@%04x:%04x\n", entry >> 16, entry & 0xFFFF);
    // A firmware that cannot give its reply is not called again: the device is absent.
    if (!get_cached_reply()) {
        pxe.bang_pxe = nullptr;
        pxe.convention = call_convention::none;
        return 0;
    }
    return 1;
}

// The device carries files over a socket and has no blocks to transfer, so block requests are
// refused.
int pxe_strategy(void *, int, std::uint64_t, std::size_t, void *, std::size_t *) {
    return ERR_IO;
}

// Formats through the argument-list form: the hex-dump conversion is the engine's own.
void format_text(char *buffer, std::size_t size, const char *format, ...) {
    std::va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, size, format, ap);
    va_end(ap);
}

// Called once netconf is final, as the values are copied out as text at this point. Existing
// variables of the same names are overwritten.
void set_network_variables() {
    (void)setenv("boot.netif.ip", ip_address_text(netconf.own_address), 1);
    (void)setenv("boot.netif.netmask", ip_address_text(netconf.netmask), 1);
    (void)setenv("boot.netif.gateway", ip_address_text(netconf.gateway), 1);
    if (pxe.reply[REPLY_HARDWARE_TYPE] == HARDWARE_ETHERNET) {
        // For n bytes there are 2n hex digits, n - 1 separators and the terminator, 3n in all: 18
        // for an Ethernet address.
        char text[3 * HARDWARE_ADDRESS_SIZE];
        format_text(text, sizeof(text), "%6D", pxe.reply + REPLY_HARDWARE_ADDRESS, ":");
        (void)setenv("boot.netif.hwaddr", text, 1);
    }
    (void)setenv("boot.nfsroot.server", ip_address_text(netconf.server_address), 1);
    (void)setenv("boot.nfsroot.path", netconf.root_path, 1);
    (void)setenv("dhcp.host-name", netconf.host_name, 1);
}

// Splits "server:path" (the ':' at position 1 to 127): a server part that is an address
// becomes the NFS server; the rest is the path in any case.
void split_root_path() {
    char *path = netconf.root_path;
    std::size_t length = strlen(path);
    // Starting at 1 means a leading ':' does not count as an empty server name. Only the first ':'
    // found splits the text.
    for (std::size_t i = 1; i < length && i < NET_NAME_SIZE; i++) {
        if (path[i] != ':')
            continue;
        // Ends the server part in place so that it can be parsed alone; the move below then
        // overwrites it.
        path[i] = '\0';
        std::uint32_t address = ip_address_parse(path);
        if (address != IP_NONE)
            netconf.server_address = address;
        // The count includes the terminator. For "host:/root" the length is 10 and the ':' is at
        // 4, so 10 - 4 = 6 bytes move: five characters and the zero. The ranges overlap, hence
        // memmove.
        memmove(path, path + i + 1, length - i);
        return;
    }
}

// The order decides which source wins. The cached reply supplies the server only if BOOTP left it
// zero, the default path is set before the split, and an address inside the root path then
// overrides either server. The variables are published last so that they show the result.
void configure_network() {
    bootp(pxe.socket, BOOTP_PXE);
    if (netconf.server_address == 0)
        netconf.server_address = be32dec(pxe.reply + REPLY_SERVER_ADDRESS);
    if (netconf.root_path[0] == '\0')
        strlcpy(netconf.root_path, "/pxeroot", NET_NAME_SIZE);
    split_root_path();
    printf("pxe_open: server addr: %s\n", ip_address_text(netconf.server_address));
    printf("pxe_open: server path: %s\n", netconf.root_path);
    printf("pxe_open: gateway ip:  %s\n", ip_address_text(netconf.gateway));
    set_network_variables();
}

// On success the descriptor is freed here; on failure it is left to the caller, and the open count
// is unchanged.
int pxe_open(file_slot *f, device_desc *desc) {
    if (pxe.open_count == 0) {
        if (pxe.socket < 0) {
            pxe.socket = netif_open(desc);
            if (pxe.socket < 0) {
                printf("pxe_open: netif_open() failed\n");
                return ERR_NXIO;
            }
        }
        // A known server address marks the configuration as done, so reopening after the last
        // close creates a new socket without repeating BOOTP.
        if (netconf.server_address == 0)
            configure_network();
    }
    pxe.open_count++;
    free(desc);
    // The file gets the address of the shared socket number, not a copy, so all open files refer
    // to the same socket.
    f->device_data = &pxe.socket;
    return 0;
}

int pxe_close(file_slot *f) {
    f->device_data = nullptr;
    if (pxe.open_count == 0)
        return 0;
    if (--pxe.open_count > 0)
        return 0;
    // The root has to be published while the socket still exists, because the socket's descriptor
    // is passed along; releasing comes after.
    nfs_publish_root(pxe.socket >= 0 ? socket_of(pxe.socket) : nullptr);
    if (pxe.socket >= 0) {
        (void)netif_release(pxe.socket);
        // Makes the next first open create a fresh socket.
        pxe.socket = -1;
    }
    return 0;
}

void pxe_print(int) {
    if (pxe.convention == call_convention::none)
        return;
    // The longest line is 6 spaces, 63 name characters, a colon, 127 file characters, a newline
    // and the terminator: 199 bytes of the 208 available.
    char line[REPLY_SERVER_NAME_SIZE + REPLY_BOOT_FILE_SIZE + 16];
    char server[REPLY_SERVER_NAME_SIZE];
    char file[REPLY_BOOT_FILE_SIZE];
    strlcpy(server, reinterpret_cast<const char *>(pxe.reply + REPLY_SERVER_NAME), sizeof(server));
    strlcpy(file, reinterpret_cast<const char *>(pxe.reply + REPLY_BOOT_FILE), sizeof(file));
    if (server[0] != '\0') {
        snprintf(line, sizeof(line), "      %s:%s\n", server, file);
    } else {
        // Without a server name the four address bytes are printed in the order they have in the
        // packet.
        const std::uint8_t *a = pxe.reply + REPLY_SERVER_ADDRESS;
        snprintf(line, sizeof(line), "      %d.%d.%d.%d:%s\n", a[0], a[1], a[2], a[3], file);
    }
    (void)pager_output(line);
}

// Shuts the network card down first and unloads the stack second, since the shutdown is itself a
// service of that stack. Both blocks hold nothing but the status, hence the size of 2.
void pxe_cleanup() {
    if (pxe.convention == call_convention::none)
        return;
    parameters(2);
    (void)pxe_call(PXENV_UNDI_SHUTDOWN);
    parameters(2);
    (void)pxe_call(PXENV_UNLOAD_STACK);
}

// The interface.

constinit netif pxenet_interfaces[] = {
    {.unit = 0, .selector_count = 1, .statistics = {}, .selectors_taken = 0, .driver = &pxenet},
};

// Accepts any request, as the firmware offers a single interface.
int pxenet_match(netif *, void *) {
    return 1;
}

// Opens the firmware's UDP service with the address assigned in the cached reply. Returns 0 on
// success and -1 otherwise, including when pxe_init() found no usable firmware.
int pxenet_probe(netif *, void *) {
    if (pxe.convention == call_convention::none)
        return -1;
    std::uint8_t *p = parameters(6);
    be32enc(p + 2, be32dec(pxe.reply + REPLY_YOUR_ADDRESS));
    std::uint16_t status = pxe_call(PXENV_UDP_OPEN);
    if (status != 0) {
        printf("pxe_netif_probe: failed %x\n", status);
        return -1;
    }
    return 0;
}

// The socket takes its hardware address and transaction id from the firmware's own DHCP exchange.
void pxenet_init(socket_desc *socket, void *) {
    memcpy(socket->own_hardware_address, pxe.reply + REPLY_HARDWARE_ADDRESS, HARDWARE_ADDRESS_SIZE);
    socket->transaction_id = be32dec(pxe.reply + REPLY_TRANSACTION_ID);
}

// Moves no data and just reports the full length. Real traffic bypasses the frame-level driver
// calls and goes through readudp() and sendudp().
ssize_t pxenet_get(socket_desc *, void *, std::size_t length, time_t) {
    return static_cast<ssize_t>(length);
}

ssize_t pxenet_put(socket_desc *, void *, std::size_t length) {
    return static_cast<ssize_t>(length);
}

// Counterpart of the open in pxenet_probe(). A failure is only reported, as there is no result to
// return.
void pxenet_end(socket_desc *) {
    parameters(2);
    std::uint16_t status = pxe_call(PXENV_UDP_CLOSE);
    if (status != 0)
        printf("pxe_end failed %x\n", status);
}

} // namespace

constinit const device_switch pxe_device = {
    .name = "pxe",
    .type = DEV_TYPE_NET,
    .init = pxe_init,
    .strategy = pxe_strategy,
    .open = pxe_open,
    .close = pxe_close,
    .ioctl = ioctl_unsupported,
    .print = pxe_print,
    .cleanup = pxe_cleanup,
};

constinit const netif_driver pxenet = {
    .name = "pxenet",
    .match = pxenet_match,
    .probe = pxenet_probe,
    .init = pxenet_init,
    .get = pxenet_get,
    .put = pxenet_put,
    .end = pxenet_end,
    .interfaces = pxenet_interfaces,
    .interface_count = 1,
};

// Only records candidates and resets the convention; signatures and checksums wait for pxe_init().
// With a null or unreachable argument the pointer stays null and pxe_init() reports the device
// absent.
void pxe_enable(void *pxenv) {
    pxe.pxenv = nullptr;
    pxe.bang_pxe = nullptr;
    pxe.convention = call_convention::none;
    if (pxenv == nullptr)
        return;
    auto *s = static_cast<std::uint8_t *>(pxenv);
    if (firmware_bytes(phys_of(s), PXENV_MAX_SIZE) == nullptr)
        return;
    pxe.pxenv = s;
    // The field is read before the version is known, so this pointer may be meaningless until
    // pxe_init() has checked version, signature and checksum.
    pxe.bang_pxe = firmware_bytes(linear(far_pointer(s + PXENV_BANG_PXE)), BANG_PXE_FIELDS_SIZE);
}

// UDP through the firmware. Data go through the data area, which the firmware reaches
// wherever the caller's buffer lies.

ssize_t readudp(socket_desc *socket, void *buffer, std::size_t length, time_t) {
    if (pxe.convention == call_convention::none)
        return -1;
    // A request for 9000 bytes is cut to 8192, which fits both the data area and the 16-bit size
    // field.
    std::size_t room = length < AREA_SIZE ? length : AREA_SIZE;
    std::uint8_t *p = parameters(20);
    be32enc(p + 6, socket->own_address);
    be16enc(p + 12, socket->own_port);
    le16enc(p + 14, static_cast<std::uint16_t>(room));
    std::uint32_t data = phys_of(pxe.data);
    le16enc(p + 16, static_cast<std::uint16_t>(real_offset(data)));
    le16enc(p + 18, static_cast<std::uint16_t>(real_segment(data)));
    std::uint16_t status = pxe_call(PXENV_UDP_READ);
    // An empty poll is normal, so it returns without a message; other codes are printed.
    if (status == STATUS_FAILURE)
        return -1;
    if (status != 0) {
        printf("readudp failed %x\n", status);
        return -1;
    }
    // A size beyond the buffer the firmware was given would read past it.
    std::size_t size = le16dec(p + 14);
    if (size > room)
        return -1;
    memcpy(buffer, pxe.data, size);
    // The firmware delivers only the payload, so the sender's port is put where a UDP header would
    // hold it. It is copied as raw bytes because it is already in network order.
    auto *header = static_cast<std::uint8_t *>(buffer) - UDP_HEADER_SIZE;
    memcpy(header, p + 10, 2);
    return static_cast<ssize_t>(size);
}

ssize_t sendudp(socket_desc *socket, void *buffer, std::size_t length) {
    // An oversized datagram is refused rather than cut, since a shortened one would look complete
    // to the receiver.
    if (pxe.convention == call_convention::none || length > AREA_SIZE)
        return -1;
    std::uint8_t *p = parameters(20);
    be32enc(p + 2, socket->destination_address);
    std::uint32_t mask = netconf.netmask;
    // The gateway is filled in only when the destination is on another network. With mask
    // 0xFFFFFF00, own address 0x0A000005 and destination 0x0A000109, the masked values 0x0A000000
    // and 0x0A000100 differ, so the gateway is used. With no mask known the field stays zero.
    if (mask != 0 && (socket->destination_address & mask) != (socket->own_address & mask))
        be32enc(p + 6, netconf.gateway);
    be16enc(p + 10, socket->own_port);
    be16enc(p + 12, socket->destination_port);
    le16enc(p + 14, static_cast<std::uint16_t>(length));
    std::uint32_t data = phys_of(pxe.data);
    le16enc(p + 16, static_cast<std::uint16_t>(real_offset(data)));
    le16enc(p + 18, static_cast<std::uint16_t>(real_segment(data)));
    std::uint16_t status = pxe_call(PXENV_UDP_WRITE, buffer, length);
    if (status == 0)
        return static_cast<ssize_t>(length);
    if (status != STATUS_FAILURE)
        printf("sendudp failed %x\n", status);
    return -1;
}

} // namespace ldr
