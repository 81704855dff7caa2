// A split file's part list, /boot/listed.split on the boot device, from the input: the loader
// opens /boot/listed, reads it part after part (a part it cannot find is asked for, and every
// question is answered with Enter), seeks forward and back, and reads again.
#include "lib/libstand/file.h"
#include "tests/fuzz/harness.h"

namespace {

void read_to_end(int fd) {
    static char buffer[4096];
    while (ldr::read(fd, buffer, sizeof buffer) > 0) {
    }
}

void read_file(void *) {
    int fd = ldr::open("/boot/listed", ldr::OPEN_READ);
    if (fd < 0)
        return;
    read_to_end(fd);
    (void)ldr::close(fd);
    fd = ldr::open("/boot/listed", ldr::OPEN_READ);
    if (fd < 0)
        return;
    if (ldr::lseek(fd, 5, ldr::SEEK_FROM_START) >= 0)
        read_to_end(fd);
    (void)ldr::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static fuzz::file_carrier carrier("fuzz-carrier");
    std::string_view disk =
        carrier.with("/boot/listed.split", {reinterpret_cast<const char *>(data), size});
    fuzz::run(fuzz::input_kind::medium, {{disk, disk.size()}}, read_file);
    return 0;
}
