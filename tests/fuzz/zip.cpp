// A gzip-compressed file, /boot/gzipped.gz on the boot device, whose header and deflate stream
// come from the input: the loader opens it under its plain name, reads it (up to a bound: a
// small stream may stand for a great deal), seeks back into it and reads again.
#include "lib/libstand/file.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr std::size_t BYTES_MAX = 4 << 20;

void read_some(int fd) {
    static char buffer[64 * 1024];
    for (std::size_t total = 0; total < BYTES_MAX;) {
        ssize_t got = ldr::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        total += static_cast<std::size_t>(got);
    }
}

void read_file(void *) {
    int fd = ldr::open("/boot/gzipped", ldr::OPEN_READ);
    if (fd < 0)
        return;
    read_some(fd);
    if (ldr::lseek(fd, 100, ldr::SEEK_FROM_START) >= 0)
        read_some(fd);
    (void)ldr::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static fuzz::file_carrier carrier("fuzz-carrier");
    std::string_view disk =
        carrier.with("/boot/gzipped.gz", {reinterpret_cast<const char *>(data), size});
    fuzz::run(fuzz::input_kind::medium, {{disk, disk.size()}}, read_file);
    return 0;
}
