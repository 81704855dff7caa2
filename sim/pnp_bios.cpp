// The PnP BIOS functions the loader uses: the node count and size (0x00), one node (0x01) and
// the ISA configuration (0x40), taken on the stack as a 16-bit caller pushes them. Without
// nodes it answers as SeaBIOS does, which has none of these: "function not supported".
#include "sim/pnp_bios.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sim/config.h"
#include "sim/firmware_tables.h"
#include "sim/memory.h"
#include "sim/pnp_resources.h"
#include "sim/services.h"
#include "sim/sim.h"

namespace sim {

namespace {

// Where SeaBIOS puts the structure on QEMU's PC, and what it names.
constexpr std::uint32_t STRUCTURE = 0xF6060;
constexpr std::uint32_t STRUCTURE_LENGTH = 0x21;
constexpr std::uint16_t BIOS_SEGMENT = 0xF000;
constexpr std::uint16_t REAL_ENTRY = 0xD113;
constexpr std::uint16_t PROTECTED_ENTRY = 0xD10F;
// The search covers 0xF0000 up to, but not including, 0x100000.
constexpr std::uint32_t SEARCH_START = 0xF0000;
constexpr std::uint32_t SEARCH_END = 0x100000;

constexpr std::uint16_t SUCCESS = 0x00;
constexpr std::uint16_t NO_ISA_BUS = 0x80;
constexpr std::uint16_t FUNCTION_NOT_SUPPORTED = 0x82;
constexpr std::uint16_t INVALID_HANDLE = 0x83;
constexpr std::uint16_t BAD_PARAMETER = 0x84;
// Doubles as the limit on the number of nodes: with at most 255 of them, handles run from 0 to 254
// and never equal this end marker.
constexpr std::uint8_t LAST_NODE = 0xFF;
// Two bytes of size, one of handle, four of identifier, three of type code and two of attributes.
constexpr std::size_t NODE_HEADER = 12;

// The data segment the structure names, which every call must pass last.
std::uint16_t data_segment;

void lay_out_structure() {
    std::uint32_t s = STRUCTURE;
    // Clearing everything first leaves the checksum byte zero while the sum below is taken, and
    // the fields not written here zero.
    for (std::uint32_t i = 0; i < STRUCTURE_LENGTH; i++)
        write8(s + i, 0);
    for (int i = 0; i < 4; i++)
        write8(s + i, static_cast<std::uint8_t>("$PnP"[i]));
    write8(s + 4, 0x10); // version 1.0
    write8(s + 5, STRUCTURE_LENGTH);
    write16(s + 13, REAL_ENTRY);
    write16(s + 15, BIOS_SEGMENT);
    write16(s + 17, PROTECTED_ENTRY);
    // The protected-mode fields take a linear base, not a segment: 0xF000 << 4 is 0xF0000.
    write32(s + 19, BIOS_SEGMENT << 4);
    write16(s + 27, BIOS_SEGMENT);
    write32(s + 29, BIOS_SEGMENT << 4);
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < STRUCTURE_LENGTH; i++)
        sum = static_cast<std::uint8_t>(sum + read8(s + i));
    // Must stay the last write. The negated sum brings the total to zero modulo 256: a sum of 0x34
    // stores 0xCC.
    write8(s + 8, static_cast<std::uint8_t>(-sum));
}

// The first structure with its signature, a length that holds its fields and a zero checksum.
bool find_structure(std::uint32_t &at) {
    // Structures are looked for on 16-byte boundaries only. `at` is the caller's variable and is
    // left at SEARCH_END when nothing is found.
    for (at = SEARCH_START; at < SEARCH_END; at += 16) {
        std::uint8_t length = read8(at + 5);
        // The constant is "$PnP" read as a little-endian doubleword. The length is bounded before
        // the checksum loop uses it, so the sum cannot run past the BIOS area.
        if (read32(at) != 0x506E5024 || length < STRUCTURE_LENGTH || at + length > SEARCH_END)
            continue;
        std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < length; i++)
            sum = static_cast<std::uint8_t>(sum + read8(at + i));
        if (sum == 0)
            return true;
    }
    return false;
}

// The far pointer of two stack words, offset then segment, as `length` bytes of the loader's.
std::uint8_t *argument(const ldr::bios_stack_args &stack, std::size_t at, std::uint32_t length,
                       const char *service) {
    return firmware_buffer(stack.words[at + 1], stack.words[at], length, service);
}

// The node with handle `i`: size, handle, identifier, type code, attributes, resource data.
std::vector<std::uint8_t> node_bytes(std::size_t i) {
    // The caller must have checked `i` against the node list; it is not checked here.
    const pnp_device_spec &spec = config().pnp_bios_nodes[i];
    std::vector<std::uint8_t> resources = pnp_resource_data(spec, false);
    std::vector<std::uint8_t> node(NODE_HEADER + resources.size());
    // The size counts the header too, low byte first: a node with neither name nor compatible
    // identifier has two bytes of resource data and stores 14.
    node[0] = static_cast<std::uint8_t>(node.size());
    node[1] = static_cast<std::uint8_t>(node.size() >> 8);
    node[2] = static_cast<std::uint8_t>(i);
    // Bytes 7 to 11, the type code and attributes, keep the zeros the vector was made with.
    for (int k = 0; k < 4; k++)
        node[3 + k] = spec.identifier[k];
    for (std::size_t k = 0; k < resources.size(); k++)
        node[NODE_HEADER + k] = resources[k];
    return node;
}

// Stack words: 0 the function, 1 and 2 the pointer for the count, 3 and 4 the pointer for the
// size, 5 the data segment. The size reported is that of the largest node, so one buffer of that
// size can hold whichever node is fetched later.
std::uint16_t node_count(const ldr::bios_stack_args &stack) {
    const std::vector<pnp_device_spec> &nodes = config().pnp_bios_nodes;
    if (nodes.empty())
        return FUNCTION_NOT_SUPPORTED;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < nodes.size(); i++)
        largest = std::max(largest, node_bytes(i).size());
    *argument(stack, 1, 1, "PnP BIOS node count") = static_cast<std::uint8_t>(nodes.size());
    std::uint8_t *size = argument(stack, 3, 2, "PnP BIOS node size");
    size[0] = static_cast<std::uint8_t>(largest);
    size[1] = static_cast<std::uint8_t>(largest >> 8);
    return SUCCESS;
}

// The handle byte is both input and output: it names the node wanted and comes back naming the
// next one, so a caller walks the list by repeating the call until it reads LAST_NODE. On an error
// the handle is left as it was.
std::uint16_t get_node(const ldr::bios_stack_args &stack) {
    const machine_config &c = config();
    if (c.pnp_bios_nodes.empty())
        return FUNCTION_NOT_SUPPORTED;
    std::uint8_t *handle = argument(stack, 1, 1, "PnP BIOS node number");
    // Word 5 selects which configuration is wanted; both accepted values get the same node data.
    if (stack.words[5] != 1 && stack.words[5] != 2)
        return BAD_PARAMETER;
    std::size_t i = *handle;
    // A configured error belongs to the handle just past the list. With two nodes, handle 2
    // returns that error and handle 3 is invalid.
    if (i >= c.pnp_bios_nodes.size())
        return i == c.pnp_bios_nodes.size() && c.pnp_bios_node_error != 0 ? c.pnp_bios_node_error
                                                                          : INVALID_HANDLE;
    std::vector<std::uint8_t> node = node_bytes(i);
    std::uint8_t *buffer =
        argument(stack, 3, static_cast<std::uint32_t>(node.size()), "PnP BIOS node buffer");
    std::copy(node.begin(), node.end(), buffer);
    // With an error configured, the final real node is not marked as last, which leads the caller
    // on to the handle that fails.
    bool last = i + 1 == c.pnp_bios_nodes.size() && c.pnp_bios_node_error == 0;
    *handle = last ? LAST_NODE : static_cast<std::uint8_t>(i + 1);
    return SUCCESS;
}

// The configured port has three cases: 0 means nothing was configured, a negative value means no
// ISA bus, and a positive one is the port itself, stored low byte first.
std::uint16_t isa_config(const ldr::bios_stack_args &stack) {
    int port = config().pnp_bios_isa_port;
    if (port == 0)
        return FUNCTION_NOT_SUPPORTED;
    if (port < 0)
        return NO_ISA_BUS;
    std::uint8_t *answer = argument(stack, 1, 6, "PnP BIOS ISA configuration");
    answer[0] = 1; // revision
    answer[1] = config().isa_pnp_card ? 1 : 0;
    answer[2] = static_cast<std::uint8_t>(port);
    answer[3] = static_cast<std::uint8_t>(port >> 8);
    answer[4] = answer[5] = 0;
    return SUCCESS;
}

struct pnp_function {
    std::uint16_t number;
    // A far pointer counts as two words, so get_node needs 1 + 2 + 2 + 1 + 1 = 7. The last of
    // these words is where pnp_entry looks for the data segment.
    std::size_t words; // the function, its arguments and the data segment
    std::uint16_t (*serve)(const ldr::bios_stack_args &stack);
};

constexpr pnp_function functions[] = {
    {0x00, 6, node_count},
    {0x01, 7, get_node},
    {0x40, 4, isa_config},
};

void pnp_entry(ldr::bios_call_regs &regs, const ldr::bios_stack_args &stack) {
    std::uint16_t answer = FUNCTION_NOT_SUPPORTED;
    for (const pnp_function &f : functions) {
        // The count is tested first because an empty stack has no function number to compare.
        if (stack.count == 0 || stack.words[0] != f.number)
            continue;
        // Extra words are accepted; too few are reported before the data segment check indexes by
        // f.words.
        if (stack.count < f.words)
            firmware_misuse("PnP BIOS function 0x%02X with %zu stack words, where it takes %zu",
                            f.number, stack.count, f.words);
        if (stack.words[f.words - 1] != data_segment)
            firmware_misuse("PnP BIOS function 0x%02X with data segment %04X, not the %04X of "
                            "its installation structure",
                            f.number, stack.words[f.words - 1], data_segment);
        answer = f.serve(stack);
    }
    set_x(regs.eax, answer);
}

// Base 0 takes decimal, 0x hexadecimal and leading-zero octal. An empty text needs its own test
// because strtol also stops at its end; a number too large for a long is clamped and then fails
// the range test.
bool parse_number(const char *value, long low, long high, long &number) {
    char *end;
    number = std::strtol(value, &end, 0);
    return *value != '\0' && *end == '\0' && number >= low && number <= high;
}

} // namespace

bool pnp_bios_start(std::string &) {
    if (!firmware_area_replaced())
        lay_out_structure();
    std::uint32_t at;
    // Without a structure no entry is registered, and the start still counts as a success.
    if (!find_structure(at))
        return true;
    // Read back from the structure found, not taken from the constants, so that a replaced BIOS
    // area is served at its own entry and with its own data segment.
    data_segment = read16(at + 27);
    register_far_entry(static_cast<std::uint32_t>(read16(at + 15)) << 16 | read16(at + 13),
                       pnp_entry);
    return true;
}

bool pnp_bios_node_option(const char *value, std::string &error) {
    pnp_device_spec spec;
    if (!parse_pnp_device("--pnp-bios-node", value, spec, error))
        return false;
    if (config().pnp_bios_nodes.size() == LAST_NODE) {
        error = "--pnp-bios-node: at most 255 nodes";
        return false;
    }
    // The position in this list is the node's handle, so the order of the options matters.
    config().pnp_bios_nodes.push_back(spec);
    return true;
}

bool pnp_bios_isa_option(const char *value, std::string &error) {
    long port;
    if (std::string(value) == "none") {
        // isa_config turns the negative value into NO_ISA_BUS.
        config().pnp_bios_isa_port = -1;
        return true;
    }
    // The lower bound keeps 0 free to mean that the option was not given.
    if (!parse_number(value, 1, 0xFFFF, port)) {
        error = std::string("--pnp-bios-isa: '") + value + "' is neither a port nor none";
        return false;
    }
    config().pnp_bios_isa_port = static_cast<int>(port);
    return true;
}

bool pnp_bios_node_error_option(const char *value, std::string &error) {
    long code;
    if (!parse_number(value, 1, 0xFFFF, code)) {
        error = std::string("--pnp-bios-node-error: '") + value + "' is no error code";
        return false;
    }
    config().pnp_bios_node_error = static_cast<std::uint16_t>(code);
    return true;
}

} // namespace sim
