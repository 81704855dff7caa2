#include "tests/kernel/show_handoff.h"
#include "tests/kernel/ports.h"

namespace test_kernel {

namespace {

constexpr std::uint8_t WELL_FORMED = 0x10;
constexpr std::uint8_t MALFORMED = 0x11;

void write_serial(void *, const char *text, std::size_t length) {
    serial_write(text, length);
}

} // namespace

void show_handoff(const handoff::kernel_entry &entry,
                  bool (*read)(void *, std::uint64_t, void *, std::size_t)) {
    handoff::memory_reader memory{nullptr, read};
    handoff::text_writer out{nullptr, write_serial};
    int faults = handoff::decode_handoff(entry, memory, out, handoff::output_form::text);
    debug_exit(faults == 0 ? WELL_FORMED : MALFORMED);
}

} // namespace test_kernel
