// The 64-bit division helpers a 32-bit compiler calls, built for the i486 with the rest of the
// image: the system's libgcc has them built for newer processors.
#include <cstdint>

namespace {

using u64 = std::uint64_t;
using s64 = std::int64_t;

// high:low divided by a divisor above `high`, so that the quotient fits 32 bits. A zero
// divisor faults, as the compiler's own division does.
std::uint32_t divide_words(std::uint32_t high, std::uint32_t low, std::uint32_t divisor,
                           std::uint32_t *remainder) {
    std::uint32_t quotient;
    asm("divl %4" : "=a"(quotient), "=d"(*remainder) : "a"(low), "d"(high), "rm"(divisor));
    return quotient;
}

u64 divide(u64 n, u64 d, u64 *remainder) {
    if (d >> 32 == 0) {
        auto divisor = static_cast<std::uint32_t>(d);
        std::uint32_t rest;
        std::uint32_t high = divide_words(0, static_cast<std::uint32_t>(n >> 32), divisor, &rest);
        std::uint32_t low = divide_words(rest, static_cast<std::uint32_t>(n), divisor, &rest);
        *remainder = rest;
        return u64{high} << 32 | low;
    }
    // A divisor of more than 32 bits: a bit at a time. The partial remainder may pass 64 bits
    // for a moment (carry), and is then above the divisor.
    u64 quotient = 0;
    u64 rest = 0;
    for (int bit = 63; bit >= 0; bit--) {
        bool carry = rest >> 63 != 0;
        rest = rest << 1 | (n >> bit & 1);
        if (carry || rest >= d) {
            rest -= d;
            quotient |= u64{1} << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

u64 magnitude(s64 x) {
    return x < 0 ? 0 - static_cast<u64>(x) : static_cast<u64>(x);
}

s64 with_sign(u64 x, bool negative) {
    return static_cast<s64>(negative ? 0 - x : x);
}

} // namespace

extern "C" {
u64 __udivmoddi4(u64 n, u64 d, u64 *remainder);
u64 __udivdi3(u64 n, u64 d);
u64 __umoddi3(u64 n, u64 d);
s64 __divdi3(s64 n, s64 d);
s64 __moddi3(s64 n, s64 d);

u64 __udivmoddi4(u64 n, u64 d, u64 *remainder) {
    u64 rest;
    u64 quotient = divide(n, d, &rest);
    if (remainder != nullptr)
        *remainder = rest;
    return quotient;
}

u64 __udivdi3(u64 n, u64 d) {
    u64 rest;
    return divide(n, d, &rest);
}

u64 __umoddi3(u64 n, u64 d) {
    u64 rest;
    divide(n, d, &rest);
    return rest;
}

// Quotients round toward zero; a remainder has the dividend's sign.
s64 __divdi3(s64 n, s64 d) {
    u64 rest;
    return with_sign(divide(magnitude(n), magnitude(d), &rest), (n < 0) != (d < 0));
}

s64 __moddi3(s64 n, s64 d) {
    u64 rest;
    divide(magnitude(n), magnitude(d), &rest);
    return with_sign(rest, n < 0);
}
}
