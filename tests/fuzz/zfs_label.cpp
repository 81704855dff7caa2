// ZFS labels: the first 256 KiB of a disk (the nvlist area of the first label and its uberblock
// ring) from the input, sealed (zfs_seal.h), the rest zero. The loader lists the pools and walks
// the first pool's files.
#include <string>

#include "tests/fuzz/harness.h"
#include "tests/fuzz/medium_walk.h"
#include "tests/fuzz/zfs_seal.h"

namespace {

constexpr std::uint64_t DISK_BYTES = 16 << 20;

// The pools as lsdev -v shows them, then the files of the first.
void list_and_walk(void *) {
    (void)fuzz::command("lsdev -v");
    fuzz::list_and_read(const_cast<char *>("zfs0:"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string label(fuzz::ZFS_LABEL_BYTES, '\0');
    std::memcpy(label.data(), data, size < label.size() ? size : label.size());
    fuzz::zfs_seal_label(reinterpret_cast<std::uint8_t *>(label.data()));
    fuzz::run(fuzz::input_kind::medium, {{label, DISK_BYTES}}, list_and_walk);
    return 0;
}
