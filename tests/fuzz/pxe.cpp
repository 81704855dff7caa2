// The PXE firmware's structures and its cached DHCP reply: the input is the PXENV+ structure
// and the !PXE one (64 bytes after it), then the cached reply. The loader checks the
// structures at start-up, lists the device, and opens it (one DHCP exchange with dnsmasq's
// answers for the transaction the reply names).
#include <algorithm>
#include <string>

#include "lib/libstand/file.h"
#include "sim/pxe_firmware.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr std::size_t STRUCTURES_SIZE = 64 + 88;
constexpr std::size_t TRANSACTION_ID = 4;

void list_and_open(void *) {
    (void)fuzz::command("lsdev -v");
    int fd = ldr::open("pxe0:", ldr::OPEN_READ);
    if (fd >= 0)
        (void)ldr::close(fd);
}

std::string for_transaction(std::string answer, const std::string &reply) {
    if (reply.size() >= TRANSACTION_ID + 4)
        std::copy_n(reply.begin() + TRANSACTION_ID, 4, answer.begin() + TRANSACTION_ID);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string structures = input.substr(0, std::min(size, STRUCTURES_SIZE));
    std::string reply = input.substr(structures.size());
    sim::pxe_script() = {reply,
                         {for_transaction(fuzz::fixture("dhcp_offer.bin"), reply),
                          for_transaction(fuzz::fixture("dhcp_ack.bin"), reply)},
                         {},
                         structures};
    fuzz::run_network_boot(list_and_open);
    return 0;
}
