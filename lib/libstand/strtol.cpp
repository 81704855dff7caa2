// Text to integer conversions: one unsigned 64-bit scanner under the four standard forms. Values
// out of range saturate; an invalid base converts nothing.
#include "lib/libstand/stand.h"

#include <type_traits>

namespace ldr {

namespace {

struct scan_result {
    std::uint64_t magnitude;
    bool negative;
    bool overflow;
    const char *end;
};

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

// Reads blanks, a sign, the base prefix and the digits of s. `limit` is the largest magnitude
// the caller can represent; beyond it the result saturates and `overflow` is set. With no
// digits, `end` is s itself.
scan_result scan(const char *s, int base, std::uint64_t limit) {
    scan_result r{0, false, false, s};
    if (base < 0 || base == 1 || base > 36) {
        return r;
    }
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '-' || *p == '+') {
        r.negative = *p++ == '-';
    }
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    const auto b = static_cast<std::uint64_t>(base);
    bool any = false;
    for (int d; (d = digit_value(*p)) < base; ++p) {
        any = true;
        const auto v = static_cast<std::uint64_t>(d);
        if (r.overflow || r.magnitude > (limit - v) / b) {
            r.overflow = true;
        } else {
            r.magnitude = r.magnitude * b + v;
        }
    }
    if (any) {
        r.end = p;
    }
    if (r.overflow) {
        r.magnitude = limit;
    }
    return r;
}

void set_end(char **end, const char *at) {
    if (end != nullptr) {
        *end = const_cast<char *>(at);
    }
}

// The range of T without <limits>, which clang refuses on the 32-bit target (no float registers).
template <typename T>
constexpr T max_of() {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(std::is_signed_v<T> ? static_cast<U>(~U{0}) >> 1 : ~U{0});
}

template <typename T>
T to_signed(const char *s, char **end, int base) {
    constexpr auto max = static_cast<std::uint64_t>(max_of<T>());
    // Scan with room for the one extra magnitude of the most negative value.
    scan_result r = scan(s, base, max + 1);
    set_end(end, r.end);
    if (!r.negative && r.magnitude > max) {
        r.magnitude = max;
    }
    if (r.negative) {
        return r.magnitude == max + 1 ? static_cast<T>(-max_of<T>() - 1)
                                      : -static_cast<T>(r.magnitude);
    }
    return static_cast<T>(r.magnitude);
}

template <typename T>
T to_unsigned(const char *s, char **end, int base) {
    scan_result r = scan(s, base, max_of<T>());
    set_end(end, r.end);
    if (r.overflow) {
        return max_of<T>();
    }
    // As in C, a minus sign negates in the unsigned type.
    return r.negative ? static_cast<T>(-static_cast<T>(r.magnitude)) : static_cast<T>(r.magnitude);
}

} // namespace

long strtol(const char *s, char **end, int base) {
    return to_signed<long>(s, end, base);
}

unsigned long strtoul(const char *s, char **end, int base) {
    return to_unsigned<unsigned long>(s, end, base);
}

long long strtoll(const char *s, char **end, int base) {
    return to_signed<long long>(s, end, base);
}

unsigned long long strtoull(const char *s, char **end, int base) {
    return to_unsigned<unsigned long long>(s, end, base);
}

} // namespace ldr
