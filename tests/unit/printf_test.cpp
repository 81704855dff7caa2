// The formatting engine through sprintf and snprintf, and the error texts.
#include "lib/libstand/stand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// vsprintf knows no bound, so a case's output must stay below 512 bytes. Returning a string copies
// the text before buf goes away.
std::string format(const char *fmt, ...) {
    char buf[512];
    std::va_list ap;
    va_start(ap, fmt);
    ldr::vsprintf(buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The result is held as a string of its own, so the formatting is done while the list is being
// built, before check sees the first case.
struct format_case {
    const char *why;
    std::string got;
    const char *want;
};

// A failure is reported at the line in here, whichever test called, so the text in why is what
// identifies the case.
void check(std::initializer_list<format_case> cases) {
    for (const format_case &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.why;
    }
}

// Sixteen bytes, because a dump without a width reads that many. The first two need a leading
// zero, and those from 0x80 up would show sign extension if they were read as signed.
const unsigned char DUMP_BYTES[] = {1,    2,    0xAB, 0xCD, 0x10, 0x20, 0x30, 0x40,
                                    0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};

TEST(printf, integers_flags_width_precision) {
    // Zeros asked for by the flag fill the width after the sign or prefix: 255 in %#08x is 0x,
    // four zeros and ff, 8 characters in all. With a precision the digits come first, so 5 in
    // %06.3d becomes 005 and then gets three spaces. INT32_MIN is listed because its magnitude
    // does not fit an int.
    check({
        {"decimal", format("%d %i", 42, -42), "42 -42"},
        {"unsigned wraps a negative int", format("%u", -1), "4294967295"},
        {"octal and hex", format("%o %x %X", 8, 0xabcdef, 0xabcdef), "10 abcdef ABCDEF"},
        {"# prefixes non-zero values", format("%#o %#x %#X", 8, 255, 255), "010 0xff 0xFF"},
        {"# adds nothing to zero", format("%#o %#x", 0, 0), "0 0"},
        {"right-aligned in a width", format("[%5d]", 42), "[   42]"},
        {"- aligns left", format("[%-5d]", 42), "[42   ]"},
        {"0 pads after the sign", format("[%05d]", -42), "[-0042]"},
        {"0 pads after the prefix", format("[%#08x]", 255), "[0x0000ff]"},
        {"- wins over 0", format("[%-05d]", 42), "[42   ]"},
        {"+ signs non-negative values", format("%+d %+d %+d", 5, 0, -5), "+5 +0 -5"},
        {"precision is a minimum of digits", format("[%8.3d]", 5), "[     005]"},
        {"precision over a negative value", format("%.4d", -7), "-0007"},
        {"0 is ignored with a precision", format("[%06.3d]", 5), "[   005]"},
        {"* width", format("[%*d]", 5, 42), "[   42]"},
        {"negative * width aligns left", format("[%*d]", -5, 42), "[42   ]"},
        {"* precision", format("[%.*d]", 4, 42), "[0042]"},
        {"largest and smallest int", format("%d %d", INT32_MAX, INT32_MIN),
         "2147483647 -2147483648"},
    });
}

TEST(printf, length_modifiers) {
    // Small types arrive promoted to int, so the engine has to narrow them itself: 300 is 0x12C
    // and its low byte 0x2C is 44, and 70000 - 65536 = 4464. The values for l stay small because
    // the size of long depends on the platform. The octal constant's leading 0 is C++ syntax and
    // is not printed.
    check({
        {"hh takes a byte", format("%hhd %hhu %hhx", 300, 511, 0x1ff), "44 255 ff"},
        {"h takes a short", format("%hd %hu", 70000, -1), "4464 65535"},
        {"l takes a long", format("%ld %lu", -3L, 3UL), "-3 3"},
        {"ll converts 64-bit values in full", format("%lld %llu", INT64_MIN, UINT64_MAX),
         "-9223372036854775808 18446744073709551615"},
        {"q is 64-bit", format("%qx %qd", 0x123456789abcdef0LL, -1LL), "123456789abcdef0 -1"},
        {"j is the largest integer", format("%jd %ju", INTMAX_MIN, UINTMAX_MAX),
         "-9223372036854775808 18446744073709551615"},
        {"z and t take size_t and ptrdiff_t",
         format("%zu %zx %td", std::size_t{123456}, std::size_t{0xfeed}, std::ptrdiff_t{-7}),
         "123456 feed -7"},
        {"64-bit octal", format("%llo", 01234567012345670123LL), "1234567012345670123"},
    });
}

TEST(printf, characters_and_strings) {
    // Precision cuts the text before the width pads it, so %5.1s of hello is four spaces and an h.
    // The text for a null string is padded like any other: (null) has 6 characters and gets two
    // spaces in a width of 8.
    check({
        {"a character", format("%c%c", 'o', 'k'), "ok"},
        {"a character in a width", format("[%3c][%-3c]", 'a', 'b'), "[  a][b  ]"},
        {"a string", format("<%s>", "hello"), "<hello>"},
        {"a string in a width", format("[%7s][%-7s]", "abc", "abc"), "[    abc][abc    ]"},
        {"precision cuts a string", format("[%.2s][%5.1s]", "hello", "hello"), "[he][    h]"},
        {"* precision of a string", format("[%.*s]", 3, "abcdef"), "[abc]"},
        {"a null string", format("%s|%8s", nullptr, nullptr), "(null)|  (null)"},
        {"a percent sign", format("100%% sure"), "100% sure"},
        {"a null format", format(nullptr), "(fmt null)\n"},
    });
}

TEST(printf, pointers) {
    // The address is made up and only printed; nothing may read through it.
    auto *p = reinterpret_cast<void *>(std::uintptr_t{0x12ab});
    // Without a width the output is that of %#x, where zero gets no prefix. With one the prefix is
    // dropped even where it would fit: 12ab in a width of 8 gets four spaces.
    check({
        {"a null pointer is the single digit 0", format("%p", nullptr), "0"},
        {"a pointer has the 0x prefix and lower-case digits", format("%p", p), "0x12ab"},
        {"with a width, right-aligned and no prefix", format("[%8p]", p), "[    12ab]"},
        {"with a width and 0, zero-padded", format("[%08p]", p), "[000012ab]"},
        {"a null pointer in a width", format("[%4p]", nullptr), "[   0]"},
    });
}

TEST(printf, radix_and_signed_hex) {
    // A plain %x would print -255 as ffffff01, while y prints a minus sign and the magnitude. The
    // value for %lly has 32 zero bits at its low end, so an engine that took only an int would
    // print 0.
    check({
        {"r is signed in the caller's radix", format("%r %r", -17, 42), "-17 42"},
        {"y is signed hexadecimal", format("%y %y", 255, -255), "ff -ff"},
        {"y with # puts the prefix after the sign", format("%#y %#y", 255, -255), "0xff -0xff"},
        {"y takes the length modifiers", format("%lly", -0x100000000LL), "-100000000"},
    });
}

TEST(printf, bit_fields) {
    // Takes two arguments, the value and a description: its first byte is the number base, then
    // each name follows its bit number, counted from 1. With base 16, 5 has bits 1 and 3 set and
    // gives 5<A,C>; with base 8, 9 has bits 1 and 4 and prints as 11. Bit number 32 is also the
    // code of a space, which must still end the name before it. Octal escapes stop after three
    // digits, so a name may begin with a letter such as A.
    check({
        {"set bits named after the value", format("%b", 5, "\020\001A\003C"), "5<A,C>"},
        {"no listed bit set adds nothing", format("%b", 2, "\020\001A\003C"), "2"},
        {"zero adds nothing", format("%b", 0, "\020\001A\003C"), "0"},
        {"the base byte sets the number base", format("%b", 9, "\010\001LOW\004HIGH"),
         "11<LOW,HIGH>"},
        {"decimal base", format("%b", 12, "\012\003X\004Y"), "12<X,Y>"},
        {"bit 32 is the top bit", format("%b", 0x80000001, "\020\001LOW\040TOP"),
         "80000001<LOW,TOP>"},
        {"text around it", format("[%b] %d", 4, "\020\003RUN", 7), "[4<RUN>] 7"},
    });
}

TEST(printf, hex_dump) {
    // Takes the bytes and then the separator, with a * count ahead of both. The trailing %d in the
    // last case shows that exactly these three arguments were used up.
    check({
        {"width is the byte count", format("%4D", DUMP_BYTES, ":"), "01:02:ab:cd"},
        {"16 bytes without a width", format("%D", DUMP_BYTES, " "),
         "01 02 ab cd 10 20 30 40 50 60 70 80 90 a0 b0 c0"},
        {"a longer separator, none after the last", format("[%2D]", DUMP_BYTES, ", "), "[01, 02]"},
        {"an empty separator", format("%3D", DUMP_BYTES, ""), "0102ab"},
        {"* width", format("%*D|%d", 2, DUMP_BYTES + 2, "-", 9), "ab-cd|9"},
    });
}

TEST(printf, unknown_conversion_stops_formatting) {
    // Stays -1 only if %n stores nothing once the unknown %k has stopped the formatting.
    int count = -1;
    // Copying starts at the percent sign of the unknown conversion, so a later %% stays doubled.
    check({
        {"the rest is copied literally", format("%d %w %d %s %%", 1, 2, 3), "1 %w %d %s %%"},
        {"the whole conversion is shown", format("a%-08.3lwz%d", 5), "a%-08.3lwz%d"},
        {"a space is not a flag", format("[% d]", 5), "[% d]"},
        {"no further argument is consumed", format("%k%n", &count), "%k%n"},
        {"a format ending in a percent sign", format("abc%"), "abc%"},
        {"a format ending inside a conversion", format("abc%-5"), "abc%-5"},
    });
    EXPECT_EQ(count, -1);
}

TEST(printf, count_stored_by_n) {
    int n = 0;
    signed char hh = 0;
    long long ll = 0;
    // Three characters come before the first %n and 3 + 5 = 8 before the others; %hhn itself
    // prints nothing, so %lln stores 8 as well. Each variable has exactly the type its modifier
    // names, since a wider store would write past it.
    EXPECT_EQ(format("abc%n%d%hhn%lln!", &n, 12345, &hh, &ll), "abc12345!");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(hh, 8);
    EXPECT_EQ(ll, 8);
}

TEST(printf, results_and_bounds) {
    char buf[16];
    EXPECT_EQ(ldr::sprintf(buf, "%s=%d", "x", 100), 5);
    EXPECT_STREQ(buf, "x=100");

    // The size includes the terminator: 4 leaves room for three characters, and 9 is the smallest
    // that holds all eight.
    EXPECT_EQ(ldr::snprintf(buf, 4, "abc%d", 12345), 8) << "the length it would have had";
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ldr::snprintf(buf, 9, "abc%d", 12345), 8);
    EXPECT_STREQ(buf, "abc12345");

    // A marker that would be lost if size 0 still wrote a terminator.
    buf[0] = 'z';
    EXPECT_EQ(ldr::snprintf(buf, 0, "abc"), 3);
    EXPECT_EQ(buf[0], 'z') << "size 0 writes nothing";
    // Size 0 with no buffer at all gives the length needed.
    EXPECT_EQ(ldr::snprintf(nullptr, 0, "%d", 42), 2);
}

TEST(strerror, every_error_number) {
    // A number without a text of its own would get the wording checked in the next test, so an
    // error constant added later needs a row here.
    const struct {
        int error;
        const char *text;
    } cases[] = {
        {0, "no error"},
        {ldr::ERR_PERM, "operation not permitted"},
        {ldr::ERR_NOENT, "no such file or directory"},
        {ldr::ERR_IO, "input/output error"},
        {ldr::ERR_NXIO, "device not configured"},
        {ldr::ERR_NOEXEC, "exec format error"},
        {ldr::ERR_BADF, "bad file descriptor"},
        {ldr::ERR_NOMEM, "cannot allocate memory"},
        {ldr::ERR_NODEV, "operation not supported by device"},
        {ldr::ERR_NOTDIR, "not a directory"},
        {ldr::ERR_ISDIR, "is a directory"},
        {ldr::ERR_INVAL, "invalid argument"},
        {ldr::ERR_MFILE, "too many open files"},
        {ldr::ERR_FBIG, "file too large"},
        {ldr::ERR_ROFS, "read-only filesystem"},
        {ldr::ERR_OPNOTSUPP, "operation not supported"},
        {ldr::ERR_TIMEDOUT, "operation timed out"},
        {ldr::ERR_STALE, "stale NFS file handle"},
        {ldr::ERR_BADRPC, "RPC struct is bad"},
        {ldr::ERR_FTYPE, "inappropriate file type or format"},
        {ldr::ERR_ADAPT, "bad adaptor number"},
        {ldr::ERR_CTLR, "bad controller number"},
        {ldr::ERR_UNIT, "bad unit number"},
        {ldr::ERR_SLICE, "bad slice number"},
        {ldr::ERR_PART, "bad partition"},
        {ldr::ERR_RDLAB, "can't read disk label"},
        {ldr::ERR_UNLAB, "disk unlabelled"},
        {ldr::ERR_OFFSET, "illegal seek"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(ldr::strerror(c.error), c.text) << c.error;
    }
}

TEST(strerror, unknown_numbers_share_one_buffer) {
    const char *three = ldr::strerror(3);
    // Has to be checked before the next call, which reuses the buffer.
    EXPECT_STREQ(three, "unknown error (3)");
    // INT32_MIN makes the longest text an int can give, 27 characters and the terminator.
    const char *negative = ldr::strerror(INT32_MIN);
    EXPECT_STREQ(negative, "unknown error (-2147483648)");
    // Compares the two addresses, not the texts.
    EXPECT_EQ(three, negative) << "the next unknown number overwrites the text";
}

} // namespace
