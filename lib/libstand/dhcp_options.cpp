// The DHCP option decoder: every option of an answer becomes a "dhcp." variable, formatted by
// the option table's value type; the vendor options inside option 43 become "dhcp.vendor." ones.
#include "lib/libstand/bootp.h"
#include "lib/libstand/byteorder.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/net.h"
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

// Walks tag, length, value records and turns them into environment variables. dhcp_publish_options
// starts publish with the main table; publish looks up each tag, formats the value into a fresh
// text buffer and sets a variable named by prefix and entry, while option 43 sends its bytes
// through publish again with the vendor table. Assignment options differ: their text names the
// variables itself, and no prefix is added. Each walk also gathers the tags it met for one "tags"
// variable. The values 1, 2 and 4 double as element sizes in format_list, so they cannot be
// renumbered freely.
enum value_type : std::uint8_t {
    UINT8_LIST = 1,
    UINT16_LIST = 2,
    UINT32_LIST = 4,
    ADDRESS_LIST = 5,
    TEXT = 6,
    ASSIGNMENT = 8,
    ASSIGNMENT_LIST = 9,
    ENCAPSULATED = 10,
};

struct option_entry {
    std::uint8_t tag;
    value_type type;
    const char *name; // null: no variable of its own
};

// clang-format off
constexpr option_entry main_entries[] = {
    {1, ADDRESS_LIST, "subnet-mask"},
    {2, UINT32_LIST, "time-offset"},
    {3, ADDRESS_LIST, "routers"},
    {4, ADDRESS_LIST, "time-servers"},
    {5, ADDRESS_LIST, "ien116-name-servers"},
    {6, ADDRESS_LIST, "domain-name-servers"},
    {7, ADDRESS_LIST, "log-servers"},
    {8, ADDRESS_LIST, "cookie-servers"},
    {9, ADDRESS_LIST, "lpr-servers"},
    {10, ADDRESS_LIST, "impress-servers"},
    {11, ADDRESS_LIST, "resource-location-servers"},
    {12, TEXT, "host-name"},
    {13, UINT16_LIST, "boot-size"},
    {14, TEXT, "merit-dump"},
    {15, TEXT, "domain-name"},
    {16, ADDRESS_LIST, "swap-server"},
    {17, TEXT, "root-path"},
    {18, TEXT, "extensions-path"},
    {19, UINT8_LIST, "ip-forwarding"},
    {20, UINT8_LIST, "non-local-source-routing"},
    {21, ADDRESS_LIST, "policy-filter"},
    {22, UINT16_LIST, "max-dgram-reassembly"},
    {23, UINT8_LIST, "default-ip-ttl"},
    {24, UINT32_LIST, "path-mtu-aging-timeout"},
    {25, UINT16_LIST, "path-mtu-plateau-table"},
    {26, UINT16_LIST, "interface-mtu"},
    {27, UINT8_LIST, "all-subnets-local"},
    {28, ADDRESS_LIST, "broadcast-address"},
    {29, UINT8_LIST, "perform-mask-discovery"},
    {30, UINT8_LIST, "mask-supplier"},
    {31, UINT8_LIST, "perform-router-discovery"},
    {32, ADDRESS_LIST, "router-solicitation-address"},
    {33, ADDRESS_LIST, "static-routes"},
    {34, UINT8_LIST, "trailer-encapsulation"},
    {35, UINT32_LIST, "arp-cache-timeout"},
    {36, UINT8_LIST, "ieee802-3-encapsulation"},
    {37, UINT8_LIST, "default-tcp-ttl"},
    {38, UINT32_LIST, "tcp-keepalive-interval"},
    {39, UINT8_LIST, "tcp-keepalive-garbage"},
    {40, TEXT, "nis-domain"},
    {41, ADDRESS_LIST, "nis-servers"},
    {42, ADDRESS_LIST, "ntp-servers"},
    {43, ENCAPSULATED, "vendor-encapsulated-options"},
    {44, ADDRESS_LIST, "netbios-name-servers"},
    {45, ADDRESS_LIST, "netbios-dd-server"},
    {46, UINT8_LIST, "netbios-node-type"},
    {47, TEXT, "netbios-scope"},
    {48, ADDRESS_LIST, "x-font-servers"},
    {49, ADDRESS_LIST, "x-display-managers"},
    {50, ADDRESS_LIST, "dhcp-requested-address"},
    {51, UINT32_LIST, "dhcp-lease-time"},
    {52, UINT8_LIST, "dhcp-option-overload"},
    {53, UINT8_LIST, "dhcp-message-type"},
    {54, ADDRESS_LIST, "dhcp-server-identifier"},
    {55, UINT8_LIST, "dhcp-parameter-request-list"},
    {56, TEXT, "dhcp-message"},
    {57, UINT16_LIST, "dhcp-max-message-size"},
    {58, UINT32_LIST, "dhcp-renewal-time"},
    {59, UINT32_LIST, "dhcp-rebinding-time"},
    {60, TEXT, "vendor-class-identifier"},
    {61, TEXT, "dhcp-client-identifier"},
    {64, TEXT, "nisplus-domain"},
    {65, ADDRESS_LIST, "nisplus-servers"},
    {66, TEXT, "tftp-server-name"},
    {67, TEXT, "bootfile-name"},
    {68, ADDRESS_LIST, "mobile-ip-home-agent"},
    {69, ADDRESS_LIST, "smtp-server"},
    {70, ADDRESS_LIST, "pop-server"},
    {71, ADDRESS_LIST, "nntp-server"},
    {72, ADDRESS_LIST, "www-server"},
    {73, ADDRESS_LIST, "finger-server"},
    {74, ADDRESS_LIST, "irc-server"},
    {75, ADDRESS_LIST, "streettalk-server"},
    {76, ADDRESS_LIST, "streettalk-directory-assistance-server"},
    {77, TEXT, "user-class"},
    {85, ADDRESS_LIST, "nds-servers"},
    {86, TEXT, "nds-tree-name"},
    {87, TEXT, "nds-context"},
    {210, TEXT, "authenticate"},
    {246, ASSIGNMENT_LIST, nullptr},
    {247, ASSIGNMENT_LIST, nullptr},
    {248, ASSIGNMENT_LIST, nullptr},
    {249, ASSIGNMENT_LIST, nullptr},
    {250, ASSIGNMENT, nullptr},
    {251, ASSIGNMENT, nullptr},
    {252, ASSIGNMENT, nullptr},
    {253, ASSIGNMENT, nullptr},
    {254, ASSIGNMENT, nullptr},
};
// clang-format on
constexpr std::size_t MAIN_ENTRY_COUNT = sizeof(main_entries) / sizeof(main_entries[0]);
// Adding or removing an entry must change this number too.
static_assert(MAIN_ENTRY_COUNT == 88);

// What an unknown tag is: text, named by its number.
constexpr option_entry unknown_entry = {0, TEXT, nullptr};

// A tag namespace: the prefix its variables share and the tags it can name. `entries` may be null
// only while `count` is 0.
struct option_table {
    const char *prefix;
    const option_entry *entries;
    std::size_t count;
};

constexpr option_table main_table = {"dhcp.", main_entries, MAIN_ENTRY_COUNT};
// With no entries, each vendor option is unknown and so becomes text under a name like
// "dhcp.vendor.option-3".
constexpr option_table vendor_table = {"dhcp.vendor.", nullptr, 0};

constexpr std::uint8_t TAG_END = 255;
// A length byte is at most 255, so the longest value still leaves room for the NUL.
constexpr std::size_t TEXT_SIZE = 256;
// A list stops growing once its text is this long.
constexpr std::size_t LIST_LIMIT = 239;
constexpr std::size_t TAGS_SIZE = 512;
// At most 506 characters are in use when a tag is added; a comma and three digits make 510, which
// fits with the NUL.
constexpr std::size_t TAGS_LIMIT = 507;

// The first match wins. The reference is to a constant table entry, so it stays valid after the
// call.
const option_entry &entry_of(const option_table &table, std::uint8_t tag) {
    for (std::size_t i = 0; i < table.count; i++) {
        if (table.entries[i].tag == tag)
            return table.entries[i];
    }
    return unknown_entry;
}

// Writes big-endian elements as comma-separated decimals or addresses. Bytes left over after the
// last whole element are dropped: 5 bytes of a 4-byte type give one element. Data shorter than one
// element leaves the text as it was.
void format_list(char *text, const std::uint8_t *data, std::size_t length, value_type type) {
    std::size_t size = type == ADDRESS_LIST ? 4 : type;
    std::size_t used = 0;
    // The limit keeps snprintf from truncating: from 238 characters, a comma and a 15-character
    // address reach 254, below TEXT_SIZE. So `used` is always the real text length.
    for (std::size_t i = 0; i + size <= length && used < LIST_LIMIT; i += size) {
        const char *separator = used == 0 ? "" : ",";
        int n;
        if (type == ADDRESS_LIST) {
            n = snprintf(text + used, TEXT_SIZE - used, "%s%s", separator,
                         ip_address_text(be32dec(data + i)));
        } else {
            std::uint32_t value = type == UINT8_LIST    ? data[i]
                                  : type == UINT16_LIST ? be16dec(data + i)
                                                        : be32dec(data + i);
            n = snprintf(text + used, TEXT_SIZE - used, "%s%u", separator, value);
        }
        used += static_cast<std::size_t>(n);
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Makes the assignments "name=value" of the text; a list separates them with ';'.
void make_assignments(char *text, bool list) {
    // Works in place, overwriting '=' and ';' with NULs, so the text is no longer whole
    // afterwards. As a list, "a=1; b=2" sets a to "1" and b to "2".
    char *p = text;
    for (;;) {
        // Only blanks before a name are skipped; those before '=' or after the value are kept.
        while (is_blank(*p))
            p++;
        char *equals = strchr(p, '=');
        if (equals == nullptr)
            return;
        *equals = '\0';
        char *value = equals + 1;
        // Outside a list a ';' is part of the value: "a=1;b=2" sets a to "1;b=2".
        char *next = list ? strchr(value, ';') : nullptr;
        if (next != nullptr)
            *next = '\0';
        // "=value" names no variable.
        if (equals != p)
            (void)setenv(p, value, 1);
        if (next == nullptr)
            return;
        p = next + 1;
    }
}

// Handles one area of options. The bytes 26, 2, 5, 220 are tag 26 with two data bytes, 5 * 256 +
// 220, so "dhcp.interface-mtu" becomes "1500". If a tag repeats, its later non-empty value
// replaces the earlier one.
void publish(const std::uint8_t *area, const std::uint8_t *end, const option_table &table) {
    char tags[TAGS_SIZE] = "";
    std::size_t tags_used = 0;
    const std::uint8_t *p = area;
    while (p < end && *p != TAG_END) {
        std::uint8_t tag = p[0];
        // An option that does not fit in the area ends the walk.
        if (end - p < 2 || end - p - 2 < p[1])
            break;
        std::size_t length = p[1];
        const std::uint8_t *data = p + 2;
        // Moves on before the value is handled, so no case below has to advance the walk.
        p = data + length;

        const option_entry &entry = entry_of(table, tag);
        // The initializer zeroes the whole buffer, which is what terminates the text that memcpy
        // puts there.
        char text[TEXT_SIZE] = "";
        switch (entry.type) {
        case UINT8_LIST:
        case UINT16_LIST:
        case UINT32_LIST:
        case ADDRESS_LIST:
            format_list(text, data, length, entry.type);
            break;
        case TEXT:
            memcpy(text, data, length);
            break;
        case ASSIGNMENT:
        case ASSIGNMENT_LIST:
            memcpy(text, data, length);
            make_assignments(text, entry.type == ASSIGNMENT_LIST);
            // Stops the code below from publishing what is left of the cut-up text: "a=1" would
            // otherwise set "dhcp.option-250" to "a".
            text[0] = '\0';
            break;
        case ENCAPSULATED:
            // Goes one level deep only, since the vendor table has no encapsulated type. The text
            // stays empty, so option 43 gets no variable of its own.
            publish(data, data + length, vendor_table);
            break;
        }
        // Tags are listed in the order met, repeats included, even when the option yields no
        // variable. Past the limit they are left out, but their options are still published.
        if (tags_used < TAGS_LIMIT) {
            int n = snprintf(tags + tags_used, TAGS_SIZE - tags_used, "%s%d",
                             tags_used == 0 ? "" : ",", tag);
            tags_used += static_cast<std::size_t>(n);
        }
        // An empty value sets nothing, so an existing variable of that name keeps its value.
        if (text[0] != '\0') {
            char name[64];
            if (entry.name != nullptr)
                snprintf(name, sizeof(name), "%s%s", table.prefix, entry.name);
            else
                snprintf(name, sizeof(name), "%soption-%d", table.prefix, tag);
            (void)setenv(name, text, 1);
        }
    }
    // An area without a complete option leaves the "tags" variable untouched.
    if (tags_used != 0) {
        char name[64];
        snprintf(name, sizeof(name), "%stags", table.prefix);
        (void)setenv(name, tags, 1);
    }
}

} // namespace

// `area` must point at the first tag byte and `end` just past the last byte; the walk stops there
// even without an end tag.
void dhcp_publish_options(const std::uint8_t *area, const std::uint8_t *end) {
    publish(area, end, main_table);
}

} // namespace ldr
