// The boot monitor's exec service: the kernel would be entered here. The handoff decoder reads
// what the kernel would find, from simulated memory alone, and shows it; then the run ends.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/libhandoff/handoff.h"
#include "sim/config.h"
#include "sim/handoff_dump.h"
#include "sim/memory.h"
#include "sim/output.h"
#include "sim/sim.h"
#include "sim/video.h"

namespace sim {

namespace {

constexpr int I386_WORDS = 8;
constexpr int AMD64_WORDS = 2;

bool read_memory(void *, std::uint64_t address, void *buffer, std::size_t length) {
    std::uint8_t *host = phys(address, length);
    if (host == nullptr)
        return false;
    std::memcpy(buffer, host, length);
    return true;
}

// The ranges a decoder run read, for the dump.
struct memory_range {
    std::uint64_t address;
    std::uint64_t length;
};

bool read_and_record(void *context, std::uint64_t address, void *buffer, std::size_t length) {
    if (!read_memory(nullptr, address, buffer, length))
        return false;
    static_cast<std::vector<memory_range> *>(context)->push_back({address, length});
    return true;
}

void discard_text(void *, const char *, std::size_t) {}

// Writes the dump of what the decoder reads of this handoff to `path`.
void write_dump(const handoff::kernel_entry &k, const std::string &path) {
    std::vector<memory_range> ranges;
    handoff::memory_reader recorder{&ranges, read_and_record};
    handoff::text_writer nowhere{nullptr, discard_text};
    (void)handoff::decode_handoff(k, recorder, nowhere, handoff::output_form::text);
    std::sort(ranges.begin(), ranges.end(),
              [](const memory_range &a, const memory_range &b) { return a.address < b.address; });
    handoff_dump dump;
    dump.entry = k;
    std::vector<memory_range> merged;
    for (const memory_range &r : ranges) {
        if (!merged.empty() && r.address <= merged.back().address + merged.back().length)
            merged.back().length =
                std::max(merged.back().length, r.address + r.length - merged.back().address);
        else
            merged.push_back(r);
    }
    for (const memory_range &r : merged)
        dump.pieces.push_back(
            {r.address,
             std::string(reinterpret_cast<const char *>(phys(r.address, r.length)), r.length)});
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::string bytes = encode_handoff_dump(dump);
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::fprintf(stderr, "sim: cannot write the handoff dump to %s\n", path.c_str());
    if (f != nullptr)
        std::fclose(f);
}

void write_file(void *context, const char *text, std::size_t length) {
    std::fwrite(text, 1, length, static_cast<std::FILE *>(context));
}

// What the trampoline would switch with: control register 3 gets the level-4 table, the
// descriptor-table register the pointer, and the far jump ends at the entry words' address.
void enter_trampoline(handoff::kernel_entry &k) {
    using data = ldr::amd64_trampoline_data;
    k.amd64 = true;
    k.level4_table = TRAMPOLINE_DATA + offsetof(data, level4);
    std::uint32_t pointer = TRAMPOLINE_DATA + offsetof(data, gdt_pointer);
    k.gdt_limit = read16(pointer);
    k.gdt_base = read32(pointer + 2) | static_cast<std::uint64_t>(read32(pointer + 6)) << 32;
    k.entry = static_cast<std::uint64_t>(read32(TRAMPOLINE_DATA + offsetof(data, entry_high)))
                  << 32 |
              read32(TRAMPOLINE_DATA + offsetof(data, entry_low));
}

} // namespace

} // namespace sim

namespace ldr {

void monitor_exec(std::uint32_t entry, const std::uint32_t *words, int count) {
    sim::video_finish();
    sim::output_flush();
    handoff::kernel_entry k{};
    k.entry = entry;
    for (int i = 0; i < count && i < sim::I386_WORDS; i++)
        k.words[i] = words[i];
    // The trampoline takes two words; anything else is a 32-bit kernel, its missing words 0.
    if (entry == amd64_trampoline_entry() && count == sim::AMD64_WORDS)
        sim::enter_trampoline(k);
    handoff::memory_reader reader{nullptr, sim::read_memory};
    // The consoles may have left a line unfinished (the loader's spinner).
    std::printf("\n");
    handoff::text_writer text{stdout, sim::write_file};
    int faults = handoff::decode_handoff(k, reader, text, handoff::output_form::text);
    const std::string &json = sim::config().handoff_json;
    if (!json.empty()) {
        std::FILE *f = std::fopen(json.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "sim: cannot write the handoff to %s\n", json.c_str());
        } else {
            handoff::text_writer to_file{f, sim::write_file};
            (void)handoff::decode_handoff(k, reader, to_file, handoff::output_form::json);
            std::fclose(f);
        }
    }
    if (!sim::config().handoff_dump.empty())
        sim::write_dump(k, sim::config().handoff_dump);
    sim::end_run(faults == 0 ? 0 : sim::EXIT_MALFORMED_HANDOFF);
}

} // namespace ldr
