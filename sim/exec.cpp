// The boot monitor's exec service: the kernel would be entered here. The handoff decoder reads
// what the kernel would find, from simulated memory alone, and shows it; then the run ends.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lib/libhandoff/handoff.h"
#include "sim/config.h"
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
    sim::end_run(faults == 0 ? 0 : sim::EXIT_MALFORMED_HANDOFF);
}

} // namespace ldr
