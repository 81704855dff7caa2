// The handoff decoder on real handoffs (the dumps the hosted loader made of the boot fixture's
// kernels) and on copies damaged one way each: a damaged handoff is reported with the fault
// where it was found, and the walk ends.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "lib/libhandoff/handoff.h"
#include "sim/handoff_dump.h"

namespace {

// Runs the handoff decoder on recorded dumps: intact, with one thing damaged, and cut short. A
// dump is read whole from a fixture file, changed in memory if the case asks for it, and handed to
// decode, which gives the decoder a reader over the dump and a sink that gathers its output. The
// tests then look at the fault count and search the text. Damage goes into a copy loaded for that
// case, so cases do not affect one another.
sim::handoff_dump load_dump(const char *name) {
    std::ifstream f(std::string(LDR_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    return sim::decode_handoff_dump(bytes.str());
}

// The context is the string that gathers the output; text comes with a length, so no terminator is
// relied on.
void append(void *context, const char *text, std::size_t length) {
    static_cast<std::string *>(context)->append(text, length);
}

struct decoded {
    int faults;
    std::string text;
};

decoded decode(const sim::handoff_dump &dump, handoff::output_form form) {
    decoded d;
    // The reader carries its context as a mutable pointer, so the const of the dump has to be cast
    // away here.
    handoff::memory_reader reader{const_cast<sim::handoff_dump *>(&dump), sim::read_handoff_dump};
    handoff::text_writer out{&d.text, append};
    d.faults = handoff::decode_handoff(dump.entry, reader, out, form);
    return d;
}

// Writes a little-endian word into whichever piece holds `address`.
void poke32(sim::handoff_dump &dump, std::uint64_t address, std::uint32_t value) {
    // All four bytes must lie in one piece; a word that runs from one piece into the next counts
    // as not held.
    for (sim::memory_piece &p : dump.pieces)
        if (address >= p.address && address + 4 <= p.address + p.bytes.size()) {
            // The low byte goes first whatever the host's byte order: 0x00009800 is stored as 00
            // 98 00 00.
            for (int i = 0; i < 4; i++)
                p.bytes[address - p.address + i] = static_cast<char>(value >> (8 * i));
            return;
        }
    // FAIL returns from this helper alone: the test is marked as failed, but its caller goes on
    // with the dump unchanged.
    FAIL() << "no piece holds 0x" << std::hex << address;
}

TEST(HandoffDecoder, RealHandoffsAreWellFormed) {
    for (const char *name : {"handoff-i386.dump", "handoff-amd64.dump"}) {
        sim::handoff_dump dump = load_dump(name);
        decoded text = decode(dump, handoff::output_form::text);
        EXPECT_EQ(text.faults, 0) << name << "\n" << text.text;
        EXPECT_NE(text.text.find("handoff: well formed\n"), std::string::npos) << name;
        decoded json = decode(dump, handoff::output_form::json);
        EXPECT_EQ(json.faults, 0) << name;
        EXPECT_EQ(json.text.front(), '{') << name;
        EXPECT_NE(json.text.find("\"faults\":0}"), std::string::npos) << name;
    }
}

// One case: apply changes a freshly loaded dump in place, and fault must then appear in the
// decoder's output.
struct damage {
    const char *dump;
    const char *what; // why the case matters
    std::function<void(sim::handoff_dump &)> apply;
    const char *fault; // the fault text the decoder shows
};

// The i386 stream starts at word 6, the amd64 one at word 0; its first record is the kernel's
// name (28 bytes), then its type.
const damage damages[] = {
    {"handoff-i386.dump", "a kernel end before the end record: the stream is not terminated",
     [](sim::handoff_dump &d) { d.entry.words[7] = d.entry.words[6] + 0x100; },
     "stream without an end record before the kernel end"},
    {"handoff-i386.dump", "a first record that is no name",
     [](sim::handoff_dump &d) { poke32(d, d.entry.words[6], 2); },
     "record before the first name record"},
    {"handoff-i386.dump", "a record longer than the memory up to the kernel end",
     [](sim::handoff_dump &d) { poke32(d, d.entry.words[6] + 4, 0xFFFFFFF0); },
     "record past the kernel end"},
    {"handoff-i386.dump", "a record kind the kernel does not know",
     [](sim::handoff_dump &d) { poke32(d, d.entry.words[6] + 28, 0x7777); }, "unknown record kind"},
    {"handoff-i386.dump", "a name without its NUL",
     [](sim::handoff_dump &d) { poke32(d, d.entry.words[6] + 4, 3); },
     "string record without its NUL as last byte"},
    {"handoff-i386.dump", "bootinfo at an odd address",
     [](sim::handoff_dump &d) { d.entry.words[5] += 1; }, "bootinfo not aligned"},
    {"handoff-i386.dump", "bootinfo outside memory",
     [](sim::handoff_dump &d) { d.entry.words[5] = 0xFFFFFF00; }, "bootinfo not in memory"},
    {"handoff-i386.dump", "a stream that is not where bootinfo says",
     [](sim::handoff_dump &d) { d.entry.words[6] += 0x1000; },
     "bootinfo's modulep is not the stream"},
    {"handoff-i386.dump", "entered elsewhere than the ELF entry",
     [](sim::handoff_dump &d) { d.entry.entry += 4; },
     "entered elsewhere than the kernel's ELF entry"},
    // The kernel's address record follows its name, type and arguments (-sv): 28 + 20 + 12
    // bytes into the stream.
    {"handoff-i386.dump", "an 8-byte address record in a 32-bit stream",
     [](sim::handoff_dump &d) { poke32(d, d.entry.words[6] + 60 + 4, 8); },
     "address or size record not of 4 bytes"},
    {"handoff-amd64.dump", "a level-2 entry that maps the wrong page",
     [](sim::handoff_dump &d) {
         // Follows the page tables from the level-4 table through the first entry of each level.
         // The low 12 bits of an entry are flags, so they are masked off to get the address of the
         // next table.
         std::uint64_t level3 = 0;
         ASSERT_TRUE(sim::read_handoff_dump(&d, d.entry.level4_table, &level3, 8));
         std::uint64_t level2 = 0;
         ASSERT_TRUE(sim::read_handoff_dump(&d, (level3 & ~0xFFFull), &level2, 8));
         // Entry 511 is the last of the table, at byte 4088, and should map the 2 MB page at 1022
         // MB. The new low word has no address bits, so the entry no longer points there; checking
         // just the first entries would miss it.
         poke32(d, (level2 & ~0xFFFull) + 8 * 511, 0x87);
     },
     "level-2 table does not map the first 1 GB with 2 MB pages"},
    {"handoff-amd64.dump", "a descriptor table without the 64-bit code segment",
     [](sim::handoff_dump &d) { poke32(d, d.entry.gdt_base + 12, 0x00009800); },
     "descriptor table not null, 64-bit code at 0x08, data at 0x10"},
};

TEST(HandoffDecoder, DamageIsReportedWhereItIsFound) {
    for (const damage &c : damages) {
        // Loaded again for each case, so that damage does not add up.
        sim::handoff_dump dump = load_dump(c.dump);
        c.apply(dump);
        for (handoff::output_form form : {handoff::output_form::text, handoff::output_form::json}) {
            decoded d = decode(dump, form);
            EXPECT_GT(d.faults, 0) << c.what;
            // The same words are searched for in both forms, so a fault text must read the same
            // inside a JSON string.
            EXPECT_NE(d.text.find(c.fault), std::string::npos) << c.what << "\n" << d.text;
        }
        // This closing line belongs to the text form, so JSON is not searched for it.
        EXPECT_NE(decode(dump, handoff::output_form::text).text.find("handoff: MALFORMED\n"),
                  std::string::npos)
            << c.what;
    }
}

// Cuts fall at 0, 97, 194 and so on, always short of the full length. As 97 is odd, they land at
// different offsets within a word, and the first leaves an empty dump. Each must give a fault, and
// the loop finishes only if each decode returns.
TEST(HandoffDecoder, EveryCutOfADumpEnds) {
    sim::handoff_dump whole = load_dump("handoff-i386.dump");
    std::string bytes = sim::encode_handoff_dump(whole);
    for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
        sim::handoff_dump dump = sim::decode_handoff_dump(std::string_view(bytes).substr(0, cut));
        EXPECT_GT(decode(dump, handoff::output_form::text).faults, 0) << cut;
    }
}

} // namespace
