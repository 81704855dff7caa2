// The NFS reader on a server that answers with the input: replies cut apart at
// "--next-reply--", each the answer to the loader's last call (the scripted network gives it
// the call's transaction id and port) after the DHCP exchange of the fixtures. The loader opens
// and reads a file through a link, seeks in it, and lists a directory.
#include <string>
#include <string_view>
#include <vector>

#include "lib/libstand/file.h"
#include "sim/pxe_firmware.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr std::string_view SEPARATOR = "--next-reply--";

void walk(void *) {
    int fd = ldr::open("pxe0:/boot/link", ldr::OPEN_READ);
    if (fd >= 0) {
        static char buffer[4096];
        while (ldr::read(fd, buffer, sizeof buffer) > 0) {
        }
        ldr::file_stat st = {};
        (void)ldr::fstat(fd, &st);
        if (ldr::lseek(fd, 100, ldr::SEEK_FROM_END) >= 0)
            (void)ldr::read(fd, buffer, sizeof buffer);
        (void)ldr::close(fd);
    }
    (void)fuzz::command("ls pxe0:/boot/many");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> datagrams = {fuzz::fixture("dhcp_offer.bin"),
                                          fuzz::fixture("dhcp_ack.bin")};
    for (std::size_t at = 0;;) {
        std::size_t end = input.find(SEPARATOR, at);
        datagrams.emplace_back(input.substr(at, end - at));
        if (end == std::string_view::npos)
            break;
        at = end + SEPARATOR.size();
    }
    sim::pxe_script() = {fuzz::fixture("dhcp_ack.bin"), std::move(datagrams), {}, {}, 2};
    fuzz::run_network_boot(walk);
    return 0;
}
