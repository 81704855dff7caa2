// Forth source text run by the loader's Forth system, with the loader's words and commands.
#include "lib/libforth/forth.h"
#include "sys/boot/common/interp_forth.h"
#include "sys/boot/ficl/loader.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view program(reinterpret_cast<const char *>(data), size);
    if (!fuzz::keeps_to_its_memory(program))
        return -1; // not run, and kept out of the corpus
    fuzz::text source(data, size);
    fuzz::run(
        fuzz::input_kind::program, {},
        [](void *text) {
            ldr::forth_start();
            (void)ldr::forth::exec(ldr::forth_vm(), static_cast<char *>(text));
        },
        source.get());
    return 0;
}
