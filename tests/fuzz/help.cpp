// The help file, /boot/loader.help on the load device: its index, a topic's list of subtopics,
// a subtopic, and a topic it lacks.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static fuzz::file_carrier carrier("fuzz-carrier");
    std::string_view disk =
        carrier.with("/boot/loader.help", {reinterpret_cast<const char *>(data), size});
    fuzz::run(fuzz::input_kind::medium, {{disk, disk.size()}}, [](void *) {
        fuzz::commands({"help", "help set", "help set bootfile", "help nosuchtopic"});
    });
    return 0;
}
