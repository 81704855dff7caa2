// BOOTP/DHCP answers: the input is the answer to the DISCOVER, and, with its message type made
// an ACK, the answer to the REQUEST; the loader opens the pxe device (one exchange) and lists
// the variables it published.
#include <algorithm>
#include <string>

#include "lib/libstand/file.h"
#include "sim/pxe_firmware.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr std::size_t TRANSACTION_ID = 4;
constexpr std::size_t FIRST_OPTION = 240;
constexpr char MESSAGE_TYPE = 53;
constexpr char DHCP_ACK = 5;

void open_device(void *) {
    int fd = ldr::open("pxe0:", ldr::OPEN_READ);
    if (fd >= 0)
        (void)ldr::close(fd);
    (void)fuzz::command("show");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string answer(reinterpret_cast<const char *>(data), size);
    std::string ack = answer;
    if (ack.size() > FIRST_OPTION + 2 && ack[FIRST_OPTION] == MESSAGE_TYPE)
        ack[FIRST_OPTION + 2] = DHCP_ACK;
    // The firmware's cached reply names the transaction the answers belong to.
    std::string cached = fuzz::fixture("dhcp_ack.bin");
    std::copy_n(answer.begin() + TRANSACTION_ID,
                std::min<std::size_t>(4, size > TRANSACTION_ID ? size - TRANSACTION_ID : 0),
                cached.begin() + TRANSACTION_ID);
    sim::pxe_script() = {cached, {answer, ack}, {}, {}};
    fuzz::run_network_boot(open_device);
    return 0;
}
