// The disk of the kernel and module targets; see module_disk.h.
#include "tests/fuzz/module_disk.h"

#include <string>

#include "tests/fuzz/harness.h"

namespace fuzz {

std::string_view module_disk(const char *path, std::string_view input) {
    // Built on the first call and kept, so later inputs pay only for the one file they replace.
    static file_carrier carrier = [] {
        file_carrier filled("fuzz-carrier");
        // Each name serves twice: kernel/foo.ko is read from the fixture
        // elf-tree/boot/kernel/foo.ko and placed at /boot/kernel/foo.ko.
        for (const char *name :
             {"kernel/kernel", "kernel/foo.ko", "hinted/linker.hints", "hinted/foo-v1.ko",
              "hinted/foo-v2.ko", "hinted/foo-v3.ko", "hinted/qux.ko"})
            (void)filled.with(("/boot/" + std::string(name)).c_str(),
                              fixture(("elf-tree/boot/" + std::string(name)).c_str()));
        return filled;
    }();
    return carrier.with(path, input);
}

} // namespace fuzz
