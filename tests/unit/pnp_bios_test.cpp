// The PnP BIOS enumerator on nodes no configuration of the simulated PC gives: a node whose
// own size says more than the node size the BIOS reported, resource items that run past the
// node. Each is read no further than the BIOS's buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/libstand/stand.h"
#include "sim/memory.h"
#include "sim/services.h"
#include "sim/sim.h"
#include "sys/boot/common/pnp.h"
#include "sys/boot/i386/libi386/pnp_enumerators.h"

namespace {

// The simulated PC's PnP BIOS entry, as SeaBIOS has it.
constexpr std::uint32_t ENTRY = 0xF000D113;

std::vector<std::uint8_t> node;
std::uint16_t reported_size;

std::uint8_t *far_pointer(const ldr::bios_stack_args &stack, std::size_t at) {
    return sim::phys(stack.words[at + 1] * 16u + stack.words[at]);
}

// Node count and size, then the one node, whatever the node's bytes say.
void bios(ldr::bios_call_regs &regs, const ldr::bios_stack_args &stack) {
    std::uint16_t answer = 0x82;
    if (stack.words[0] == 0x00) {
        *far_pointer(stack, 1) = 1;
        far_pointer(stack, 3)[0] = static_cast<std::uint8_t>(reported_size);
        far_pointer(stack, 3)[1] = static_cast<std::uint8_t>(reported_size >> 8);
        answer = 0;
    } else if (stack.words[0] == 0x01) {
        std::copy(node.begin(), node.end(), far_pointer(stack, 3));
        *far_pointer(stack, 1) = 0xFF;
        answer = 0;
    }
    sim::set_x(regs.eax, answer);
}

// A node of PNP0C01 with `size` in its size field and these resource bytes.
std::vector<std::uint8_t> make_node(std::uint16_t size, std::vector<std::uint8_t> resources) {
    std::vector<std::uint8_t> n = {static_cast<std::uint8_t>(size),
                                   static_cast<std::uint8_t>(size >> 8),
                                   0,
                                   0x41,
                                   0xD0,
                                   0x0C,
                                   0x01,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0};
    n.insert(n.end(), resources.begin(), resources.end());
    return n;
}

std::string identifiers(const ldr::pnp_device *device) {
    std::string text;
    for (const ldr::pnp_identifier *id = device->identifiers; id != nullptr; id = id->next)
        text += std::string(text.empty() ? "" : " ") + id->text;
    return text;
}

class PnpBios : public testing::Test {
  protected:
    void SetUp() override {
        ldr::set_heap(arena, arena + sizeof arena);
        ASSERT_EQ(sim::start({}), 0);
        sim::register_far_entry(ENTRY, bios);
    }
    alignas(16) char arena[256 * 1024];
};

// Compatible identifier PNP0500, then a name "Far name" in 8 bytes.
const std::vector<std::uint8_t> COMPATIBLE = {0x1C, 0x41, 0xD0, 0x05, 0x00};
const std::vector<std::uint8_t> NAME = {0x82, 8, 0, 'F', 'a', 'r', ' ', 'n', 'a', 'm', 'e'};

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(PnpBios, NodesAreReadWithinTheirBuffer) {
    const std::uint16_t whole = static_cast<std::uint16_t>(12 + COMPATIBLE.size() + NAME.size());
    struct {
        const char *why;
        std::vector<std::uint8_t> node;
        std::uint16_t reported;
        const char *identifiers;
        const char *description; // null: none
    } cases[] = {
        {"a sound node: its identifiers and name", make_node(whole, COMPATIBLE + NAME), whole,
         "PNP0c01 PNP0500", "Far name"},
        {"a node size past the size the BIOS reported: the name beyond it is not read",
         make_node(0xFFFF, COMPATIBLE + NAME), static_cast<std::uint16_t>(12 + 5),
         "PNP0c01 PNP0500", nullptr},
        {"a name whose length runs past the node ends the scan",
         make_node(static_cast<std::uint16_t>(whole - 1), COMPATIBLE + NAME), whole,
         "PNP0c01 PNP0500", nullptr},
        {"a large item's length itself cut by the node's end", make_node(14, {0x82, 8, 0}), whole,
         "PNP0c01", nullptr},
        {"a node too short for its header is a device by its identifier alone",
         make_node(5, COMPATIBLE), 12, "PNP0c01", nullptr},
    };
    for (const auto &c : cases) {
        node = c.node;
        reported_size = c.reported;
        ldr::pnp_device_list = nullptr;
        ldr::pnp_bios.enumerate();
        ASSERT_NE(ldr::pnp_device_list, nullptr) << c.why;
        EXPECT_EQ(ldr::pnp_device_list->next, nullptr) << c.why;
        EXPECT_EQ(identifiers(ldr::pnp_device_list), c.identifiers) << c.why;
        if (c.description == nullptr)
            EXPECT_EQ(ldr::pnp_device_list->description, nullptr) << c.why;
        else
            EXPECT_STREQ(ldr::pnp_device_list->description, c.description) << c.why;
    }
}

// A node size larger than the enumerator's buffer: no node is asked for.
TEST_F(PnpBios, NodesLargerThanTheBufferAreNotAskedFor) {
    node = make_node(12, {});
    reported_size = 4097;
    ldr::pnp_device_list = nullptr;
    ldr::pnp_bios.enumerate();
    EXPECT_EQ(ldr::pnp_device_list, nullptr);
    reported_size = 4096;
    ldr::pnp_bios.enumerate();
    EXPECT_NE(ldr::pnp_device_list, nullptr);
}

} // namespace
