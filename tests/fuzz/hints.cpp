// The linker.hints of a module directory, /boot/hinted/linker.hints on the boot device: modules
// loaded by name behind the fixture kernel, each through the version record the hints choose
// (qux needing foo in a range of versions), and a name the hints may not know.
#include "tests/fuzz/harness.h"
#include "tests/fuzz/module_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view disk = fuzz::module_disk("/boot/hinted/linker.hints",
                                              {reinterpret_cast<const char *>(data), size});
    fuzz::run(fuzz::input_kind::medium, {{disk, disk.size()}}, [](void *) {
        fuzz::commands({"load /boot/kernel/kernel", "set module_path=/boot/hinted", "load qux",
                        "load foo", "load plain", "lsmod", "unload"});
    });
    return 0;
}
