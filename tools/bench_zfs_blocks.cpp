// The ZFS block reader's microbenchmarks: RAID-Z reads of 128 KiB blocks with every disk there
// and with one data disk missing (rebuilt from parity), and SHA-256 over a file, timed here and
// printed for tools/bench-zfs-blocks.sh.
// Usage: bench_zfs_blocks FILE (the file to hash: 32 MB in the script)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "sys/boot/zfs/sha256.h"
#include "sys/boot/zfs/zfs_alloc.h"
#include "tests/unit/zfs_test_pool.h"

namespace {

constexpr std::size_t BLOCK = 128 * 1024;
constexpr int BLOCKS = 64;
constexpr int ROUNDS = 8;

alignas(16) std::uint8_t arena[4 << 20];

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MB/s of reading every block of a RAID-Z1 group of five disks `ROUNDS` times, with the disk
// of id `missing` offline (-1: none).
double raidz_throughput(test::zfs_test_pool &t, ldr::zfs_vdev *raidz,
                        const std::vector<test::blkptr> &bps, int missing) {
    for (ldr::zfs_vdev *c = raidz->children; c != nullptr; c = c->sibling) {
        c->state = c->id == missing ? ldr::VDEV_STATE_OFFLINE : ldr::VDEV_STATE_HEALTHY;
    }
    std::vector<std::uint8_t> out(BLOCK);
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; round++) {
        for (const auto &bp : bps) {
            if (ldr::block_read(&t.pool, bp.data(), out.data(), out.size()) != 0) {
                std::fprintf(stderr, "bench_zfs_blocks: a block did not read\n");
                std::exit(1);
            }
        }
    }
    return ROUNDS * BLOCKS * (BLOCK / 1e6) / seconds_since(start);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    ldr::set_heap(arena, arena + sizeof arena);
    if (!ldr::zfs_alloc_init()) {
        return 1;
    }
    test::zfs_test_pool t;
    ldr::zfs_vdev *raidz = t.raidz(0, 5, 1, 9, BLOCKS * BLOCK / 4 + (1 << 20));
    std::vector<test::blkptr> bps;
    for (int i = 0; i < BLOCKS; i++) {
        std::uint64_t offset = std::uint64_t{BLOCK} * 5 / 4 * i;
        std::vector<std::uint8_t> block = test::pattern(BLOCK, static_cast<std::uint32_t>(i));
        test::zfs_test_pool::write_raidz(raidz, offset, block);
        bps.push_back(test::make_bp({{0, offset}}, BLOCK, BLOCK, 2, 7));
        test::set_checksum(bps.back(), block.data());
    }
    double whole = raidz_throughput(t, raidz, bps, -1);
    // A disk that holds data columns of every block (parity moves around the disks).
    double degraded = raidz_throughput(t, raidz, bps, 2);
    std::printf("raidz1 of 5 disks, 128 KiB blocks, fletcher4: all disks %.0f MB/s, one disk "
                "missing %.0f MB/s (ratio %.2f)\n",
                whole, degraded, whole / degraded);

    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    auto start = std::chrono::steady_clock::now();
    std::uint8_t digest[ldr::SHA256_DIGEST_SIZE];
    ldr::sha256(bytes.data(), bytes.size(), digest);
    double took = seconds_since(start);
    for (std::uint8_t b : digest) {
        std::printf("%02x", b);
    }
    std::printf(" %.3f\n", took);
    return 0;
}
