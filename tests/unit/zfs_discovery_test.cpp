// ZFS pool discovery on labels made here: the nvlist lookups and their bounds, which labels
// count, vdev trees and their states, the uberblock chosen among a device's ring, and the unit
// of a pool's GUID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/nvlist.h"
#include "sys/boot/zfs/pool_probe.h"
#include "sys/boot/zfs/spa.h"
#include "sys/boot/zfs/vdev_config.h"
#include "sys/boot/zfs/zfs_alloc.h"
#include "tests/fuzz/zfs_seal.h"
#include "tests/unit/console_capture.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Storage for the loader's heap. SetUp hands the whole of it over again for each test, so a
// pointer from one test must not be used in the next.
alignas(16) std::uint8_t arena[4 << 20];

// An XDR nvlist written pair by pair, as labels hold it.
struct xdr {
    // The list is kept open: pairs are appended behind this header, and the end marker is added
    // only to the copy that done() returns.
    bytes out = {0, 0, 0, 0, 0, 0, 0, 1}; // version, flags

    void word(bytes &b, std::uint32_t w) {
        // XDR is big-endian, so the highest byte goes first.
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(w >> shift));
    }
    void text(bytes &b, const std::string &t) {
        word(b, static_cast<std::uint32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        // Strings are padded to a multiple of four: five characters get three zero bytes. The
        // outer remainder keeps a length that is already a multiple of four from getting four
        // more.
        b.resize(b.size() + (4 - t.size() % 4) % 4, 0);
    }
    // Writes any pair, including a malformed one: a nonzero size_override replaces the true size
    // so that tests can lie about it. Zero means no override, so a size of zero cannot be forged
    // this way.
    xdr &pair(const std::string &name, std::uint32_t type, std::uint32_t count, const bytes &value,
              std::uint32_t size_override = 0) {
        bytes p;
        text(p, name);
        word(p, type);
        word(p, count);
        p.insert(p.end(), value.begin(), value.end());
        // The size counts the two size words themselves, hence the 8. A u64 named "guid" has 8
        // bytes of name, 4 of type, 4 of count and 8 of value, so its size is 24 + 8 = 32.
        std::uint32_t size =
            size_override != 0 ? size_override : static_cast<std::uint32_t>(p.size() + 8);
        word(out, size);
        word(out, size);
        out.insert(out.end(), p.begin(), p.end());
        return *this;
    }
    xdr &u64(const std::string &name, std::uint64_t v) {
        bytes b;
        // The high half goes first, which makes the two words one big-endian 64-bit value.
        word(b, static_cast<std::uint32_t>(v >> 32));
        word(b, static_cast<std::uint32_t>(v));
        return pair(name, 8, 1, b);
    }
    xdr &str(const std::string &name, const std::string &v) {
        bytes b;
        text(b, v);
        return pair(name, 9, 1, b);
    }
    // A nested list carries its own header and end marker. It is taken by value, so the caller can
    // go on adding pairs to its own copy.
    xdr &list(const std::string &name, xdr inner) { return pair(name, 19, 1, inner.done()); }
    // The lists are laid end to end with no length of their own in front, so a reader has to walk
    // one list to find where the next begins.
    xdr &array(const std::string &name, std::vector<xdr> lists) {
        bytes b;
        for (xdr &l : lists) {
            bytes one = l.done();
            b.insert(b.end(), one.begin(), one.end());
        }
        return pair(name, 20, static_cast<std::uint32_t>(lists.size()), b);
    }
    bytes done() {
        // Works on a copy, so more pairs can still be added after a call: the tests append
        // "is_log" to a label that is already complete.
        bytes b = out;
        word(b, 0);
        word(b, 0);
        return b;
    }
};

ldr::nvlist view(const bytes &b) {
    // The result only points into the vector, which must outlive it and must not be resized while
    // it is in use.
    return {b.data(), b.data() + b.size()};
}

// Disks held here, by handle: each the first 256 KiB of a device (label and uberblock ring).
std::vector<bytes> disks;

int disk_read(ldr::zfs_vdev *, int handle, std::uint64_t offset, void *buffer, std::size_t size) {
    const bytes &d = disks.at(static_cast<std::size_t>(handle));
    // The offset is compared first so that the subtraction cannot wrap. Anything past the bytes
    // held fails as a read beyond the end of a device would.
    if (offset > d.size() || size > d.size() - offset)
        return ldr::ERR_IO;
    std::memcpy(buffer, d.data() + offset, size);
    return 0;
}

// The regions touch: 16 KiB + 112 KiB = 128 KiB, where the ring begins.
constexpr std::size_t NVLIST_OFFSET = 16 * 1024;
constexpr std::size_t NVLIST_SIZE = 112 * 1024;
constexpr std::size_t RING_OFFSET = 128 * 1024;

struct uberblock {
    std::uint64_t txg;
    std::uint64_t timestamp;
};

// A device: its label's nvlist and the uberblocks in the first slots of its ring.
int add_disk(xdr label, std::vector<uberblock> ring = {}) {
    bytes d(256 * 1024, 0);
    bytes nv = label.done();
    // The first byte names the encoding and the list starts four bytes in, after the rest of that
    // small header.
    d[NVLIST_OFFSET] = 1; // XDR
    std::memcpy(&d[NVLIST_OFFSET + 4], nv.data(), nv.size());
    // The seal covers the whole 112 KiB region, not just the bytes of the list, and is given the
    // region's offset on the device. It comes after the list is in place.
    fuzz::zfs_seal(&d[NVLIST_OFFSET], NVLIST_SIZE, NVLIST_OFFSET);
    for (std::size_t i = 0; i < ring.size(); i++) {
        // Slots are 1 KiB apart, so slot 2 lies at 130 KiB. Slots past the end of `ring` stay zero
        // and carry no magic.
        std::uint8_t *slot = &d[RING_OFFSET + i * 1024];
        ldr::le64enc(slot, ldr::UBERBLOCK_MAGIC);
        ldr::le64enc(slot + ldr::UBERBLOCK_TXG_OFFSET, ring[i].txg);
        ldr::le64enc(slot + ldr::UBERBLOCK_TIMESTAMP_OFFSET, ring[i].timestamp);
        ldr::le64enc(slot + ldr::UBERBLOCK_ROOT_BP_OFFSET, i); // tells the slots apart
        fuzz::zfs_seal(slot, 1024, RING_OFFSET + i * 1024);
    }
    disks.push_back(d);
    return static_cast<int>(disks.size() - 1);
}

// The guid is what ties a label to its place in the tree: a label's own guid has to match that of
// a leaf like this one.
xdr disk_vdev(std::uint64_t guid, std::uint64_t id, const std::string &path) {
    return xdr().str("type", "disk").u64("id", id).u64("guid", guid).str("path", path);
}

// A label of pool `pool_guid` ("tank") for the leaf `leaf` of the top-level vdev `tree`.
xdr pool_label(std::uint64_t pool_guid, std::uint64_t leaf, xdr tree, std::uint64_t txg = 10,
               const std::string &name = "tank") {
    // The default txg of 10 matters to the uberblock tests, since it is the floor below which an
    // uberblock is not accepted. Nothing here checks that `leaf` is in `tree`, which lets a test
    // build a label that contradicts itself.
    return xdr()
        .u64("version", 28)
        .str("name", name)
        .u64("state", 0)
        .u64("txg", txg)
        .u64("pool_guid", pool_guid)
        .u64("guid", leaf)
        .list("vdev_tree", tree);
}

// `offline` holds child ids, not GUIDs: {0, 2} marks da0 and da2, whose GUIDs are 100 and 102.
xdr raidz2(std::vector<std::uint64_t> offline) {
    std::vector<xdr> children;
    for (std::uint64_t i = 0; i < 4; i++) {
        xdr child = disk_vdev(100 + i, i, "/dev/da" + std::to_string(i));
        for (std::uint64_t o : offline)
            if (o == i)
                child.u64("offline", 1);
        children.push_back(child);
    }
    return xdr()
        .str("type", "raidz")
        .u64("id", 0)
        .u64("guid", 99)
        .u64("nparity", 2)
        .u64("ashift", 9)
        .array("children", children);
}

struct ZfsDiscovery : testing::Test {
    void SetUp() override {
        console_capture::start();
        // The heap has to be set before the label buffer is allocated from it, and the buffer has
        // to exist before a test probes a disk.
        ldr::set_heap(arena, arena + sizeof arena);
        ASSERT_TRUE(ldr::zfs_alloc_init());
        ldr::zfs_label_buffer =
            static_cast<std::uint8_t *>(ldr::malloc(ldr::ZFS_LABEL_BUFFER_SIZE));
        // Handles start again from 0 in each test.
        disks.clear();
    }

    // Probes one disk while capturing the console. The error is set inside the lambda, so it holds
    // the result once output_of returns; the text is dropped when the caller passes no place for
    // it.
    int probe(int handle, std::string *shown = nullptr) {
        int error = 0;
        std::string out =
            console_capture::output_of([&] { error = ldr::pool_probe(disk_read, handle); });
        if (shown != nullptr)
            *shown = out;
        return error;
    }
};

TEST_F(ZfsDiscovery, LookupsFindExactNamesOfTheirType) {
    // The pairs differ in type and size, so finding "id" behind a string and "tree" behind both
    // takes correct steps from pair to pair.
    bytes b = xdr()
                  .u64("guid", 7)
                  .str("type", "disk")
                  .u64("id", 3)
                  .list("tree", xdr().u64("x", 9))
                  .done();
    std::uint64_t value = 0;
    ldr::nv_string text;
    ldr::nvlist inner;
    EXPECT_EQ(ldr::nvlist_find_u64(view(b), "guid", &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(ldr::nvlist_find_u64(view(b), "id", &value), 0);
    EXPECT_EQ(value, 3u);
    ASSERT_EQ(ldr::nvlist_find_string(view(b), "type", &text), 0);
    EXPECT_TRUE(ldr::nv_string_is(text, "disk"));
    // A nested list comes back as an nvlist of its own, which the same lookups accept.
    ASSERT_EQ(ldr::nvlist_find_list(view(b), "tree", &inner), 0);
    EXPECT_EQ(ldr::nvlist_find_u64(inner, "x", &value), 0);
    EXPECT_EQ(value, 9u);
    // Another type of the same name, a prefix of a name, and a missing name all fail.
    EXPECT_EQ(ldr::nvlist_find_string(view(b), "guid", &text), ldr::ERR_IO);
    EXPECT_EQ(ldr::nvlist_find_u64(view(b), "gu", &value), ldr::ERR_IO);
    EXPECT_EQ(ldr::nvlist_find_u64(view(b), "nothere", &value), ldr::ERR_IO);
}

// Lengths and counts that reach past the bytes of the list end the lookup instead of moving it.
TEST_F(ZfsDiscovery, LyingLengthsEndTheLookup) {
    // Where a "guid" follows the bad pair, a lookup that skipped the damage would find 7 and fail
    // the test. The pair of size 4 cannot even hold its two size words, and the pair with the
    // 40-letter name claims 24 bytes where 68 were written.
    struct {
        const char *why;
        bytes list;
    } cases[] = {
        {"a pair longer than the list",
         xdr().u64("a", 1).pair("b", 8, 1, bytes(8), 0x7FFFFFF0).u64("guid", 7).done()},
        {"a pair too short for its header",
         xdr().pair("b", 8, 1, bytes(8), 4).u64("guid", 7).done()},
        {"a name past its pair",
         xdr().pair(std::string(40, 'n'), 8, 1, bytes(8), 24).u64("guid", 7).done()},
        {"a list cut before its end marker",
         [] {
             bytes b = xdr().u64("a", 1).done();
             // Removes the two zero words that done() added, so the bytes stop right after a
             // well-formed pair.
             b.resize(b.size() - 8);
             return b;
         }()},
        {"a list shorter than its header", bytes{0, 0, 0}},
    };
    for (auto &c : cases) {
        std::uint64_t value;
        EXPECT_EQ(ldr::nvlist_find_u64(view(c.list), "guid", &value), ldr::ERR_IO) << c.why;
    }
    // A string whose length reaches past its pair.
    bytes b = xdr().pair("path", 9, 1, bytes{0x7F, 0xFF, 0xFF, 0xF0, 'a', 'b', 'c', 'd'}).done();
    // The string's length word says 0x7FFFFFF0, with four bytes behind it.
    ldr::nv_string text;
    EXPECT_EQ(ldr::nvlist_find_string(view(b), "path", &text), ldr::ERR_IO);
    // An array that claims more lists than it holds.
    bytes a = xdr().pair("children", 20, 1000, xdr().u64("id", 0).done()).done();
    // The lookup passes on the count as stored, so the count alone proves nothing. The first step
    // walks over the one real list to the end of the data, and the second finds no list there.
    // Code that loops over the count must check each nvlist_next.
    std::uint32_t count;
    ldr::nvlist first;
    ldr::nvlist next;
    ASSERT_EQ(ldr::nvlist_find_array(view(a), "children", &count, &first), 0);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(ldr::nvlist_next(first, &next), 0);
    EXPECT_EQ(ldr::nvlist_next(next, &next), ldr::ERR_IO);
}

TEST_F(ZfsDiscovery, RaidzStatesFollowTheParity) {
    // With two parity columns, one or two children offline leave the group degraded and a third
    // takes it offline.
    struct {
        std::vector<std::uint64_t> offline;
        ldr::vdev_state state;
    } cases[] = {
        {{}, ldr::VDEV_STATE_HEALTHY},
        {{1}, ldr::VDEV_STATE_DEGRADED},
        {{0, 2}, ldr::VDEV_STATE_DEGRADED},
        {{0, 1, 3}, ldr::VDEV_STATE_OFFLINE},
    };
    for (auto &c : cases) {
        // Each case uses the same GUIDs, so the vdevs of the case before are forgotten first;
        // their states would otherwise carry over.
        ldr::zfs_vdevs = nullptr;
        bytes b = raidz2(c.offline).done();
        ldr::zfs_vdev *top;
        ASSERT_EQ(ldr::vdev_from_config(view(b), nullptr, true, &top), 0);
        // The state of the group is worked out from its children in this separate step, after the
        // tree is built.
        ldr::vdev_update_state(top);
        EXPECT_EQ(top->state, c.state) << c.offline.size() << " offline";
        // The name joins the type "raidz" with the parity count, and a disk's name is its path
        // without "/dev/".
        EXPECT_STREQ(top->name, "raidz2");
        EXPECT_STREQ(top->children->name, "da0");
        EXPECT_EQ(top->children->top, top);
    }
}

// A child that repeats its parent's GUID is not linked under it again: the tree stays a tree.
TEST_F(ZfsDiscovery, RepeatedGuidsDoNotTieLoops) {
    // The first child has the GUID of the mirror itself, and the third repeats the second.
    bytes b = xdr()
                  .str("type", "mirror")
                  .u64("id", 0)
                  .u64("guid", 5)
                  .array("children", {disk_vdev(5, 0, "/dev/a"), disk_vdev(6, 1, "/dev/b"),
                                      disk_vdev(6, 2, "/dev/b")})
                  .done();
    ldr::zfs_vdev *top;
    ASSERT_EQ(ldr::vdev_from_config(view(b), nullptr, true, &top), 0);
    ASSERT_NE(top->children, nullptr);
    // Of the three children only GUID 6 is linked, and once. Linked twice, it would become its own
    // sibling, and a walk along the siblings would not end.
    EXPECT_EQ(top->children->guid, 6u);
    EXPECT_EQ(top->children->sibling, nullptr);
}

TEST_F(ZfsDiscovery, LabelsThatContributeNothing) {
    // The leaf has GUID 11, which the labels below also give as their own, except for the one that
    // says 12 to contradict its tree.
    xdr tree = disk_vdev(11, 0, "/dev/da0");
    // ERR_IO is the default result; the row without a vdev guid is the one that expects ERR_NOENT.
    // The label with version 29 has neither a state nor a GUID, so its message appears only if the
    // version is judged before those are needed.
    struct {
        const char *why;
        xdr label;
        const char *shown;
        int error = ldr::ERR_IO;
    } cases[] = {
        {"a log device", pool_label(1, 11, tree).u64("is_log", 1), ""},
        {"a destroyed pool",
         xdr()
             .u64("version", 28)
             .str("name", "x")
             .u64("state", 2)
             .u64("txg", 1)
             .u64("pool_guid", 1)
             .u64("guid", 11)
             .list("vdev_tree", tree),
         ""},
        {"a version too new", xdr().u64("version", 29).str("name", "x"),
         "ZFS: unsupported ZFS version 29 (should be 28)\n"},
        {"no vdev tree",
         xdr()
             .u64("version", 28)
             .str("name", "x")
             .u64("state", 0)
             .u64("txg", 1)
             .u64("pool_guid", 1)
             .u64("guid", 11),
         ""},
        {"a file vdev", pool_label(1, 11, xdr().str("type", "file").u64("id", 0).u64("guid", 11)),
         "ZFS: can only boot from disk, mirror, raidz1, raidz2 and raidz3 vdevs\n"},
        {"no vdev guid", pool_label(1, 11, xdr().str("type", "disk").u64("id", 0)),
         "ZFS: can't find vdev details\n", ldr::ERR_NOENT},
        {"a device absent from its tree", pool_label(1, 12, tree),
         "ZFS: inconsistent nvlist contents\n"},
    };
    for (auto &c : cases) {
        // Both lists are emptied so that nothing an earlier row may have added affects this one.
        ldr::zfs_pools = nullptr;
        ldr::zfs_vdevs = nullptr;
        std::string shown;
        EXPECT_EQ(probe(add_disk(c.label), &shown), c.error) << c.why;
        // The console text is compared in full, so a label that is to be passed over quietly must
        // print nothing at all.
        EXPECT_EQ(shown, c.shown) << c.why;
    }
}

// Two disks of a mirror make one pool with one top-level vdev; the same device probed again is
// a duplicate; the pool keeps the name of its first label.
TEST_F(ZfsDiscovery, MirrorDisksJoinOnePool) {
    // Both labels carry this same tree, naming both disks. They differ in their own guid, their
    // txg and their pool name, which shows what is taken from which label.
    xdr mirror =
        xdr()
            .str("type", "mirror")
            .u64("id", 0)
            .u64("guid", 20)
            .array("children", {disk_vdev(21, 0, "/dev/ada0"), disk_vdev(22, 1, "/dev/ada1")});
    int first = add_disk(pool_label(7, 21, mirror, 10, "first"), {{10, 1}});
    int second = add_disk(pool_label(7, 22, mirror, 12, "second"), {{12, 1}});
    EXPECT_EQ(probe(first), 0);
    EXPECT_EQ(probe(second), 0);
    // The third probe repeats a device that is already known and must leave the pool as it was,
    // which the checks below confirm.
    EXPECT_EQ(probe(first), ldr::ERR_IO);
    ldr::zfs_pool *pool = ldr::pool_of_unit(0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ldr::pool_of_unit(1), nullptr);
    EXPECT_STREQ(pool->name, "first");
    // The txg rises to the greater of the two labels' values, 10 and 12, although the name stays
    // that of the first.
    EXPECT_EQ(pool->txg, 12u);
    ASSERT_NE(pool->top_vdevs, nullptr);
    // A second top-level vdev here would mean that the second label had added the mirror again
    // instead of finding it by GUID.
    EXPECT_EQ(pool->top_vdevs->sibling, nullptr);
    EXPECT_STREQ(pool->top_vdevs->name, "mirror");
    EXPECT_EQ(pool->top_vdevs->state, ldr::VDEV_STATE_HEALTHY);
    EXPECT_EQ(ldr::pool_unit_of_guid(7), 0);
    // A GUID with no pool gives -1, which cannot be mistaken for unit 0.
    EXPECT_EQ(ldr::pool_unit_of_guid(8), -1);
}

// The newest uberblock: the greatest txg, among equal txgs the later timestamp, among equal
// timestamps the first found; none below the pool's txg.
TEST_F(ZfsDiscovery, TheNewestUberblockIsChosen) {
    // In the first row txg 12 wins with timestamp 1 over txg 11 with timestamp 9, so time counts
    // only between equal txgs. The labels have txg 10, so in the last row 9 is too old while 10
    // itself is still accepted.
    struct {
        const char *why;
        std::vector<uberblock> ring;
        std::uint64_t slot; // which slot's uberblock wins
        std::uint64_t txg;
    } cases[] = {
        {"greatest txg", {{10, 5}, {12, 1}, {11, 9}}, 1, 12},
        {"later timestamp", {{12, 1}, {12, 3}, {12, 2}}, 1, 12},
        {"first of equals", {{12, 3}, {12, 3}}, 0, 12},
        {"below the label's txg", {{9, 1}, {10, 1}}, 1, 10},
    };
    for (auto &c : cases) {
        // Each case uses pool GUID 3 again, so without this reset the uberblock chosen in one case
        // would compete in the next.
        ldr::zfs_pools = nullptr;
        ldr::zfs_vdevs = nullptr;
        ASSERT_EQ(probe(add_disk(pool_label(3, 11, disk_vdev(11, 0, "/dev/da0")), c.ring)), 0);
        const ldr::zfs_pool *pool = ldr::pool_of_unit(0);
        EXPECT_EQ(ldr::le64dec(pool->uberblock + ldr::UBERBLOCK_TXG_OFFSET), c.txg) << c.why;
        // add_disk stored the slot number in this field, so it identifies the winner even when txg
        // and timestamp are equal.
        EXPECT_EQ(ldr::le64dec(pool->uberblock + ldr::UBERBLOCK_ROOT_BP_OFFSET), c.slot) << c.why;
    }
}

} // namespace
