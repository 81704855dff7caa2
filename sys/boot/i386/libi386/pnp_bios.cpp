// The PnP BIOS enumerator: the firmware's device nodes, read one at a time through the
// real-mode entry of its installation structure, each named by its identifiers and the first
// ANSI name of its resource data. The BIOS also says whether there is an ISA bus to isolate.
#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/pnp.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/firmware_area.h"
#include "sys/boot/i386/libi386/low_memory.h"
#include "sys/boot/i386/libi386/pnp_enumerators.h"

namespace ldr {

namespace {

constexpr std::uint32_t SEARCH_START = 0xF0000;
constexpr std::uint32_t SEARCH_END = 0x100000;
constexpr std::uint32_t SEARCH_STEP = 16;

// The installation structure.
constexpr std::uint32_t HEADER_LENGTH = 5;
constexpr std::uint32_t HEADER_REAL_OFFSET = 13;
constexpr std::uint32_t HEADER_REAL_CODE = 15;
constexpr std::uint32_t HEADER_REAL_DATA = 27;
constexpr std::uint32_t HEADER_SIZE = 0x21;

// The node calls and their answers.
constexpr std::uint16_t GET_NODE_COUNT = 0x00;
constexpr std::uint16_t GET_NODE = 0x01;
constexpr std::uint16_t GET_ISA_CONFIG = 0x40;
constexpr std::uint16_t NODE_NOW = 1;
constexpr std::uint32_t SUCCESS = 0;
constexpr std::uint32_t NO_ISA_BUS = 0x80;
constexpr std::uint8_t LAST_NODE = 0xFF;
constexpr int MAX_NODES = 1000;

// A device node: size, handle, compressed identifier, type code, attributes, resource data.
constexpr std::uint32_t NODE_SIZE = 0;
constexpr std::uint32_t NODE_IDENTIFIER = 3;
constexpr std::uint32_t NODE_RESOURCES = 12;
// The largest node this enumerator takes; a BIOS that reports more is not asked for any.
constexpr std::uint32_t NODE_BUFFER_SIZE = 4096;

// What the ISA configuration call fills: revision, card count, read port, reserved.
constexpr std::uint32_t ISA_REVISION = 0;
constexpr std::uint32_t ISA_CARDS = 1;
constexpr std::uint32_t ISA_READ_PORT = 2;
constexpr std::uint8_t ISA_CONFIG_REVISION = 1;

// The BIOS's answers land below 1 MB, in buffers kept from the first scan on.
struct call_area {
    std::uint8_t node_count[2];
    std::uint8_t node_size[2];
    std::uint8_t node;
    std::uint8_t isa_config[6];
};

constinit call_area *area = nullptr;
constinit std::uint8_t *node_buffer = nullptr;

struct bios_entry {
    std::uint32_t entry; // segment:offset
    std::uint16_t data_segment;
};

// The installation structure's entry, found by its signature, a length that holds the fields
// read and a zero checksum: anything else spelling "$PnP" in the BIOS is no place to call.
bool find_bios(bios_entry &bios) {
    for (std::uint32_t at = SEARCH_START; at < SEARCH_END; at += SEARCH_STEP) {
        const std::uint8_t *p = firmware_bytes(at, HEADER_SIZE);
        if (p == nullptr || memcmp(p, "$PnP", 4) != 0 || p[HEADER_LENGTH] < HEADER_SIZE)
            continue;
        const std::uint8_t *whole = firmware_bytes(at, p[HEADER_LENGTH]);
        if (whole == nullptr || !checksum_is_zero(whole, p[HEADER_LENGTH]))
            continue;
        bios.entry = static_cast<std::uint32_t>(le16dec(p + HEADER_REAL_CODE)) << 16 |
                     le16dec(p + HEADER_REAL_OFFSET);
        bios.data_segment = le16dec(p + HEADER_REAL_DATA);
        return true;
    }
    return false;
}

// The stack of one call: the function, then the arguments as the caller adds them.
struct call_stack {
    bios_stack_args args;

    explicit call_stack(std::uint16_t function) : args{} { word(function); }
    void word(std::uint16_t value) { args.words[args.count++] = value; }
    void pointer(const void *buffer) {
        std::uint32_t phys = phys_of(buffer);
        word(static_cast<std::uint16_t>(real_offset(phys)));
        word(static_cast<std::uint16_t>(real_segment(phys)));
    }
};

// Calls the BIOS with `stack` and its data segment last; the answer in ax.
std::uint32_t call(const bios_entry &bios, call_stack &stack) {
    stack.word(bios.data_segment);
    bios_call_regs regs{};
    regs.control = BIOS_CALL_FAR;
    regs.target = bios.entry;
    regs.eflags = BIOS_CALL_EFLAGS;
    firmware_call(regs, stack.args);
    return regs.eax & 0xFFFF;
}

// Adds the compatible identifiers and the first ANSI name of `length` bytes of resource data;
// an item that runs past them ends the scan.
void scan_resources(pnp_device *device, const std::uint8_t *data, std::uint32_t length) {
    for (std::uint32_t at = 0; at < length;) {
        std::uint8_t tag = data[at];
        bool small = (tag & PNP_LARGE_ITEM) == 0;
        std::uint32_t header = small ? 1 : 3;
        if (!small && length - at < header)
            return;
        std::uint32_t size = small ? tag & 7u : le16dec(data + at + 1);
        if (size > length - at - header)
            return;
        const std::uint8_t *item = data + at + header;
        std::uint8_t number = small ? (tag >> 3) & 0x0F : tag & 0x7F;
        if (small && number == PNP_SMALL_END)
            return;
        if (small && number == PNP_SMALL_COMPATIBLE_ID && size == 4) {
            char text[8];
            pnp_eisa_identifier(item, text);
            pnp_add_identifier(device, text);
        }
        if (!small && number == PNP_LARGE_ANSI_NAME && device->description == nullptr) {
            device->description = static_cast<char *>(malloc(size + 1));
            if (device->description != nullptr) {
                memcpy(device->description, item, size);
                device->description[size] = '\0';
            }
        }
        at += header + size;
    }
}

// A device from the node in the buffer, read no further than the `size` bytes the BIOS may
// have filled, whatever the node's own size says.
void add_node(std::uint32_t size) {
    if (size < NODE_RESOURCES)
        return;
    pnp_device *device = pnp_allocate();
    if (device == nullptr)
        return;
    char text[8];
    pnp_eisa_identifier(node_buffer + NODE_IDENTIFIER, text);
    pnp_add_identifier(device, text);
    std::uint32_t node_size = le16dec(node_buffer + NODE_SIZE);
    if (node_size > size)
        node_size = size;
    if (node_size > NODE_RESOURCES)
        scan_resources(device, node_buffer + NODE_RESOURCES, node_size - NODE_RESOURCES);
    pnp_append(device);
}

void ask_isa_config(const bios_entry &bios) {
    call_stack stack(GET_ISA_CONFIG);
    stack.pointer(area->isa_config);
    std::uint32_t result = call(bios, stack);
    if (result == SUCCESS && area->isa_config[ISA_REVISION] == ISA_CONFIG_REVISION &&
        area->isa_config[ISA_CARDS] != 0)
        isa_pnp_data_port = le16dec(area->isa_config + ISA_READ_PORT);
    if (result == NO_ISA_BUS) {
        printf("PnP BIOS claims no ISA bus\n");
        isa_pnp_data_port = -1;
    }
}

void pnp_bios_enumerate() {
    bios_entry bios;
    if (!find_bios(bios))
        return;
    if (low_memory_once(area) == nullptr)
        return;
    call_stack count(GET_NODE_COUNT);
    count.pointer(area->node_count);
    count.pointer(area->node_size);
    if (call(bios, count) != SUCCESS)
        return;
    ask_isa_config(bios);

    std::uint32_t size = le16dec(area->node_size);
    if (size > NODE_BUFFER_SIZE)
        return;
    if (low_memory_once(node_buffer, NODE_BUFFER_SIZE) == nullptr)
        return;
    area->node = 0;
    for (int i = 0; i < MAX_NODES && area->node != LAST_NODE; i++) {
        std::uint8_t node = area->node;
        call_stack get(GET_NODE);
        get.pointer(&area->node);
        get.pointer(node_buffer);
        get.word(NODE_NOW);
        std::uint32_t result = call(bios, get);
        if (result != SUCCESS)
            printf("PnP BIOS node %d: error 0x%x\n", node, result);
        else
            add_node(size);
        // A BIOS that does not move on would give the same answer again.
        if (area->node == node)
            return;
    }
}

} // namespace

constinit const pnp_enumerator pnp_bios = {"PnP BIOS", pnp_bios_enumerate};

} // namespace ldr
