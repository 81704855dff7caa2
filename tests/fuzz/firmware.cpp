// Firmware tables: the BIOS area from 0xE0000 (zeros after the input), read by start-up's
// probes (the ACPI root pointer, the SMBIOS entry point and its structures) and by pnpscan's
// search for the PnP BIOS; the variables they set are shown.
#include "tests/fuzz/harness.h"

namespace {

void scan_and_show(void *) {
    (void)fuzz::command("pnpscan -v");
    (void)fuzz::command("show");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // An empty area would be no area: the simulated PC's own tables.
    if (size == 0)
        return 0;
    fuzz::run(fuzz::input_kind::medium, {}, scan_and_show, nullptr,
              {reinterpret_cast<const char *>(data), size});
    return 0;
}
