// Device names: the grammar of disk, CD, network and pool names, and formatting back to text.
#include <gtest/gtest.h>

#include <string>

#include "lib/libstand/environment.h"
#include "memory_device.h"
#include "sys/boot/common/device.h"

namespace {

constexpr auto cd = test::memory_device_named("cd", ldr::DEV_TYPE_CD);
constexpr auto disk = test::memory_device_named("disk", ldr::DEV_TYPE_DISK);
constexpr auto pxe = test::memory_device_named("pxe", ldr::DEV_TYPE_NET);
constexpr auto zfs = test::memory_device_named("zfs", ldr::DEV_TYPE_ZFS);
// The null pointer ends the list. The parser picks a driver from it by the name's leading letters,
// so "floppy0:" finds none.
constexpr const ldr::device_switch *const drivers[] = {&cd, &disk, &pxe, &zfs, nullptr};

// An error case gives only its text and error; the other fields are then not looked at. A slice or
// partition of -1 means the name gave none, and rest is what follows the colon.
struct name_case {
    const char *text;
    int error;
    int type = 0, unit = 0, slice = 0, partition = 0;
    const char *rest = nullptr;
};

// Partition letters a to h become 0 to 7, so 'i' is refused. A 'p' name puts its number in slice
// and 255 in partition, which sets disk0p3: apart from disk0s3:. Disk numbers are decimal, while
// other drivers take C prefixes: cd010: is unit 8.
const name_case name_cases[] = {
    // Too short, or no driver of that name.
    {"d", ldr::ERR_INVAL},
    {"floppy0:", ldr::ERR_NOENT},
    // A disk without a unit parses; opening it is the driver's to refuse.
    {"disk", 0, ldr::DEV_TYPE_DISK, -1, -1, -1, ""},
    {"disk:", 0, ldr::DEV_TYPE_DISK, -1, -1, -1, ""},
    {"disk0:", 0, ldr::DEV_TYPE_DISK, 0, -1, -1, ""},
    {"disk1s2:", 0, ldr::DEV_TYPE_DISK, 1, 2, -1, ""},
    {"disk0s1a:", 0, ldr::DEV_TYPE_DISK, 0, 1, 0, ""},
    {"disk0s1h", 0, ldr::DEV_TYPE_DISK, 0, 1, 7, ""},
    {"disk0a:", 0, ldr::DEV_TYPE_DISK, 0, -1, 0, ""},
    {"disk0p3:", 0, ldr::DEV_TYPE_DISK, 0, 3, 255, ""},
    {"disk0s1a:/boot/kernel", 0, ldr::DEV_TYPE_DISK, 0, 1, 0, "/boot/kernel"},
    {"diskx:", ldr::ERR_UNIT},
    {"disk0s:", ldr::ERR_SLICE},
    {"disk0p:", ldr::ERR_SLICE},
    {"disk0i:", ldr::ERR_PART},
    {"disk0s1ab:", ldr::ERR_INVAL},
    {"disk0p3a:", ldr::ERR_INVAL},
    {"disk99999999999:", ldr::ERR_UNIT},
    {"disk0p99999999999:", ldr::ERR_SLICE},
    // Decimal digits only: no sign, no blank before them.
    {"disk-1:", ldr::ERR_UNIT},
    {"disk+0:", ldr::ERR_UNIT},
    {"disk 0:", ldr::ERR_UNIT},
    {"disk0p-5:", ldr::ERR_SLICE},
    {"disk0p+5:", ldr::ERR_SLICE},
    {"disk0s-1:", ldr::ERR_SLICE},
    {"disk0s 1a:", ldr::ERR_SLICE},
    // Other drivers: a unit in any base, 0 when absent.
    {"cd", 0, ldr::DEV_TYPE_CD, 0, -1, -1, ""},
    {"cd0:", 0, ldr::DEV_TYPE_CD, 0, -1, -1, ""},
    {"cd0x1:", 0, ldr::DEV_TYPE_CD, 1, -1, -1, ""},
    {"cd010:/x", 0, ldr::DEV_TYPE_CD, 8, -1, -1, "/x"},
    {"cdx:", ldr::ERR_UNIT},
    {"cd-1:", ldr::ERR_UNIT},
    {"cd 1:", ldr::ERR_UNIT},
    {"cd1z:", ldr::ERR_INVAL},
    {"pxe0:", 0, ldr::DEV_TYPE_NET, 0, -1, -1, ""},
    {"zfs1:", 0, ldr::DEV_TYPE_ZFS, 1, -1, -1, ""},
};

TEST(DeviceNames, ParseByTheGrammar) {
    test::use_test_heap();
    for (const name_case &c : name_cases) {
        SCOPED_TRACE(c.text);
        ldr::device_desc *desc = nullptr;
        const char *rest = nullptr;
        ASSERT_EQ(ldr::parse_device_name(drivers, c.text, &desc, &rest), c.error);
        if (c.error != 0) {
            // A refused name must leave the pointer as it was, so there is nothing to free on this
            // path.
            EXPECT_EQ(desc, nullptr);
            continue;
        }
        EXPECT_EQ(desc->type, c.type);
        EXPECT_EQ(desc->dev->type, c.type);
        EXPECT_EQ(desc->unit, c.unit);
        EXPECT_EQ(desc->data, nullptr);
        // For the other drivers slice and partition are not compared, so the -1 in their rows only
        // fills the place.
        if (c.type == ldr::DEV_TYPE_DISK) {
            EXPECT_EQ(desc->slice, c.slice);
            EXPECT_EQ(desc->partition, c.partition);
        }
        EXPECT_STREQ(rest, c.rest);
        // The parser's descriptor belongs to the caller.
        ldr::free(desc);
    }
}

// Each name here is written in full with its colon, because the formatter always gives one;
// "disk0s1h" would parse but come back as "disk0s1h:". The null rest shows that a caller may leave
// it out.
TEST(DeviceNames, FormatReproducesTheName) {
    test::use_test_heap();
    for (const char *text :
         {"disk0p2:", "disk0s1a:", "disk1s2:", "disk3a:", "disk0:", "cd0:", "pxe0:", "zfs1:"}) {
        ldr::device_desc *desc;
        ASSERT_EQ(ldr::parse_device_name(drivers, text, &desc, nullptr), 0) << text;
        EXPECT_STREQ(ldr::format_device_name(desc), text);
        ldr::free(desc);
    }
}

TEST(DeviceNames, FormatOmitsAnAutomaticSlice) {
    // Built by hand because the parser gives -1 for a missing slice, while 0 stands for an
    // automatic one. Neither may show up as an 's' part.
    ldr::device_desc desc = {&disk, ldr::DEV_TYPE_DISK, 2, nullptr, 0, -1};
    EXPECT_STREQ(ldr::format_device_name(&desc), "disk2:");
    // Partition 4 counts from 'a' as 0, so it is written as 'e'.
    desc.partition = 4;
    EXPECT_STREQ(ldr::format_device_name(&desc), "disk2e:");
    // The type decides: the descriptor still points to the disk driver, yet no name is made from
    // it.
    desc.type = ldr::DEV_TYPE_NONE;
    EXPECT_STREQ(ldr::format_device_name(&desc), "(no device)");
}

} // namespace

namespace {

struct path_case {
    const char *path;
    const char *device; // the device the path resolves to
    const char *rest;
};

// A colon counts as the end of a device name only when no '/' comes before it, so "/odd:name" is a
// plain path on currdev.
const path_case path_cases[] = {
    {"/boot/kernel", "disk0p1:", "/boot/kernel"},
    {"kernel", "disk0p1:", "kernel"},
    {"disk1s1a:/boot/kernel", "disk1s1a:", "/boot/kernel"},
    {"disk1s1a:", "disk1s1a:", ""}, // a device alone: raw access
    {"/odd:name", "disk0p1:", "/odd:name"},
};

TEST(DevicePaths, ResolveAgainstTheirOwnDeviceOrCurrdev) {
    test::use_test_heap();
    // getdev reads currdev for paths without a device, so it is set before the loop.
    ASSERT_EQ(
        ldr::env_set("currdev", ldr::ENV_VALUE_COPY, "disk0p1:", ldr::set_current_device, nullptr),
        0);
    for (const path_case &c : path_cases) {
        SCOPED_TRACE(c.path);
        ldr::device_desc *desc = nullptr;
        const char *rest = nullptr;
        ASSERT_EQ(ldr::getdev(&desc, c.path, &rest), 0);
        EXPECT_STREQ(ldr::format_device_name(desc), c.device);
        EXPECT_STREQ(rest, c.rest);
        // Freed for currdev paths too, and the next case resolves against currdev again, so each
        // call must hand out a descriptor of its own.
        ldr::free(desc);
    }
}

TEST(DevicePaths, CurrdevTakesOnlyDeviceNames) {
    test::use_test_heap();
    ldr::device_desc *desc;
    const char *rest;
    EXPECT_EQ(ldr::getdev(&desc, "/boot/kernel", &rest), ldr::ERR_INVAL); // no currdev yet
    // set_current_device is registered together with the first value, and the later setenv calls
    // go through it.
    ASSERT_EQ(
        ldr::env_set("currdev", ldr::ENV_VALUE_COPY, "disk0:", ldr::set_current_device, nullptr),
        0);
    // The parser's own error comes back, no driver here and a missing slice number below, and the
    // old value stays.
    EXPECT_EQ(ldr::setenv("currdev", "floppy0:", 1), ldr::ERR_NOENT);
    EXPECT_EQ(ldr::setenv("currdev", "disk0s:", 1), ldr::ERR_SLICE);
    EXPECT_STREQ(ldr::getenv("currdev"), "disk0:");
    EXPECT_EQ(ldr::setenv("currdev", "disk1s2", 1), 0);
    EXPECT_STREQ(ldr::getenv("currdev"), "disk1s2"); // stored as given
}

} // namespace
