// A script file on the boot disk, run as start-up runs /boot/boot.4th (Forth source read from a
// file) and as include runs a script (read into lines first).
#include "sys/boot/common/interp_forth.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view program(reinterpret_cast<const char *>(data), size);
    if (!fuzz::keeps_to_its_memory(program))
        return -1; // not run, and kept out of the corpus
    static fuzz::file_carrier carrier("fuzz-carrier");
    // /boot/boot.4th is a second name of the script.
    std::string_view disk = carrier.with("/boot/script.rc", program);
    fuzz::run(fuzz::input_kind::program, {{disk, disk.size()}}, [](void *) {
        ldr::forth_start();
        ldr::forth_source_id() = 0;
        (void)ldr::forth_run_line("include /boot/script.rc");
    });
    return 0;
}
