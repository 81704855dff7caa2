// The memory-map collector, the `smap` command and the map as the kernel's metadata.
#include "sys/boot/i386/libi386/biossmap.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

// Reads the E820 map into a linked list, since its length is unknown until the walk ends, then
// flattens it into the arrays of bios_smap. The smap command and add_smap_metadata only read those
// arrays, so collect_memory_map has to run before them; until then both find no map, and the
// command reports an error while the metadata step does nothing. Entries stay in the firmware's
// raw little-endian layout and are decoded only for printing.
constexpr std::uint32_t ATTRIBUTE_BITS = 3;

// One entry copied out of the shared low-memory buffer, which the next call overwrites; it lives
// only until the arrays are built.
struct smap_node {
    smap_node *next;
    std::uint8_t entry[SMAP_ENTRY_SIZE];
    std::uint32_t attribute;
};

int command_smap_handler(int, char *[]) {
    if (bios_smap.entries == nullptr || bios_smap.count == 0)
        return COMMAND_ERROR;
    for (int i = 0; i < bios_smap.count; i++) {
        const std::uint8_t *entry = bios_smap.entries + i * SMAP_ENTRY_SIZE;
        unsigned type = le32dec(entry + 16);
        auto base = static_cast<unsigned long long>(le64dec(entry));
        auto length = static_cast<unsigned long long>(le64dec(entry + 8));
        if (bios_smap.attributes != nullptr) {
            printf("SMAP type=%02x base=%016llx len=%016llx attr=%02x\n", type, base, length,
                   bios_smap.attributes[i]);
        } else {
            printf("SMAP type=%02x base=%016llx len=%016llx\n", type, base, length);
        }
    }
    return COMMAND_OK;
}

} // namespace

constinit smap_map bios_smap = {};

constinit const command_entry command_smap = {"smap", "show BIOS SMAP", command_smap_handler};

void collect_memory_map() {
    auto *buffer = static_cast<std::uint8_t *>(smap_buffer());
    if (buffer == nullptr)
        return;
    smap_node *head = nullptr;
    // Points at the link to fill next, so appending keeps the firmware's order without a special
    // case for the first node.
    smap_node **tail = &head;
    int count = 0;
    int extended_count = 0;
    std::uint32_t continuation = 0;
    while (count < SMAP_MAX_ENTRIES) {
        bios_call_regs answer;
        if (!smap_call(continuation, buffer, SMAP_EXTENDED_ENTRY_SIZE, answer))
            break;
        std::uint32_t stored = answer.ecx;
        // ECX holds the length the firmware stored. Anything outside 20 to 24 ends the walk, and
        // 21 to 23 is taken as a plain entry without attributes.
        if (stored < SMAP_ENTRY_SIZE || stored > SMAP_EXTENDED_ENTRY_SIZE)
            break;
        auto *node = static_cast<smap_node *>(malloc(sizeof(smap_node)));
        // Running out of memory ends the walk, but the entries already gathered are still
        // published.
        if (node == nullptr)
            break;
        node->next = nullptr;
        memcpy(node->entry, buffer, SMAP_ENTRY_SIZE);
        node->attribute = 0;
        if (stored == SMAP_EXTENDED_ENTRY_SIZE) {
            node->attribute = le32dec(buffer + SMAP_ENTRY_SIZE);
            extended_count++;
        }
        *tail = node;
        tail = &node->next;
        count++;
        continuation = answer.ebx;
        if (continuation == 0)
            break;
    }

    if (count > 0) {
        bios_smap.count = count;
        bios_smap.entries = static_cast<std::uint8_t *>(malloc(count * SMAP_ENTRY_SIZE));
        // Attributes are kept only when all entries brought one; a single 20-byte entry leaves the
        // array null, and smap then prints no attr column.
        if (extended_count == count) {
            bios_smap.attributes =
                static_cast<std::uint32_t *>(malloc(count * sizeof(std::uint32_t)));
        }
        int i = 0;
        for (smap_node *node = head; node != nullptr; node = node->next, i++) {
            // Either allocation may have failed, so each array is checked by itself. With entries
            // null the map counts as absent for its readers, even though count is set.
            if (bios_smap.entries != nullptr)
                memcpy(bios_smap.entries + i * SMAP_ENTRY_SIZE, node->entry, SMAP_ENTRY_SIZE);
            // Only the low two bits are kept: 0x0F is stored as 3.
            if (bios_smap.attributes != nullptr)
                bios_smap.attributes[i] = node->attribute & ATTRIBUTE_BITS;
        }
    }
    while (head != nullptr) {
        smap_node *next = head->next;
        free(head);
        head = next;
    }
}

void add_smap_metadata(loaded_file *kernel) {
    if (bios_smap.entries == nullptr || bios_smap.count == 0)
        return;
    std::size_t count = static_cast<std::size_t>(bios_smap.count);
    add_file_meta(kernel, MD_SMAP, count * SMAP_ENTRY_SIZE, bios_smap.entries);
    if (bios_smap.attributes == nullptr)
        return;
    // The kernel reads the words little-endian.
    auto *words = static_cast<std::uint8_t *>(malloc(count * 4));
    // The entries are already attached by now, so a failure here costs the kernel only the
    // attribute words.
    if (words == nullptr)
        return;
    for (std::size_t i = 0; i < count; i++)
        le32enc(words + 4 * i, bios_smap.attributes[i]);
    add_file_meta(kernel, MD_SMAP_XATTR, count * 4, words);
    free(words);
}

} // namespace ldr
