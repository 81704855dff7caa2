// An ELF executable or shared object, /boot/input.ko on the boot device: loaded first as what
// it says it is with no kernel there (a kernel is placed, its symbols and metadata read, and a
// module loaded behind it), then again behind the fixture kernel, as a module and as a raw file.
#include "tests/fuzz/harness.h"
#include "tests/fuzz/module_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view disk =
        fuzz::module_disk("/boot/input.ko", {reinterpret_cast<const char *>(data), size});
    fuzz::run(fuzz::input_kind::medium, {{disk, disk.size()}}, [](void *) {
        fuzz::commands({"load /boot/input.ko", "lsmod -v", "load foo", "unload",
                        "load /boot/kernel/kernel", "load /boot/input.ko",
                        "load -t raw /boot/input.ko", "lsmod -v", "unload"});
    });
    return 0;
}
