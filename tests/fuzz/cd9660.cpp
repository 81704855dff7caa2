// An ISO 9660 volume: volume descriptors, directory records and Rock Ridge entries whose every
// structure comes from the input (the start of the disk, disk0:; the rest zero), walked as every
// file-system target is (medium_walk.h).
#include "tests/fuzz/harness.h"
#include "tests/fuzz/medium_walk.h"

namespace {

constexpr std::uint64_t DISK_BYTES = 16 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run(fuzz::input_kind::medium,
              {{{reinterpret_cast<const char *>(data), size}, DISK_BYTES}}, fuzz::list_and_read);
    return 0;
}
