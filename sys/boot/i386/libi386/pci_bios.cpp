// The PCI BIOS enumerator: the devices of the classes in the table below, found by class code
// through interrupt 0x1A, each named by its interface, subclass and class.
#include <cstdint>

#include "lib/libstand/stand.h"
#include "sys/boot/common/pnp.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/pnp_enumerators.h"

namespace ldr {

namespace {

// Lists PCI devices by asking the BIOS for each class, subclass and interface in a fixed table.
// pci_bios_enumerate first checks that the PCI BIOS is there, then passes each table entry to
// enumerate_class. That function finds matches by rising index, reads the identifying word of each
// from configuration space and gives it to add_device, which builds the description and appends
// the device. A device whose exact code is not in the table is not reported.
constexpr std::uint32_t PCI_SIGNATURE = 0x20494350; // "PCI "

struct pci_interface {
    std::uint8_t code;
    const char *name;
};

// One class and subclass with the interface codes to search for. `interfaces` points to one of the
// constant arrays below and interface_count is its length; a null subclass_name leaves that word
// out of the description.
struct pci_class_row {
    std::uint8_t class_code;
    const char *class_name;
    std::uint8_t subclass;
    const char *subclass_name;
    const pci_interface *interfaces;
    std::size_t interface_count;
};

// For rows searched with interface code 0x00 alone; the null name adds no word to the description.
constexpr pci_interface plain[] = {{0x00, nullptr}};
// Every value of the low four bits, first with bit 7 clear, then with it set. Each needs its own
// entry because one search matches one exact code.
constexpr pci_interface ide[] = {
    {0x00, nullptr}, {0x01, nullptr}, {0x02, nullptr}, {0x03, nullptr}, {0x04, nullptr},
    {0x05, nullptr}, {0x06, nullptr}, {0x07, nullptr}, {0x08, nullptr}, {0x09, nullptr},
    {0x0A, nullptr}, {0x0B, nullptr}, {0x0C, nullptr}, {0x0D, nullptr}, {0x0E, nullptr},
    {0x0F, nullptr}, {0x80, nullptr}, {0x81, nullptr}, {0x82, nullptr}, {0x83, nullptr},
    {0x84, nullptr}, {0x85, nullptr}, {0x86, nullptr}, {0x87, nullptr}, {0x88, nullptr},
    {0x89, nullptr}, {0x8A, nullptr}, {0x8B, nullptr}, {0x8C, nullptr}, {0x8D, nullptr},
    {0x8E, nullptr}, {0x8F, nullptr},
};
constexpr pci_interface vga[] = {{0x00, "VGA"}, {0x01, "8514"}};
constexpr pci_interface serial[] = {{0x00, "8250"}, {0x01, "16450"}, {0x02, "16550"}};
constexpr pci_interface parallel[] = {{0x00, "Standard"}, {0x01, "Bidirectional"}, {0x02, "ECP"}};
constexpr pci_interface firewire[] = {{0x10, "OHCI"}};

// The count is taken with sizeof, so `i` must name an array; a pointer would compile and give a
// wrong count.
#define ROW(c, cn, s, sn, i)                                                                       \
    { c, cn, s, sn, i, sizeof(i) / sizeof(i[0]) }
constexpr pci_class_row pci_classes[] = {
    ROW(0x00, "device", 0x00, "Old non-VGA", plain),
    ROW(0x00, "device", 0x01, "Old VGA", plain),
    ROW(0x01, "controller", 0x00, "SCSI", plain),
    ROW(0x01, "controller", 0x01, "IDE", ide),
    ROW(0x01, "controller", 0x02, "Floppy disk", plain),
    ROW(0x01, "controller", 0x03, "IPI", plain),
    ROW(0x01, "controller", 0x04, "RAID", plain),
    ROW(0x01, "controller", 0x80, "mass storage", plain),
    ROW(0x02, "controller", 0x00, "Ethernet", plain),
    ROW(0x02, "controller", 0x01, "Token ring", plain),
    ROW(0x02, "controller", 0x02, "FDDI", plain),
    ROW(0x02, "controller", 0x03, "ATM", plain),
    ROW(0x02, "controller", 0x80, "network", plain),
    ROW(0x03, "display", 0x00, nullptr, vga),
    ROW(0x03, "display", 0x01, "XGA", plain),
    ROW(0x03, "display", 0x80, "other", plain),
    ROW(0x07, "controller", 0x00, "serial", serial),
    ROW(0x07, "controller", 0x01, "parallel", parallel),
    ROW(0x07, "controller", 0x80, "communications", plain),
    ROW(0x0C, "controller", 0x00, "FireWire", firewire),
    ROW(0x0C, "controller", 0x01, "ACCESS.bus", plain),
    ROW(0x0C, "controller", 0x02, "SSA", plain),
    ROW(0x0C, "controller", 0x03, "USB", plain),
    ROW(0x0C, "controller", 0x04, "Fibrechannel", plain),
};
#undef ROW

// The BIOS reports failure in the carry flag or as a nonzero status in AH, so eax 0x8600 fails
// even with carry clear. Running out of matches shows up the same way, which is how the search
// loop ends.
bool call_failed(const bios_call_regs &regs) {
    return (regs.eflags & EFLAGS_CARRY) != 0 || ((regs.eax >> 8) & 0xFF) != 0;
}

void add_device(const pci_class_row &row, const pci_interface &interface,
                std::uint32_t device_word) {
    pnp_device *device = pnp_allocate();
    if (device == nullptr)
        return;
    char text[80];
    // Each name brings its own trailing space, so absent ones leave no gap: "16550 serial
    // controller" with all three parts, "VGA display" without a subclass name, "USB controller"
    // without an interface name.
    snprintf(text, sizeof text, "%s%s%s%s%s", interface.name ? interface.name : "",
             interface.name ? " " : "", row.subclass_name ? row.subclass_name : "",
             row.subclass_name ? " " : "", row.class_name);
    // The description needs its own copy, since `text` is reused for the identifier just below.
    device->description = strdup(text);
    snprintf(text, sizeof text, "0x%08x", device_word);
    pnp_add_identifier(device, text);
    pnp_append(device);
}

// The devices of one class, subclass and interface, by index until the BIOS has no more.
void enumerate_class(const pci_class_row &row, const pci_interface &interface) {
    for (std::uint32_t index = 0;; index++) {
        bios_call_regs find = bios_interrupt(0x1A, 0xB103, BIOS_CALL_INT_FLAGS);
        // The search key is one 24-bit code: class 0x0C, subclass 0x03 and interface 0x00 give
        // 0x0C0300. The index in esi picks among several devices that share it.
        find.ecx =
            std::uint32_t{row.class_code} << 16 | std::uint32_t{row.subclass} << 8 | interface.code;
        find.esi = index;
        firmware_call(find);
        if (call_failed(find))
            return;
        bios_call_regs read = bios_interrupt(0x1A, 0xB10A, BIOS_CALL_INT_FLAGS);
        // The search answers with the device's bus, device and function in bx, which is the form
        // the configuration read takes. Register 0 holds the device number in its high half and
        // the vendor in its low half, so 0x1234 and 0x5678 become "0x12345678".
        read.ebx = find.ebx & 0xFFFF;
        read.edi = 0;
        firmware_call(read);
        if (call_failed(read))
            return;
        add_device(row, interface, read.ecx);
    }
}

void pci_bios_enumerate() {
    bios_call_regs present = bios_interrupt(0x1A, 0xB101, BIOS_CALL_INT_FLAGS);
    present.edi = 0;
    firmware_call(present);
    // Success alone is not enough: edx must also hold the signature before any search is made.
    if (call_failed(present) || present.edx != PCI_SIGNATURE)
        return;
    for (const pci_class_row &row : pci_classes)
        for (std::size_t i = 0; i < row.interface_count; i++)
            enumerate_class(row, row.interfaces[i]);
}

} // namespace

constinit const pnp_enumerator pnp_pci_bios = {"PCI BIOS", pci_bios_enumerate};

} // namespace ldr
