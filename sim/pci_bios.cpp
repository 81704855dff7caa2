// The PCI BIOS functions the loader uses: installation check (0xB101), find by class code
// (0xB103) and configuration doubleword read (0xB10A), over the devices `info pci` shows for
// QEMU's default PC (i440FX with PIIX3, standard VGA, e1000), or those of --pci.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "sim/config.h"

#include "sim/pci_bios.h"
#include "sim/services.h"

namespace sim {

namespace {

// Answers the loader's PCI BIOS calls from one list of functions. int1a_pci_bios picks the service
// by AL; find_class and read_dword both walk the list from functions() and name an entry by its
// 16-bit locator, so the BX one returns can be handed to the other. pci_option only fills the
// configuration, and it must run before the first lookup because the list is built once and then
// kept.
constexpr std::uint32_t PCI_SIGNATURE = 0x20494350; // "PCI "
constexpr std::uint8_t DEVICE_NOT_FOUND = 0x86;
constexpr std::uint8_t BAD_REGISTER = 0x87;

struct pci_function {
    std::uint8_t bus, device, function;
    std::uint16_t vendor, device_id;
    // Only the low 24 bits are used: 0x010180 is class 1, subclass 1, interface 0x80.
    std::uint32_t class_code; // class, subclass, interface
};

constexpr pci_function qemu_pc[] = {
    {0, 0, 0, 0x8086, 0x1237, 0x060000}, // host bridge
    {0, 1, 0, 0x8086, 0x7000, 0x060100}, // ISA bridge
    {0, 1, 1, 0x8086, 0x7010, 0x010180}, // IDE
    {0, 1, 3, 0x8086, 0x7113, 0x068000}, // power management bridge
    {0, 2, 0, 0x1234, 0x1111, 0x030000}, // VGA
    {0, 3, 0, 0x8086, 0x100E, 0x020000}, // Ethernet
};

// The machine's functions: QEMU's PC, or the --pci list.
const std::vector<pci_function> &functions() {
    // Built at the first call; later changes to config().pci do not reach it.
    static std::vector<pci_function> list;
    static bool made = false;
    if (!made) {
        made = true;
        if (config().pci.empty()) {
            list.assign(std::begin(qemu_pc), std::end(qemu_pc));
        } else {
            // Entry i sits in slot i + 1, so the 31 devices pci_option allows end at slot 31, the
            // highest that the locator's five device bits can hold.
            for (std::size_t i = 0; i < config().pci.size(); i++) {
                const pci_device_spec &d = config().pci[i];
                list.push_back(
                    {0, static_cast<std::uint8_t>(i + 1), 0, d.vendor, d.device_id, d.class_code});
            }
        }
    }
    return list;
}

// Bus in bits 8 to 15, device in 3 to 7, function in 0 to 2: bus 0, device 1, function 3 gives
// 0x000B.
std::uint16_t locator(const pci_function &f) {
    return static_cast<std::uint16_t>(f.bus << 8 | f.device << 3 | f.function);
}

void answer(ldr::bios_call_regs &regs, std::uint8_t status) {
    set_h(regs.eax, status);
    set_carry(regs, status != 0);
}

void find_class(ldr::bios_call_regs &regs) {
    std::uint32_t index = regs.esi & 0xFFFF;
    for (const pci_function &f : functions()) {
        // SI counts matches, not list entries: the decrement runs only after the class has
        // matched. With SI = 1 and a single match, the test sees 1, leaves 0, and the list ends in
        // DEVICE_NOT_FOUND.
        if (f.class_code == (regs.ecx & 0xFFFFFF) && index-- == 0) {
            set_x(regs.ebx, locator(f));
            answer(regs, 0);
            return;
        }
    }
    answer(regs, DEVICE_NOT_FOUND);
}

void read_dword(ldr::bios_call_regs &regs) {
    std::uint32_t reg = regs.edi & 0xFFFF;
    for (const pci_function &f : functions()) {
        if (locator(f) != (regs.ebx & 0xFFFF))
            continue;
        // The Ethernet entry reads 0x100E8086 here and 0x02000000 at register 8, whose low byte,
        // the revision, is zero. The register number is checked only once a function has matched;
        // an absent one gives all ones for any number.
        if (reg == 0)
            regs.ecx = std::uint32_t{f.device_id} << 16 | f.vendor;
        else if (reg == 8)
            regs.ecx = f.class_code << 8;
        else if (reg % 4 == 0 && reg < 256)
            regs.ecx = 0;
        else
            return answer(regs, BAD_REGISTER);
        return answer(regs, 0);
    }
    regs.ecx = 0xFFFFFFFF; // nothing answers at that locator
    answer(regs, 0);
}

} // namespace

bool pci_option(const char *value, std::string &error) {
    std::string text = value;
    config().pci.clear();
    // The bound includes text.size() so that an empty value or a trailing comma still yields an
    // empty item, which is then refused.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
        unsigned class_code, vendor, device;
        char end;
        // The extra %c catches trailing text: a clean item converts exactly three fields, while
        // one with a stray character converts four.
        if (std::sscanf(item.c_str(), "%x:%x:%x%c", &class_code, &vendor, &device, &end) != 3 ||
            class_code > 0xFFFFFF || vendor > 0xFFFF || device > 0xFFFF ||
            config().pci.size() == 31) {
            error = "--pci: '" + item + "' is not CLASS:VENDOR:DEVICE in hexadecimal (at most 31)";
            return false;
        }
        config().pci.push_back(
            {class_code, static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(device)});
    }
    return true;
}

void int1a_pci_bios(ldr::bios_call_regs &regs) {
    switch (reg_al(regs)) {
    case 0x01: // present: version 2.10, configuration mechanism 1, last bus 0
        regs.edx = PCI_SIGNATURE;
        set_x(regs.ebx, 0x0210);
        set_l(regs.eax, 0x01);
        regs.ecx &= 0xFFFFFF00;
        regs.edi = 0;
        answer(regs, 0);
        break;
    case 0x03:
        find_class(regs);
        break;
    case 0x0A:
        read_dword(regs);
        break;
    default:
        unsupported(regs);
    }
}

} // namespace sim
