// The module-information stream: each file's name, type, arguments, address and size, and its
// metadata records by type, with the ELF header, symbol range and memory map decoded.
#include "lib/libhandoff/walk.h"

namespace handoff {

namespace {

// The longest string shown in one piece; a longer one is shown cut there.
constexpr std::size_t STRING_MAX = 1024;
constexpr std::size_t SMAP_ENTRY_SIZE = 20;
constexpr std::size_t ELF_HEADER_MAX = 64;

const char *metadata_name(std::uint32_t type) {
    switch (type) {
    case MD_ELF_HEADER:
        return "MD_ELF_HEADER";
    case MD_SYMTAB_START:
        return "MD_SYMTAB_START";
    case MD_SYMTAB_END:
        return "MD_SYMTAB_END";
    case MD_DYNAMIC:
        return "MD_DYNAMIC";
    case MD_ENVIRONMENT:
        return "MD_ENVIRONMENT";
    case MD_HOWTO:
        return "MD_HOWTO";
    case MD_KERNEL_END:
        return "MD_KERNEL_END";
    case MD_SECTION_HEADERS:
        return "MD_SECTION_HEADERS";
    case MD_SMAP:
        return "MD_SMAP";
    case MD_SMAP_XATTR:
        return "MD_SMAP_XATTR";
    default:
        return "unknown";
    }
}

const char *smap_type_name(std::uint32_t type) {
    switch (type) {
    case 1:
        return "usable";
    case 2:
        return "reserved";
    case 3:
        return "ACPI reclaimable";
    case 4:
        return "ACPI NVS";
    case 5:
        return "unusable";
    default:
        return "other";
    }
}

// One stream walk: where it is, how far it may go, and what it shows.
struct stream_walk {
    const memory &m;
    // Null during the silent walk. Each use is guarded, and `facts` is filled the same way with or
    // without a printer.
    printer *p;
    unsigned width;
    stream_facts &facts;
    // Counts name records. The value 1 marks the first file, whose records are taken as the
    // kernel's.
    int files = 0;
    // These two mirror what is open in the printer, a file object and a metadata list within it,
    // and are kept up in the silent walk too.
    bool in_file = false;
    bool in_metadata = false;
    // Cleared at each name record; `address` and `size` may still hold the previous file's values
    // and count only while their flag is set.
    bool has_address = false;
    bool has_size = false;
    std::uint64_t address = 0;
    std::uint64_t size = 0;

    // A string record: shown with its NUL, which must be its last byte.
    void string(const char *key, std::uint64_t payload, std::uint32_t length) {
        char buffer[STRING_MAX];
        std::size_t shown = length < STRING_MAX ? length : STRING_MAX;
        if (!m.bytes(payload, buffer, shown)) {
            if (p != nullptr)
                p->fault_at("string not in memory", payload);
            return;
        }
        std::size_t n = 0;
        while (n < shown && buffer[n] != '\0')
            n++;
        if (p == nullptr)
            return;
        p->string(key, buffer, n);
        // "kernel" with its NUL has length 7 and n 6, which passes; a second NUL makes the length
        // 8 and is a fault, as is an empty record. Of a record longer than the buffer the first
        // 1024 bytes are looked at, and a NUL among them is a fault.
        if (length == 0 || (length <= STRING_MAX && n + 1 != length) ||
            (length > STRING_MAX && n < shown))
            p->fault_at("string record without its NUL as last byte", payload);
    }

    // An address or size word of the stream's width.
    bool value(std::uint64_t payload, std::uint32_t length, std::uint64_t &out) {
        std::uint32_t low = 0;
        // The record's own length selects the read, and a 4-byte word is zero-extended. Another
        // length, or a failed read, gives false.
        if (length == 4 && m.u32(payload, low)) {
            out = low;
            return true;
        }
        if (length == 8 && m.u64(payload, out))
            return true;
        return false;
    }

    // The length must match the stream's width exactly. A bad record leaves `has` as it was, so a
    // file without a good address and size takes no part in the layout facts.
    void file_value(const char *key, std::uint64_t payload, std::uint32_t length, bool &has,
                    std::uint64_t &out) {
        end_metadata();
        if (length != width || !value(payload, length, out)) {
            if (p != nullptr)
                p->fault_at(width == 4 ? "address or size record not of 4 bytes"
                                       : "address or size record not of 8 bytes",
                            payload);
            return;
        }
        has = true;
        if (p != nullptr)
            p->hex(key, out);
    }

    void end_metadata() {
        if (in_metadata && p != nullptr)
            p->close();
        in_metadata = false;
    }

    // Must run before another file's state is set up and on each way out of the walk, as this is
    // where a file's address and size reach `facts`. With no file open it changes nothing.
    void end_file() {
        end_metadata();
        if (in_file) {
            // The highest end wins, whatever order the files come in: 0x100000 with size 0x400000
            // gives 0x500000, and a later file ending at 0x480000 leaves it there.
            if (has_address && has_size && address + size > facts.files_end)
                facts.files_end = address + size;
            if (files == 1 && has_address && has_size) {
                facts.has_kernel = true;
                facts.kernel_address = address;
                facts.kernel_size = size;
            }
            if (p != nullptr)
                p->close();
        }
        in_file = false;
    }

    void elf_header(std::uint64_t payload, std::uint32_t length) {
        std::uint8_t h[ELF_HEADER_MAX] = {};
        std::size_t n = length < ELF_HEADER_MAX ? length : ELF_HEADER_MAX;
        // The length is tested first because the fields below are read at fixed offsets: the last
        // ELF32 one ends at byte 50, the last ELF64 one at 62. Nothing in `h` is looked at unless
        // the read succeeded.
        bool is_elf = length >= 52 && m.bytes(payload, h, n) && h[0] == 0x7F && h[1] == 'E' &&
                      h[2] == 'L' && h[3] == 'F' && (h[4] == 1 || (h[4] == 2 && length >= 64));
        if (!is_elf) {
            if (p != nullptr)
                p->fault_at("not an ELF header", payload);
            return;
        }
        bool wide = h[4] == 2;
        std::uint64_t entry = wide ? le64(h + 24) : le32(h + 24);
        // A later file's ELF header is shown but must not replace the kernel's entry, which
        // decode_handoff compares with the address actually entered.
        if (files == 1) {
            facts.has_entry = true;
            facts.elf_entry = entry;
        }
        if (p == nullptr)
            return;
        std::uint16_t type = le16(h + 16);
        std::uint16_t machine = le16(h + 18);
        p->text("class", wide ? "ELF64" : "ELF32");
        p->text("elf_type", type == 1 ? "REL" : type == 2 ? "EXEC" : type == 3 ? "DYN" : "other");
        p->text("machine", machine == 3 ? "i386" : machine == 62 ? "x86-64" : "other");
        p->hex("elf_entry", entry);
        // The entry and both offsets take eight bytes in ELF64 instead of four, which moves the
        // fields that follow the entry.
        p->hex("program_headers", wide ? le64(h + 32) : le32(h + 28));
        p->decimal("program_header_count", le16(h + (wide ? 56 : 44)));
        p->hex("section_headers", wide ? le64(h + 40) : le32(h + 32));
        p->decimal("section_header_count", le16(h + (wide ? 60 : 48)));
    }

    void smap(std::uint64_t payload, std::uint32_t length) {
        if (length % SMAP_ENTRY_SIZE != 0) {
            if (p != nullptr)
                p->fault_at("memory map not a whole number of 20-byte entries", payload);
            return;
        }
        if (p == nullptr)
            return;
        p->open_list("entries");
        // `length` is a multiple of 20, so `at` meets it exactly and cannot wrap. Entries are read
        // one by one, so those before an unreadable one are still shown.
        for (std::uint32_t at = 0; at < length; at += SMAP_ENTRY_SIZE) {
            std::uint8_t e[SMAP_ENTRY_SIZE];
            if (!m.bytes(payload + at, e, sizeof e)) {
                p->fault_at("memory-map entry not in memory", payload + at);
                break;
            }
            p->open("entry");
            p->hex("base", le64(e));
            p->hex("length", le64(e + 8));
            p->decimal("type", le32(e + 16));
            p->text("type_name", smap_type_name(le32(e + 16)));
            p->close();
        }
        p->close();
    }

    void smap_xattr(std::uint64_t payload, std::uint32_t length) {
        if (length % 4 != 0) {
            if (p != nullptr)
                p->fault_at("attribute words not a whole number of 4 bytes", payload);
            return;
        }
        if (p == nullptr)
            return;
        p->open_list("attributes");
        for (std::uint32_t at = 0; at < length; at += 4) {
            std::uint32_t word = 0;
            if (!m.u32(payload + at, word)) {
                p->fault_at("attribute word not in memory", payload + at);
                break;
            }
            p->hex(nullptr, word);
        }
        p->close();
    }

    // A one-word record: of the stream's width, or of 4 bytes for the boot flags.
    void word_record(std::uint32_t type, std::uint64_t payload, std::uint32_t length) {
        std::uint64_t v = 0;
        // Boot flags must be 4 bytes for either kernel; the other words may be 4 or 8 whatever the
        // stream's width.
        bool fits = type == MD_HOWTO ? length == 4 : (length == 4 || length == 8);
        if (!fits || !value(payload, length, v)) {
            if (p != nullptr)
                p->fault_at("metadata word of an unexpected size", payload);
            return;
        }
        // Only the first file's words become facts, and a repeated type overwrites the earlier
        // value. MD_DYNAMIC has no case here: it is shown but not kept.
        if (files == 1) {
            switch (type) {
            case MD_HOWTO:
                facts.has_howto = true;
                facts.howto = static_cast<std::uint32_t>(v);
                break;
            case MD_ENVIRONMENT:
                facts.has_environment = true;
                facts.environment = v;
                break;
            case MD_KERNEL_END:
                facts.has_kernel_end = true;
                facts.kernel_end = v;
                break;
            case MD_SYMTAB_START:
                facts.symtab_start = v;
                break;
            case MD_SYMTAB_END:
                facts.symtab_end = v;
                break;
            }
        }
        if (p == nullptr)
            return;
        p->hex("value", v);
        if (type == MD_HOWTO) {
            char letters[16];
            howto_letters(static_cast<std::uint32_t>(v), letters);
            p->text("letters", letters);
        }
    }

    void metadata(std::uint32_t type, std::uint64_t payload, std::uint32_t length) {
        // The list opens at the first metadata record and stays open for those that follow
        // directly; a record of another kind closes it through end_metadata.
        if (!in_metadata && p != nullptr)
            p->open_list("metadata");
        in_metadata = true;
        if (p != nullptr) {
            p->open("record");
            p->text("type", metadata_name(type));
            p->hex("code", type);
            p->decimal("size", length);
        }
        // Types without a case, such as MD_SECTION_HEADERS, are not faults: their name, code and
        // size are shown and the payload is not read.
        switch (type) {
        case MD_ELF_HEADER:
            elf_header(payload, length);
            break;
        case MD_SMAP:
            smap(payload, length);
            break;
        case MD_SMAP_XATTR:
            smap_xattr(payload, length);
            break;
        case MD_SYMTAB_START:
        case MD_SYMTAB_END:
        case MD_DYNAMIC:
        case MD_ENVIRONMENT:
        case MD_HOWTO:
        case MD_KERNEL_END:
            word_record(type, payload, length);
            break;
        }
        if (p != nullptr)
            p->close();
    }

    // One record; false ends the walk.
    bool record(std::uint64_t at, std::uint32_t kind, std::uint32_t length) {
        std::uint64_t payload = at + 8;
        if (kind == MI_NAME) {
            // Must come before `files++`: end_file takes the file being closed as the kernel when
            // `files` is 1, and counting first would lose the kernel's address and size.
            end_file();
            files++;
            in_file = true;
            has_address = has_size = false;
            if (p != nullptr)
                p->open("file");
            string("name", payload, length);
            return true;
        }
        if (!in_file) {
            if (p != nullptr)
                p->fault_at("record before the first name record", at);
            return false;
        }
        switch (kind) {
        case MI_TYPE:
            end_metadata();
            string("type", payload, length);
            break;
        case MI_ARGS:
            end_metadata();
            string("args", payload, length);
            break;
        case MI_ADDR:
            file_value("address", payload, length, has_address, address);
            break;
        case MI_SIZE:
            file_value("size", payload, length, has_size, size);
            break;
        default:
            // Metadata kinds carry the MI_METADATA bit and fit in 16 bits, and the remaining bits
            // are the type. A kind such as 0x10000 falls through to the fault below.
            if ((kind & MI_METADATA) != 0 && (kind & ~0xFFFFu) == 0) {
                metadata(kind & ~MI_METADATA, payload, length);
                break;
            }
            // Closing the list first puts the fault in the file object.
            end_metadata();
            if (p != nullptr)
                p->fault_at("unknown record kind", at);
            return false;
        }
        return true;
    }
};

} // namespace

void walk_stream(const memory &m, printer *p, std::uint64_t start, std::uint64_t limit,
                 unsigned width, stream_facts &facts) {
    facts = stream_facts{};
    if (p != nullptr)
        p->open_list("modules");
    stream_walk walk{m, p, width, facts};
    std::uint64_t at = start;
    // `width` is 4 or 8. Padding each record to it keeps the later ones aligned, so testing the
    // start is enough.
    if (start % width != 0) {
        if (p != nullptr)
            p->fault_at("stream not aligned", start);
    } else {
        // Every record moves on by at least 8 bytes and stays below the limit, so this ends.
        for (;;) {
            std::uint32_t kind = 0;
            std::uint32_t length = 0;
            // `at > limit` goes first so that the unsigned `limit - at` cannot wrap.
            if (at > limit || limit - at < 8 || !m.u32(at, kind) || !m.u32(at + 4, length)) {
                // Keeps the last file's facts and closes its object, so the fault lands in the
                // modules list.
                walk.end_file();
                if (p != nullptr)
                    p->fault_at("stream without an end record before the kernel end", at);
                break;
            }
            if (kind == MI_END) {
                walk.end_file();
                facts.terminated = true;
                facts.end = at + 8;
                if (length != 0 && p != nullptr)
                    p->fault_at("end record with a payload", at);
                break;
            }
            // Rounds the payload up to the width: 9 becomes 12 at width 4 and 16 at width 8. The
            // sum is made in 64 bits, since a length near 0xFFFFFFFF would wrap in 32.
            std::uint64_t padded =
                (static_cast<std::uint64_t>(length) + width - 1) & ~std::uint64_t{width - 1};
            // The header is known to fit, so the subtraction cannot wrap. Testing before `record`
            // keeps payload reads below the limit.
            if (padded > limit - at - 8) {
                walk.end_file();
                if (p != nullptr)
                    p->fault_at("record past the kernel end", at);
                break;
            }
            if (!walk.record(at, kind, length)) {
                walk.end_file();
                break;
            }
            at += 8 + padded;
        }
    }
    // Each way out of the loop has closed its file by now, so this closes the modules list.
    if (p != nullptr)
        p->close();
}

} // namespace handoff
