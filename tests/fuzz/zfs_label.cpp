// ZFS labels: the first 256 KiB of a disk (the nvlist area of the first label and its uberblock
// ring) from the input, the rest zero. The nvlist area and every uberblock slot get their
// embedded checksums made for the input's bytes, so the loader parses what the input says;
// then it lists the pools as lsdev -v shows them and walks the first pool's files.
#include <cstring>
#include <string>

#include "lib/libstand/byteorder.h"
#include "sys/boot/zfs/sha256.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/medium_walk.h"

namespace {

constexpr std::uint64_t DISK_BYTES = 16 << 20;
constexpr std::size_t LABEL_BYTES = 256 * 1024;
constexpr std::size_t NVLIST_OFFSET = 16 * 1024;
constexpr std::size_t NVLIST_SIZE = 112 * 1024;
constexpr std::size_t RING_OFFSET = 128 * 1024;
constexpr std::size_t SLOT_SIZE = 1024;
constexpr std::size_t TRAILER_SIZE = 40;
constexpr std::uint64_t EMBEDDED_MAGIC = 0x0210da7ab10c7a11;

// The trailer at the end of `size` bytes at `offset`, as ZFS writes it: the checksum of the
// bytes with the offset in the checksum's place.
void seal(std::uint8_t *area, std::size_t size, std::uint64_t offset) {
    std::uint8_t *trailer = area + size - TRAILER_SIZE;
    ldr::le64enc(trailer, EMBEDDED_MAGIC);
    std::memset(trailer + 8, 0, 32);
    ldr::le64enc(trailer + 8, offset);
    ldr::zio_cksum sum;
    ldr::sha256_checksum(area, size, &sum);
    for (int i = 0; i < 4; i++)
        ldr::le64enc(trailer + 8 + 8 * i, sum.word[i]);
}

void list_and_walk(void *) {
    (void)fuzz::command("lsdev -v");
    fuzz::list_and_read(const_cast<char *>("zfs0:"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string label(LABEL_BYTES, '\0');
    std::memcpy(label.data(), data, size < LABEL_BYTES ? size : LABEL_BYTES);
    auto *bytes = reinterpret_cast<std::uint8_t *>(label.data());
    seal(bytes + NVLIST_OFFSET, NVLIST_SIZE, NVLIST_OFFSET);
    for (std::size_t slot = RING_OFFSET; slot < LABEL_BYTES; slot += SLOT_SIZE)
        seal(bytes + slot, SLOT_SIZE, slot);
    fuzz::run(fuzz::input_kind::medium, {{label, DISK_BYTES}}, list_and_walk);
    return 0;
}
