// The ACPI probe: the root pointer's place and contents as variables; the tables it points to
// are the kernel's business.
#include "sys/boot/i386/libi386/acpi.h"

#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/firmware_area.h"

namespace ldr {

namespace {

constexpr std::uint32_t BDA_EBDA_SEGMENT = 0x40E;
constexpr std::uint32_t EBDA_SEARCH_LENGTH = 0x400;
constexpr std::uint32_t BIOS_AREA = 0xE0000;
constexpr std::uint32_t BIOS_AREA_LENGTH = 0x20000;
constexpr std::uint32_t SEARCH_STEP = 16;

// The root pointer.
constexpr std::uint32_t RSDP_CHECKSUM_LENGTH = 20;
constexpr std::uint32_t RSDP_OEM = 9;
constexpr std::uint32_t RSDP_OEM_LENGTH = 6;
constexpr std::uint32_t RSDP_REVISION = 15;
constexpr std::uint32_t RSDP_RSDT = 16;
constexpr std::uint32_t RSDP_LENGTH = 20;
constexpr std::uint32_t RSDP_XSDT = 24;
constexpr std::uint32_t RSDP_SIZE = 32;

// The physical address of the first root pointer in the `length` bytes at `start`, or 0.
std::uint32_t search(std::uint32_t start, std::uint32_t length) {
    for (std::uint32_t at = start; at - start < length; at += SEARCH_STEP) {
        const std::uint8_t *p = firmware_bytes(at, RSDP_CHECKSUM_LENGTH);
        if (p != nullptr && memcmp(p, "RSD PTR ", 8) == 0 &&
            checksum_is_zero(p, RSDP_CHECKSUM_LENGTH))
            return at;
    }
    return 0;
}

void set_text(const char *variable, const char *text) {
    (void)setenv(variable, text, 1);
}

} // namespace

void acpi_probe() {
    std::uint32_t rsdp = 0;
    if (const std::uint8_t *segment = firmware_bytes(BDA_EBDA_SEGMENT, 2))
        rsdp = search(static_cast<std::uint32_t>(le16dec(segment)) * 16, EBDA_SEARCH_LENGTH);
    if (rsdp == 0)
        rsdp = search(BIOS_AREA, BIOS_AREA_LENGTH);
    if (rsdp == 0)
        return;
    const std::uint8_t *p = firmware_bytes(rsdp, RSDP_CHECKSUM_LENGTH);
    char text[24];

    snprintf(text, sizeof text, "%u", rsdp);
    set_text("hint.acpi.0.rsdp", text);
    int revision = p[RSDP_REVISION];
    snprintf(text, sizeof text, "%d", revision == 0 ? 1 : revision);
    set_text("hint.acpi.0.revision", text);
    char oem[RSDP_OEM_LENGTH + 1] = {};
    memcpy(oem, p + RSDP_OEM, RSDP_OEM_LENGTH);
    set_text("hint.acpi.0.oem", oem);
    snprintf(text, sizeof text, "0x%08x", le32dec(p + RSDP_RSDT));
    set_text("hint.acpi.0.rsdt", text);

    // The extended fields exist from revision 2 on; a pointer cut short by the end of memory
    // keeps only the first part.
    const std::uint8_t *whole = firmware_bytes(rsdp, RSDP_SIZE);
    if (revision < 2 || whole == nullptr)
        return;
    snprintf(text, sizeof text, "0x%016llx",
             static_cast<unsigned long long>(le64dec(whole + RSDP_XSDT)));
    set_text("hint.acpi.0.xsdt", text);
    snprintf(text, sizeof text, "%d", static_cast<int>(le32dec(whole + RSDP_LENGTH)));
    set_text("hint.acpi.0.xsdt_length", text);
}

} // namespace ldr
