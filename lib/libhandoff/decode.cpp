// The whole handoff as the kernel meets it: the words it was entered with, the boot flags and
// boot device, bootinfo, the environment, the module-information stream and the layout rules
// that tie them together.
#include "lib/libhandoff/walk.h"

namespace handoff {

namespace {

constexpr std::uint32_t HOWTO_BOOTINFO = 0x80000000;
constexpr std::uint32_t BOOTDEV_MAGIC = 0xA;
// This is both the number of bytes read in one piece and the value the structure must give for its
// own size at offset 48.
constexpr std::size_t BOOTINFO_SIZE = 136;
constexpr std::uint32_t BOOTINFO_VERSION = 1;
constexpr int BIOS_GEOMETRY_WORDS = 8;
constexpr std::size_t VARIABLE_MAX = 1024;
constexpr std::size_t NAME_MAX = 1024;

struct howto_letter {
    std::uint32_t bit;
    char letter;
};
// Table order is output order. All eleven letters with the leading dash and the NUL take 13 of the
// 16 bytes that callers of howto_letters provide, so three more entries fit before those buffers
// must grow.
constexpr howto_letter HOWTO_LETTERS[] = {
    {0x00000001, 'a'}, {0x00000002, 's'}, {0x00000020, 'r'}, {0x00000040, 'd'},
    {0x00000800, 'v'}, {0x00001000, 'h'}, {0x00002000, 'C'}, {0x00008000, 'g'},
    {0x00010000, 'm'}, {0x00100000, 'p'}, {0x20000000, 'D'},
};

const char *device_type_name(std::uint32_t type) {
    switch (type) {
    case 0:
        return "IDE disk";
    case 1:
        return "ATAPI floppy";
    case 2:
        return "floppy";
    case 4:
        return "SCSI disk";
    case 117:
        return "CD";
    default:
        return "unknown";
    }
}

void show_howto(printer &p, std::uint32_t howto) {
    char letters[16];
    howto_letters(howto, letters);
    p.word("howto", howto);
    p.text("howto_letters", letters);
}

// Splits the word into bit fields: 0xA0210004 is valid with slice field 2, unit 1, partition 0 and
// type 4, "SCSI disk". A wrong top nibble turns "valid" off but is not counted as a fault.
void show_bootdev(printer &p, std::uint32_t word) {
    p.open("bootdev");
    p.word("word", word);
    p.flag("valid", word >> 28 == BOOTDEV_MAGIC);
    p.decimal("slice_field", (word >> 20) & 0xFF);
    p.decimal("unit", (word >> 16) & 0xF);
    p.decimal("partition", (word >> 8) & 0xFF);
    p.decimal("type", word & 0xFF);
    p.text("type_name", device_type_name(word & 0xFF));
    p.close();
}

// A NUL-terminated string at `address` (bootinfo's kernel name).
void show_string_at(const memory &m, printer &p, const char *key, std::uint64_t address) {
    char buffer[NAME_MAX];
    // Reading a byte at a time lets a string be shown that ends just before unreadable memory,
    // where a read of the whole buffer would fail. The NUL must be among the first 1024 bytes, so
    // the longest string shown has 1023 characters.
    for (std::size_t n = 0; n < sizeof buffer; n++) {
        if (!m.bytes(address + n, buffer + n, 1)) {
            p.fault_at("string not in memory", address);
            return;
        }
        if (buffer[n] == '\0') {
            p.string(key, buffer, n);
            return;
        }
    }
    p.fault_at("string of 1024 bytes or more", address);
}

// Values that decode_handoff compares with the entry words and the stream. While `present` is
// false they are mere zero defaults and must not be compared.
struct bootinfo_fields {
    bool present = false;
    std::uint32_t kernel_end = 0;
    std::uint32_t environment = 0;
    std::uint32_t modules = 0;
    std::uint32_t symtab_start = 0;
    std::uint32_t symtab_end = 0;
};

// An unaligned or unreadable structure leaves `present` false. An unknown version or size is
// reported, yet decoding goes on with the same offsets and the fields are returned as present.
bootinfo_fields show_bootinfo(const memory &m, printer &p, std::uint32_t address) {
    bootinfo_fields f;
    p.open("bootinfo");
    p.word("address", address);
    std::uint8_t b[BOOTINFO_SIZE];
    if (address % 4 != 0) {
        p.fault_at("bootinfo not aligned", address);
    } else if (!m.bytes(address, b, sizeof b)) {
        p.fault_at("bootinfo not in memory", address);
    } else {
        f.present = true;
        p.decimal("version", le32(b));
        if (le32(b) != BOOTINFO_VERSION)
            p.fault_at("bootinfo of an unknown version", address);
        p.word("kernelname", le32(b + 4));
        show_string_at(m, p, "kernelname_text", le32(b + 4));
        p.word("nfs_diskless", le32(b + 8));
        p.decimal("n_bios_used", le32(b + 12));
        p.open_list("bios_geometry");
        for (int i = 0; i < BIOS_GEOMETRY_WORDS; i++) {
            // Cylinder and head fields hold the highest number, counted from zero, hence the added
            // one; sectors count from one. 0x03FFFE3F gives 1024 cylinders, 255 heads and 63
            // sectors.
            std::uint32_t g = le32(b + 16 + 4 * i);
            p.open("disk");
            p.word("word", g);
            p.decimal("cylinders", ((g >> 16) & 0x3FF) + 1);
            p.decimal("heads", ((g >> 8) & 0xFF) + 1);
            p.decimal("sectors", g & 0x3F);
            p.close();
        }
        p.close();
        p.decimal("size", le32(b + 48));
        if (le32(b + 48) != BOOTINFO_SIZE)
            p.fault_at("bootinfo of an unexpected size", address);
        p.decimal("memsizes_valid", b[52]);
        p.hex("boot_drive", b[53]);
        p.decimal("basemem_kb", le32(b + 56));
        p.decimal("extmem_kb", le32(b + 60));
        f.symtab_start = le32(b + 64);
        f.symtab_end = le32(b + 68);
        f.kernel_end = le32(b + 72);
        f.environment = le32(b + 76);
        f.modules = le32(b + 80);
        p.word("symtab_start", f.symtab_start);
        p.word("symtab_end", f.symtab_end);
        p.word("kernend", f.kernel_end);
        p.word("envp", f.environment);
        p.word("modulep", f.modules);
        // Bytes 54 and 55 fill the gap between the single bytes and the word at 56; 84 onwards
        // follows the last field read. Anything nonzero there clears the flag without counting as
        // a fault.
        bool zero = b[54] == 0 && b[55] == 0;
        for (std::size_t i = 84; i < BOOTINFO_SIZE; i++)
            zero = zero && b[i] == 0;
        p.flag("padding_and_reserved_zero", zero);
    }
    p.close();
    return f;
}

// The environment image at `address`, which must end below `limit`; returns its end.
std::uint64_t show_environment(const memory &m, printer &p, std::uint64_t address,
                               std::uint64_t limit) {
    p.open("environment");
    p.hex("address", address);
    p.open("variables");
    std::uint64_t at = address;
    char buffer[VARIABLE_MAX];
    const char *fault = "environment not terminated before the stream";
    // Each variable moves on by at least one byte, and the walk stops at the limit.
    while (at < limit) {
        std::size_t n = 0;
        std::size_t equals = 0;
        char c = 0;
        while (at + n < limit && m.bytes(at + n, &c, 1) && c != '\0') {
            // Bytes past the buffer are still counted, so a variable longer than 1024 bytes is
            // shown cut while `at` moves over its full length.
            if (n < sizeof buffer)
                buffer[n] = c;
            // `equals` is the position after the first '=', which leaves 0 free to mean that none
            // was found. In "a=b=c" it is 2, giving the name "a" and the value "b=c".
            if (c == '=' && equals == 0)
                equals = n + 1;
            n++;
        }
        if (c != '\0' || at + n >= limit)
            break;
        // A NUL where a variable would start ends the environment, and the step past it makes the
        // result the first byte after the image: "a=1" and two NULs at 0x1000 end at 0x1005.
        if (n == 0) {
            fault = nullptr;
            at++;
            break;
        }
        std::size_t shown = n < sizeof buffer ? n : sizeof buffer;
        // An '=' beyond the stored bytes counts as missing; otherwise `shown - equals` would wrap
        // below zero.
        if (equals == 0 || equals > shown) {
            fault = "variable without '='";
            break;
        }
        p.variable(buffer, equals - 1, buffer + equals, shown - equals);
        at += n + 1;
    }
    p.close();
    if (fault != nullptr)
        p.fault_at(fault, at);
    p.hex("end", at);
    p.close();
    return at;
}

void check(printer &p, bool holds, const char *fault, std::uint64_t at) {
    if (!holds)
        p.fault_at(fault, at);
}

} // namespace

std::uint16_t le16(const std::uint8_t *b) {
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}
std::uint32_t le32(const std::uint8_t *b) {
    // Each byte is widened before the shift, since as a promoted int a byte of 0x80 or more would
    // not fit when shifted by 24. Building the value from bytes also works at any alignment and on
    // a host of either byte order.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
std::uint64_t le64(const std::uint8_t *b) {
    return le32(b) | static_cast<std::uint64_t>(le32(b + 4)) << 32;
}

bool memory::u32(std::uint64_t address, std::uint32_t &value) const {
    std::uint8_t b[4];
    if (!bytes(address, b, sizeof b))
        return false;
    value = le32(b);
    return true;
}

bool memory::u64(std::uint64_t address, std::uint64_t &value) const {
    std::uint8_t b[8];
    if (!bytes(address, b, sizeof b))
        return false;
    value = le64(b);
    return true;
}

void howto_letters(std::uint32_t howto, char out[16]) {
    int n = 0;
    // 0x802 yields "-sv"; with no listed bit set the result is the empty string, without a dash.
    for (const howto_letter &l : HOWTO_LETTERS)
        if ((howto & l.bit) != 0) {
            if (n == 0)
                out[n++] = '-';
            out[n++] = l.letter;
        }
    out[n] = '\0';
}

int decode_handoff(const kernel_entry &entry, const memory_reader &reader, const text_writer &out,
                   output_form form) {
    memory m{reader};
    printer p(out, form);
    p.open(nullptr);
    p.text("kernel", entry.amd64 ? "amd64" : "i386");
    p.hex("entry", entry.entry);
    int word_count = entry.amd64 ? 2 : 8;
    p.open_list("words");
    for (int i = 0; i < word_count; i++)
        p.word(nullptr, entry.words[i]);
    p.close();

    // One number sets the stream's alignment, its padding and the size of its address and size
    // words.
    unsigned width = entry.amd64 ? 8 : 4;
    std::uint64_t stream = entry.amd64 ? entry.words[0] : entry.words[6];
    std::uint64_t kernel_end = entry.amd64 ? entry.words[1] : entry.words[7];

    // The stream first, silently: an amd64 kernel learns its flags and environment there.
    stream_facts facts;
    // Without a printer the walk neither prints nor counts faults, so the second walk below
    // reports each of them once.
    walk_stream(m, nullptr, stream, kernel_end, width, facts);

    bootinfo_fields bi;
    std::uint64_t environment = facts.environment;
    if (entry.amd64) {
        if (facts.has_howto)
            show_howto(p, facts.howto);
    } else {
        show_howto(p, entry.words[0]);
        show_bootdev(p, entry.words[1]);
        if (entry.words[2] != 0 || entry.words[3] != 0 || entry.words[4] != 0)
            p.fault("words 2 to 4 not zero");
        if ((entry.words[0] & HOWTO_BOOTINFO) == 0)
            p.fault("boot flags without the bootinfo bit");
        else
            bi = show_bootinfo(m, p, entry.words[5]);
        // These comparisons need bootinfo to have been read; its zero defaults would otherwise
        // fail against a good stream.
        if (bi.present) {
            environment = bi.environment;
            check(p, bi.modules == stream, "bootinfo's modulep is not the stream", bi.modules);
            check(p, bi.kernel_end == kernel_end, "bootinfo's kernend is not the kernel end",
                  bi.kernel_end);
            check(p, !facts.has_environment || facts.environment == bi.environment,
                  "bootinfo's envp is not the kernel's MD_ENVIRONMENT", bi.environment);
            check(p, bi.symtab_start == facts.symtab_start && bi.symtab_end == facts.symtab_end,
                  "bootinfo's symbol range is not the kernel's", bi.symtab_start);
        }
    }

    std::uint64_t environment_end = environment;
    if (facts.has_environment || bi.present)
        environment_end = show_environment(m, p, environment, stream);
    else
        p.fault("no environment: the kernel has no MD_ENVIRONMENT");

    // The walk clears `facts` and fills them again, now printing; the layout checks below use this
    // second filling.
    walk_stream(m, &p, stream, kernel_end, width, facts);

    if (entry.amd64)
        check_paging(m, p, entry, facts);

    p.open("layout");
    p.hex("files_end", facts.files_end);
    p.hex("environment", environment);
    p.hex("environment_end", environment_end);
    p.hex("stream", stream);
    p.hex("stream_end", facts.end);
    p.hex("kernel_end", kernel_end);
    check(p, facts.has_kernel, "no first file with an address and a size", stream);
    // Files, environment, stream and kernel end form a chain: each part must start at the
    // page-rounded end of the one before, so one misplaced part can raise more than one fault.
    check(p, environment == round_page(facts.files_end),
          "environment not at the first page past the files", environment);
    check(p, stream == round_page(environment_end),
          "stream not at the first page past the environment", stream);
    check(p, !facts.terminated || kernel_end == round_page(facts.end),
          "kernel end not at the first page past the stream", kernel_end);
    check(p, !facts.has_kernel_end || facts.kernel_end == kernel_end,
          "the kernel's MD_KERNEL_END is not the kernel end", facts.kernel_end);
    if (facts.has_entry) {
        // An i386 kernel is expected at the address left when the top eight bits of the ELF entry
        // are dropped: 0xC0123456 becomes 0x123456. An amd64 kernel must be entered at the full
        // ELF entry.
        std::uint64_t expected = entry.amd64 ? facts.elf_entry : facts.elf_entry & 0x00FFFFFF;
        check(p, entry.entry == expected, "entered elsewhere than the kernel's ELF entry",
              entry.entry);
    } else {
        p.fault("the kernel has no MD_ELF_HEADER");
    }
    p.close();
    // Prints the fault count, so it must follow the last check.
    p.finish();
    return p.faults();
}

} // namespace handoff
