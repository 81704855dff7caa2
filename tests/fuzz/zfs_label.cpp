// ZFS labels: the first 256 KiB of a disk (the nvlist area of the first label and its uberblock
// ring) from the input, sealed (zfs_seal.h), the rest zero. The loader lists the pools and walks
// the first pool's files.
#include <string>

#include "tests/fuzz/zfs_seal.h"

namespace {

constexpr std::uint64_t DISK_BYTES = 16 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string label(fuzz::ZFS_LABEL_BYTES, '\0');
    std::memcpy(label.data(), data, size < label.size() ? size : label.size());
    fuzz::zfs_seal_label(reinterpret_cast<std::uint8_t *>(label.data()));
    fuzz::run(fuzz::input_kind::medium, {{label, DISK_BYTES}}, fuzz::zfs_list_and_walk);
    return 0;
}
