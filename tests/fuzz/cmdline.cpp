// Lines typed at the prompt: each split by the command-line parser, then run as the prompt runs
// it, through the Forth bridge. A line is what the line editor hands over: at most 255
// characters, up to the line end or a NUL.
#include <cstring>

#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/interp_forth.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr std::size_t LINE_SIZE = 256;

void type_lines(void *input) {
    ldr::forth_start();
    for (const char *rest = static_cast<const char *>(input); *rest != '\0';) {
        std::size_t length = std::strcspn(rest, "\n");
        char line[LINE_SIZE];
        std::size_t kept = length < LINE_SIZE - 1 ? length : LINE_SIZE - 1;
        std::memcpy(line, rest, kept);
        line[kept] = '\0';
        rest += length + (rest[length] == '\n');
        int argc;
        char **argv;
        if (ldr::parse(&argc, &argv, line) == 0)
            ldr::free(argv);
        ldr::forth_source_id() = 0;
        (void)ldr::forth_run_line(line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view program(reinterpret_cast<const char *>(data), size);
    if (!fuzz::keeps_to_its_memory(program))
        return -1; // not run, and kept out of the corpus
    fuzz::text input(data, size);
    fuzz::run(fuzz::input_kind::program, {}, type_lines, input.get());
    return 0;
}
