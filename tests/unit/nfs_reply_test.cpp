// Taking apart the MOUNT and NFS replies: what a well-formed reply gives, and that every length
// a reply states is held against the bytes that came.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/libstand/nfs_reply.h"
#include "lib/libstand/stand.h"

namespace {

// A reply built field by field.
struct reply {
    std::vector<std::uint8_t> bytes;

    // Big-endian, as XDR sends it: 0x1122 becomes 00 00 11 22.
    reply &word(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
        }
        return *this;
    }
    // The high half goes first; passing v to the second call keeps only its low 32 bits.
    reply &hyper(std::uint64_t v) { return word(static_cast<std::uint32_t>(v >> 32)).word(v); }
    reply &raw(const std::string &s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        // Pads with zeros to a multiple of four, as XDR asks. The whole reply is measured, which
        // works because what came before is already a multiple of four: "a" takes four bytes,
        // "../kernel" twelve.
        while (bytes.size() % 4 != 0) {
            bytes.push_back(0);
        }
        return *this;
    }
    // The length word states the size without the padding, so a parser has to round it up to find
    // the next field.
    reply &opaque(const std::string &s) {
        return word(static_cast<std::uint32_t>(s.size())).raw(s);
    }
    // Attributes that follow: a regular file of `size` bytes.
    reply &attributes(std::uint32_t type = 1, std::uint64_t size = 10) {
        // The first word says that attributes follow. Behind it come 21 words, the 84 bytes of NFS
        // version 3 attributes: five words from the type to the group, two for the size and 14
        // zeros for the rest. With the flag that makes 88 bytes.
        word(1).word(type).word(0644).word(1).word(0).word(0).hyper(size);
        for (int i = 0; i < 14; i++) {
            word(0);
        }
        return *this;
    }
    // Removes bytes from the end, padding included; n must not exceed what has been built, or the
    // subtraction wraps.
    reply &cut(std::size_t n) {
        bytes.resize(bytes.size() - n);
        return *this;
    }
    const std::uint8_t *data() const { return bytes.data(); }
    std::size_t size() const { return bytes.size(); }
};

const std::string HANDLE(28, 'h');

// A nonzero status comes back unchanged, as 13 does, while a malformed reply gives ERR_BADRPC. A
// handle of 65 bytes is refused although all its bytes are there, since NFS version 3 handles end
// at 64.
TEST(NfsReply, Mount) {
    struct {
        const char *why;
        reply r;
        int error;
    } cases[] = {
        {"the root handle", reply().word(0).opaque(HANDLE).word(1).word(1), 0},
        {"the server's status alone", reply().word(13), 13},
        {"a status without a handle", reply().word(0), ldr::ERR_BADRPC},
        {"not even a status", reply().word(0).cut(1), ldr::ERR_BADRPC},
        {"a handle of 65 bytes", reply().word(0).opaque(std::string(65, 'h')), ldr::ERR_BADRPC},
        {"a handle longer than the reply", reply().word(0).opaque(HANDLE).cut(4), ldr::ERR_BADRPC},
        {"a length of all ones", reply().word(0).word(0xFFFFFFFF).raw("hhhh"), ldr::ERR_BADRPC},
    };
    for (const auto &c : cases) {
        ldr::nfs_handle handle = {};
        EXPECT_EQ(ldr::nfs_mount_reply(c.r.data(), c.r.size(), &handle), c.error) << c.why;
        if (c.error == 0) {
            EXPECT_EQ(std::string(handle.bytes, handle.bytes + handle.length), HANDLE);
        }
    }
}

// Malformed replies are ERR_IO here, not the ERR_BADRPC of the mount reply. Attributes are
// required: a handle followed by a zero flag is refused. The handle that claims 200 bytes has only
// 28 behind it.
TEST(NfsReply, Lookup) {
    struct {
        const char *why;
        reply r;
        int error;
    } cases[] = {
        {"handle and attributes", reply().word(0).opaque(HANDLE).attributes(5).word(0), 0},
        {"no such name", reply().word(2).word(0), ldr::ERR_NOENT},
        {"shorter than 8 bytes", reply().word(0), ldr::ERR_IO},
        {"without attributes", reply().word(0).opaque(HANDLE).word(0).word(0), ldr::ERR_IO},
        {"attributes cut short", reply().word(0).opaque(HANDLE).attributes().cut(4), ldr::ERR_IO},
        {"a handle past the end", reply().word(0).word(200).raw(HANDLE), ldr::ERR_IO},
    };
    for (const auto &c : cases) {
        ldr::nfs_handle handle = {};
        std::uint8_t attributes[ldr::NFS_ATTRIBUTES_SIZE] = {};
        EXPECT_EQ(ldr::nfs_lookup_reply(c.r.data(), c.r.size(), &handle, attributes), c.error)
            << c.why;
        if (c.error == 0) {
            EXPECT_EQ(handle.length, HANDLE.size());
            // Words are big-endian, so a small value such as 5 sits in the fourth byte.
            EXPECT_EQ(attributes[3], 5) << "the type is the attributes' first word";
        }
    }
}

// In the cut case the length says 9 while 12 - 4 = 8 bytes remain, so the text itself is one byte
// short, not only its padding. 1025 bytes are refused as too long even though they all came.
TEST(NfsReply, Readlink) {
    struct {
        const char *why;
        reply r;
        int error;
    } cases[] = {
        {"the link's text", reply().word(0).attributes(5).opaque("../kernel"), 0},
        {"the server's status", reply().word(22).word(0), ldr::ERR_INVAL},
        {"without attributes", reply().word(0).word(0).opaque("../kernel"), ldr::ERR_IO},
        {"a text of 1025 bytes", reply().word(0).attributes(5).opaque(std::string(1025, 'a')),
         ldr::ERR_NAMETOOLONG},
        {"a text past the end", reply().word(0).attributes(5).opaque("../kernel").cut(4),
         ldr::ERR_IO},
        {"no length at all", reply().word(0).attributes(5), ldr::ERR_IO},
    };
    for (const auto &c : cases) {
        const std::uint8_t *path = nullptr;
        std::size_t length = 0;
        EXPECT_EQ(ldr::nfs_readlink_reply(c.r.data(), c.r.size(), &path, &length), c.error)
            << c.why;
        if (c.error == 0) {
            EXPECT_EQ(std::string(path, path + length), "../kernel");
        }
    }
}

// The shortest READ reply is 104 bytes: 4 for the status, 88 for the attributes with their flag,
// and 12 for the count, the end-of-file word and the data length. The size is checked before the
// status, which is why status 70 with attributes alone, 92 bytes, gives ERR_BADRPC and not
// ERR_STALE.
TEST(NfsReply, Read) {
    const std::string data(1024, 'd');
    struct {
        const char *why;
        reply r;
        int error;
        std::size_t length;
    } cases[] = {
        {"1024 bytes", reply().word(0).attributes().word(1024).word(0).opaque(data), 0, 1024},
        {"the end of the file", reply().word(0).attributes().word(0).word(1).word(0), 0, 0},
        {"103 bytes", reply().word(0).attributes().word(0).word(1).word(0).cut(1), ldr::ERR_BADRPC,
         0},
        {"the server's status", reply().word(70).attributes().word(0).word(0).word(0),
         ldr::ERR_STALE, 0},
        {"a status alone is shorter than any READ reply", reply().word(70).attributes(),
         ldr::ERR_BADRPC, 0},
        {"more announced than came",
         reply().word(0).attributes().word(1024).word(0).opaque(data).cut(8), ldr::ERR_BADRPC, 0},
        {"more than was asked for",
         reply().word(0).attributes().word(1028).word(0).opaque(data + "dddd"), ldr::ERR_BADRPC, 0},
        {"a length of all ones", reply().word(0).attributes().word(1).word(0).word(0xFFFFFFFF),
         ldr::ERR_BADRPC, 0},
        {"without attributes", reply().word(0).word(0).word(4).word(0).opaque(data),
         ldr::ERR_BADRPC, 0},
    };
    for (const auto &c : cases) {
        const std::uint8_t *got = nullptr;
        // Starts at a value no case expects, so the end-of-file case shows that the function
        // really stores 0.
        std::size_t length = 99;
        EXPECT_EQ(ldr::nfs_read_reply(c.r.data(), c.r.size(), 1024, &got, &length), c.error)
            << c.why;
        if (c.error == 0) {
            EXPECT_EQ(length, c.length) << c.why;
        }
    }
}

// The names of a READDIR reply, then "$" for the end of the list and "!" for the end of the
// directory, or "#ERROR" where it fails.
std::string listing(const reply &r) {
    std::uint8_t verifier[ldr::NFS_VERIFIER_SIZE];
    // nfs_readdir_reply sets the position to the first entry and nfs_readdir_next moves it on, so
    // both must work on the same reply.
    std::size_t position = 0;
    int error = ldr::nfs_readdir_reply(r.data(), r.size(), verifier, &position);
    std::string names;
    while (error == 0) {
        ldr::nfs_readdir_entry entry;
        bool end = false;
        error = ldr::nfs_readdir_next(r.data(), r.size(), &position, &entry, &end);
        if (error == 0) {
            // Names read before a failure stay in the result, so "a@1 #72" is one good entry and
            // then the error.
            names += std::string(entry.name) + "@" + std::to_string(entry.cookie) + " ";
        } else if (error == ldr::ERR_NOENT) {
            return names + (end ? "$!" : "$");
        }
    }
    return names + "#" + std::to_string(error);
}

TEST(NfsReply, Readdir) {
    // Status, directory attributes and the 8-byte verifier. Each entry after it is a word 1, a
    // file number, the name and a cookie; a word 0 closes the list, and one more word tells
    // whether the directory ends.
    auto header = [] { return reply().word(0).attributes(2).hyper(0x1122); };
    // The cut to 255 affects the stored name alone: the parser still steps over all 300 bytes, or
    // it would not find cookie 9 behind them.
    const std::string long_name(300, 'n');
    struct {
        const char *why;
        reply r;
        std::string names;
    } cases[] = {
        {"two entries and the end",
         header()
             .word(1)
             .hyper(5)
             .opaque("a")
             .hyper(1)
             .word(1)
             .hyper(6)
             .opaque("bc")
             .hyper(2)
             .word(0)
             .word(1),
         "a@1 bc@2 $!"},
        {"more to come", header().word(1).hyper(5).opaque("a").hyper(1).word(0).word(0), "a@1 $"},
        {"without attributes", reply().word(0).word(0).hyper(1).word(0).word(1), "$!"},
        {"the server's status", reply().word(20).word(0), "#20"},
        {"no verifier", reply().word(0).attributes(2).word(0), "#72"},
        {"a name past the end", header().word(1).hyper(5).word(40).raw("abcd"), "#72"},
        {"an entry without its cookie", header().word(1).hyper(5).opaque("a").word(0), "#72"},
        {"no end-of-directory word", header().word(1).hyper(5).opaque("a").hyper(1).word(0),
         "a@1 #72"},
        {"a name of 300 bytes is cut to 255",
         header().word(1).hyper(5).opaque(long_name).hyper(9).word(0).word(1),
         std::string(255, 'n') + "@9 $!"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(listing(c.r), c.names) << c.why;
    }
}

} // namespace
