// The formatting engine behind printf and sprintf: the usual conversions plus the loader's own
// %b (bit fields), %D (hex dump), %r (caller's radix) and %y (signed hexadecimal).
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

// The radix of %r; every caller of the engine formats in decimal.
constexpr unsigned CALLER_RADIX = 10;

// Largest width or precision taken from a format; keeps the arithmetic below from overflowing.
constexpr int MAX_FIELD = 100000;

// Where the characters go: the console, or a buffer with room for `room` more characters.
struct output {
    bool console;
    char *pos;
    std::size_t room;
    int count;

    void put(char c) {
        ++count;
        if (console) {
            putchar(static_cast<unsigned char>(c));
        } else if (room > 0) {
            *pos++ = c;
            --room;
        }
    }
    void repeat(char c, int n) {
        for (; n > 0; --n) {
            put(c);
        }
    }
    void text(const char *s, const char *end) {
        for (; s < end; ++s) {
            put(*s);
        }
    }
};

enum class length { plain, hh, h, l, ll, j, z, t };

struct conversion {
    bool alt = false;   // #
    bool left = false;  // -
    bool plus = false;  // +
    bool zero = false;  // 0
    int width = 0;      // 0: none
    int precision = -1; // -1: none
    length size = length::plain;
};

// Digits of v in base (2 to 36), least significant first; returns their number. 32-bit values
// take the cheap division, which matters on the 32-bit target.
int to_digits(char *digits, std::uint64_t v, unsigned base, bool upper) {
    const char *set =
        upper ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
    int n = 0;
    do {
        if (v <= UINT32_MAX) {
            auto w = static_cast<std::uint32_t>(v);
            digits[n++] = set[w % base];
            v = w / base;
        } else {
            digits[n++] = set[v % base];
            v /= base;
        }
    } while (v != 0);
    return n;
}

// One integer conversion: sign, prefix, zeros for precision or the 0 flag, digits, padding.
void put_number(output &out, const conversion &c, std::uint64_t magnitude, bool negative,
                bool is_signed, unsigned base, bool upper) {
    char digits[64];
    int ndigits =
        magnitude == 0 && c.precision == 0 ? 0 : to_digits(digits, magnitude, base, upper);
    char sign = negative ? '-' : is_signed && c.plus ? '+' : '\0';
    const char *prefix = "";
    if (c.alt && magnitude != 0) {
        if (base == 16) {
            prefix = "0x";
        } else if (base == 8 && c.precision <= ndigits) {
            prefix = "0";
        }
    }
    const int nprefix = static_cast<int>(strlen(prefix));
    int head = (sign != '\0' ? 1 : 0) + nprefix;
    int zeros = c.precision > ndigits ? c.precision - ndigits : 0;
    if (c.zero && !c.left && c.precision < 0 && c.width > head + ndigits) {
        zeros = c.width - head - ndigits;
    }
    int pad = c.width - head - zeros - ndigits;
    if (!c.left) {
        out.repeat(' ', pad);
    }
    if (sign != '\0') {
        out.put(sign);
    }
    out.text(prefix, prefix + nprefix);
    out.repeat('0', zeros);
    while (ndigits > 0) {
        out.put(digits[--ndigits]);
    }
    if (c.left) {
        out.repeat(' ', pad);
    }
}

void put_string(output &out, const conversion &c, const char *s) {
    if (s == nullptr) {
        s = "(null)";
    }
    int n = 0;
    while ((c.precision < 0 || n < c.precision) && s[n] != '\0') {
        ++n;
    }
    if (!c.left) {
        out.repeat(' ', c.width - n);
    }
    out.text(s, s + n);
    if (c.left) {
        out.repeat(' ', c.width - n);
    }
}

// %b: the value in the description's base, then the names of its set bits as "<A,C>". The
// description is a base byte, then for each bit its number (1 = least significant) as a byte
// and its name in characters above the space.
void put_bits(output &out, unsigned value, const char *description) {
    const auto *p = reinterpret_cast<const unsigned char *>(description);
    unsigned base = p != nullptr ? *p++ : 0;
    if (base < 2 || base > 36) {
        base = 16; // a missing or broken description still shows the value
    }
    put_number(out, conversion{}, value, false, false, base, false);
    if (p == nullptr) {
        return;
    }
    bool any = false;
    while (*p != '\0') {
        unsigned bit = *p++;
        bool set = bit >= 1 && bit <= 32 && (value >> (bit - 1) & 1) != 0;
        if (set) {
            out.put(any ? ',' : '<');
            any = true;
        }
        for (; *p > ' '; ++p) {
            if (set) {
                out.put(static_cast<char>(*p));
            }
        }
    }
    if (any) {
        out.put('>');
    }
}

// %D: count bytes as two lower-case hexadecimal digits each, the separator between them.
void put_dump(output &out, const unsigned char *bytes, const char *separator, int count) {
    if (bytes == nullptr) {
        put_string(out, conversion{}, nullptr);
        return;
    }
    if (separator == nullptr) {
        separator = "";
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out.text(separator, separator + strlen(separator));
        }
        out.put("0123456789abcdef"[bytes[i] >> 4]);
        out.put("0123456789abcdef"[bytes[i] & 0xF]);
    }
}

std::int64_t signed_argument(length size, std::va_list &ap) {
    switch (size) {
    case length::hh:
        return static_cast<signed char>(va_arg(ap, int));
    case length::h:
        return static_cast<short>(va_arg(ap, int));
    case length::l:
        return va_arg(ap, long);
    case length::ll:
        return va_arg(ap, long long);
    case length::j:
        return va_arg(ap, std::intmax_t);
    case length::z:
    case length::t:
        return va_arg(ap, std::ptrdiff_t);
    case length::plain:
        break;
    }
    return va_arg(ap, int);
}

std::uint64_t unsigned_argument(length size, std::va_list &ap) {
    switch (size) {
    case length::hh:
        return static_cast<unsigned char>(va_arg(ap, unsigned));
    case length::h:
        return static_cast<unsigned short>(va_arg(ap, unsigned));
    case length::l:
        return va_arg(ap, unsigned long);
    case length::ll:
        return va_arg(ap, unsigned long long);
    case length::j:
        return va_arg(ap, std::uintmax_t);
    case length::z:
    case length::t:
        return va_arg(ap, std::size_t);
    case length::plain:
        break;
    }
    return va_arg(ap, unsigned);
}

// %n: the count so far, stored through a pointer of the conversion's size.
void store_count(length size, std::va_list &ap, int count) {
    switch (size) {
    case length::hh:
        *va_arg(ap, signed char *) = static_cast<signed char>(count);
        return;
    case length::h:
        *va_arg(ap, short *) = static_cast<short>(count);
        return;
    case length::l:
        *va_arg(ap, long *) = count;
        return;
    case length::ll:
        *va_arg(ap, long long *) = count;
        return;
    case length::j:
        *va_arg(ap, std::intmax_t *) = count;
        return;
    case length::z:
    case length::t:
        *va_arg(ap, std::ptrdiff_t *) = count;
        return;
    case length::plain:
        break;
    }
    *va_arg(ap, int *) = count;
}

int field_digits(const char *&fmt, int value) {
    while (isdigit(static_cast<unsigned char>(*fmt))) {
        value = value * 10 + (*fmt++ - '0');
        if (value > MAX_FIELD) {
            value = MAX_FIELD;
        }
    }
    return value;
}

// Reads flags, width, precision and length of one conversion (fmt just past the '%') and
// leaves fmt at the conversion character.
conversion parse_conversion(const char *&fmt, std::va_list &ap) {
    conversion c;
    for (;; ++fmt) {
        switch (*fmt) {
        case '#':
            c.alt = true;
            continue;
        case '-':
            c.left = true;
            continue;
        case '+':
            c.plus = true;
            continue;
        case '0':
            c.zero = true;
            continue;
        default:
            break;
        }
        break;
    }
    if (*fmt == '*') {
        ++fmt;
        int w = va_arg(ap, int);
        if (w < 0) {
            c.left = true;
            w = w < -MAX_FIELD ? MAX_FIELD : -w;
        }
        c.width = w > MAX_FIELD ? MAX_FIELD : w;
    } else {
        c.width = field_digits(fmt, 0);
    }
    if (*fmt == '.') {
        ++fmt;
        if (*fmt == '*') {
            ++fmt;
            int p = va_arg(ap, int);
            c.precision = p < 0 ? -1 : p > MAX_FIELD ? MAX_FIELD : p;
        } else {
            c.precision = field_digits(fmt, 0);
        }
    }
    switch (*fmt) {
    case 'h':
        c.size = fmt[1] == 'h' ? length::hh : length::h;
        fmt += c.size == length::hh ? 2 : 1;
        break;
    case 'l':
        c.size = fmt[1] == 'l' ? length::ll : length::l;
        fmt += c.size == length::ll ? 2 : 1;
        break;
    case 'q':
        c.size = length::ll;
        ++fmt;
        break;
    case 'j':
        c.size = length::j;
        ++fmt;
        break;
    case 'z':
        c.size = length::z;
        ++fmt;
        break;
    case 't':
        c.size = length::t;
        ++fmt;
        break;
    default:
        break;
    }
    return c;
}

void put_signed(output &out, const conversion &c, std::int64_t v, unsigned base) {
    auto magnitude = static_cast<std::uint64_t>(v);
    put_number(out, c, v < 0 ? 0 - magnitude : magnitude, v < 0, true, base, false);
}

int format(output &out, const char *fmt, std::va_list ap_in) {
    if (fmt == nullptr) {
        const char *text = "(fmt null)\n";
        out.text(text, text + strlen(text));
        return out.count;
    }
    std::va_list ap;
    va_copy(ap, ap_in);
    while (*fmt != '\0') {
        if (*fmt != '%') {
            out.put(*fmt++);
            continue;
        }
        const char *start = fmt++;
        conversion c = parse_conversion(fmt, ap);
        switch (*fmt) {
        case 'c':
            if (!c.left) {
                out.repeat(' ', c.width - 1);
            }
            out.put(static_cast<char>(va_arg(ap, int)));
            if (c.left) {
                out.repeat(' ', c.width - 1);
            }
            break;
        case 'd':
        case 'i':
            put_signed(out, c, signed_argument(c.size, ap), 10);
            break;
        case 'r':
            put_signed(out, c, signed_argument(c.size, ap), CALLER_RADIX);
            break;
        case 'y':
            put_signed(out, c, signed_argument(c.size, ap), 16);
            break;
        case 'o':
            put_number(out, c, unsigned_argument(c.size, ap), false, false, 8, false);
            break;
        case 'u':
            put_number(out, c, unsigned_argument(c.size, ap), false, false, 10, false);
            break;
        case 'x':
        case 'X':
            put_number(out, c, unsigned_argument(c.size, ap), false, false, 16, *fmt == 'X');
            break;
        case 'p':
            // No width: "0x" for a non-null pointer; with a width the bare digits.
            c.alt = c.width == 0;
            put_number(out, c, reinterpret_cast<std::uintptr_t>(va_arg(ap, void *)), false, false,
                       16, false);
            break;
        case 's':
            put_string(out, c, va_arg(ap, const char *));
            break;
        case 'n':
            store_count(c.size, ap, out.count);
            break;
        case '%':
            out.put('%');
            break;
        case 'b': {
            auto value = va_arg(ap, unsigned);
            put_bits(out, value, va_arg(ap, const char *));
            break;
        }
        case 'D': {
            const auto *bytes = va_arg(ap, const unsigned char *);
            put_dump(out, bytes, va_arg(ap, const char *), c.width == 0 ? 16 : c.width);
            break;
        }
        default:
            // Not a conversion of ours: show it and the rest of the format as they stand.
            while (*fmt != '\0') {
                ++fmt;
            }
            out.text(start, fmt);
            continue;
        }
        ++fmt;
    }
    va_end(ap);
    return out.count;
}

// Formats into buf, at most room characters and then the terminator.
int format_into(char *buf, std::size_t room, const char *fmt, std::va_list ap) {
    output out{false, buf, room, 0};
    int n = format(out, fmt, ap);
    *out.pos = '\0';
    return n;
}

constexpr std::size_t NO_LIMIT = SIZE_MAX;

} // namespace

int vprintf(const char *fmt, std::va_list ap) {
    output out{true, nullptr, 0, 0};
    return format(out, fmt, ap);
}

int printf(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int vsprintf(char *buf, const char *fmt, std::va_list ap) {
    return format_into(buf, NO_LIMIT, fmt, ap);
}

int sprintf(char *buf, const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int n = vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

int vsnprintf(char *buf, std::size_t size, const char *fmt, std::va_list ap) {
    if (size == 0) {
        output out{false, buf, 0, 0};
        return format(out, fmt, ap);
    }
    return format_into(buf, size - 1, fmt, ap);
}

int snprintf(char *buf, std::size_t size, const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

} // namespace ldr
