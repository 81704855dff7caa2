// A whole ZFS pool on one disk: the input is a compact image as tools/zfs-build.py --compact
// writes it, its first 256 KiB the first label (sealed, zfs_seal.h) and the rest the data area,
// placed 4 MiB into the disk. Seeded with pools whose blocks have checksums off, so that every
// byte of the meta object set, datasets, dnodes, ZAPs and files reaches the loader as the input
// has it; the loader lists the pool and walks its files.
#include <string>

#include "tests/fuzz/harness.h"
#include "tests/fuzz/medium_walk.h"
#include "tests/fuzz/zfs_seal.h"

namespace {

constexpr std::uint64_t DISK_BYTES = 16 << 20;
constexpr std::size_t DATA_START = 4 << 20;
constexpr std::size_t DATA_MAX = 8 << 20;

// The pools as lsdev -v shows them, then the files of the first.
void list_and_walk(void *) {
    (void)fuzz::command("lsdev -v");
    fuzz::list_and_read(const_cast<char *>("zfs0:"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // One disk for every input, zeroed once: only the bytes the last input set are cleared.
    static std::string disk(DATA_START + DATA_MAX, '\0');
    static std::size_t last_rest;
    std::size_t label = size < fuzz::ZFS_LABEL_BYTES ? size : fuzz::ZFS_LABEL_BYTES;
    std::size_t rest = size - label < DATA_MAX ? size - label : DATA_MAX;
    std::memset(disk.data(), 0, fuzz::ZFS_LABEL_BYTES);
    std::memcpy(disk.data(), data, label);
    std::memcpy(disk.data() + DATA_START, data + label, rest);
    if (last_rest > rest)
        std::memset(disk.data() + DATA_START + rest, 0, last_rest - rest);
    last_rest = rest;
    fuzz::zfs_seal_label(reinterpret_cast<std::uint8_t *>(disk.data()));
    fuzz::run(fuzz::input_kind::medium, {{{disk.data(), DATA_START + rest}, DISK_BYTES}},
              list_and_walk);
    return 0;
}
