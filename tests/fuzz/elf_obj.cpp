// An ELF relocatable object module, /boot/input.ko on the boot device, loaded behind the
// fixture kernel: its sections laid out and read, its metadata set read through its own
// relocations, its dependencies loaded, and a module placed behind it.
#include "tests/fuzz/harness.h"
#include "tests/fuzz/module_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view disk =
        fuzz::module_disk("/boot/input.ko", {reinterpret_cast<const char *>(data), size});
    fuzz::run(fuzz::input_kind::medium, {{disk, disk.size()}}, [](void *) {
        fuzz::commands(
            {"load /boot/kernel/kernel", "load /boot/input.ko", "load foo", "lsmod -v", "unload"});
    });
    return 0;
}
