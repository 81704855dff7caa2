// Double-cell arithmetic built from single cells alone, so it is exact for every cell width
// without a wider native type.
#pragma once

#include <bit>
#include <type_traits>

#include "lib/libforth/forth.h"

namespace ldr::forth {

template <typename U>
struct double_of {
    U low;
    U high;
};

template <typename U>
constexpr double_of<U> umul(U a, U b) {
    static_assert(std::is_unsigned_v<U>);
    constexpr unsigned HALF = sizeof(U) * 4;
    constexpr U MASK = (U(1) << HALF) - 1;
    U a0 = a & MASK, a1 = a >> HALF, b0 = b & MASK, b1 = b >> HALF;
    U p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    U mid = (p00 >> HALF) + (p01 & MASK) + (p10 & MASK);
    return {static_cast<U>((mid << HALF) | (p00 & MASK)),
            static_cast<U>(p11 + (p01 >> HALF) + (p10 >> HALF) + (mid >> HALF))};
}

// (high:low) / d for high < d (so the quotient fits); the remainder goes to *rem. Two steps of
// half-cell long division on the normalised divisor.
template <typename U>
constexpr U udiv(U high, U low, U d, U *rem) {
    constexpr unsigned BITS = sizeof(U) * 8;
    constexpr unsigned HALF = BITS / 2;
    constexpr U B = U(1) << HALF;
    constexpr U MASK = B - 1;
    unsigned s = static_cast<unsigned>(std::countl_zero(d));
    d = static_cast<U>(d << s);
    U dn1 = d >> HALF, dn0 = d & MASK;
    U un32 = s ? static_cast<U>((high << s) | (low >> (BITS - s))) : high;
    U un10 = static_cast<U>(low << s);
    U un1 = un10 >> HALF, un0 = un10 & MASK;
    U q1 = un32 / dn1, rhat = un32 - q1 * dn1;
    while (q1 >= B || q1 * dn0 > ((rhat << HALF) | un1)) {
        q1--;
        rhat += dn1;
        if (rhat >= B)
            break;
    }
    U un21 = static_cast<U>((un32 << HALF) + un1 - q1 * d);
    U q0 = un21 / dn1;
    rhat = un21 - q0 * dn1;
    while (q0 >= B || q0 * dn0 > ((rhat << HALF) | un0)) {
        q0--;
        rhat += dn1;
        if (rhat >= B)
            break;
    }
    *rem = static_cast<U>(((un21 << HALF) + un0 - q0 * d) >> s);
    return static_cast<U>((q1 << HALF) | q0);
}

template <typename U>
constexpr double_of<U> dnegate(double_of<U> x) {
    U low = static_cast<U>(U(0) - x.low);
    U high = static_cast<U>(~x.high + (x.low == 0 ? 1 : 0));
    return {low, high};
}

template <typename U>
constexpr bool dnegative(double_of<U> x) {
    return (x.high >> (sizeof(U) * 8 - 1)) != 0;
}

// Signed division of a double by a single; false when the divisor is zero (*error =
// THROW_DIVISION_BY_ZERO) or the quotient does not fit a cell (THROW_RESULT_OUT_OF_RANGE).
// floored selects FM/MOD over SM/REM.
template <typename U>
constexpr bool sdiv(double_of<U> n, U d, bool floored, U *quot, U *rem, int *error) {
    constexpr U SIGN = U(1) << (sizeof(U) * 8 - 1);
    if (d == 0) {
        *error = THROW_DIVISION_BY_ZERO;
        return false;
    }
    bool neg_n = dnegative(n);
    bool neg_d = (d & SIGN) != 0;
    double_of<U> un = neg_n ? dnegate(n) : n;
    U ud = neg_d ? static_cast<U>(U(0) - d) : d;
    if (un.high >= ud) {
        *error = THROW_RESULT_OUT_OF_RANGE;
        return false;
    }
    U r = 0;
    U q = udiv(un.high, un.low, ud, &r);
    bool neg_q = neg_n != neg_d;
    if (floored && neg_q && r != 0) {
        q++;
        r = ud - r;
        if (q == 0) {
            *error = THROW_RESULT_OUT_OF_RANGE;
            return false;
        }
    }
    // The remainder takes the dividend's sign (symmetric) or the divisor's (floored).
    bool neg_r = floored ? neg_d : neg_n;
    if (neg_q ? q > SIGN : q >= SIGN) {
        *error = THROW_RESULT_OUT_OF_RANGE;
        return false;
    }
    *quot = neg_q ? static_cast<U>(U(0) - q) : q;
    *rem = neg_r ? static_cast<U>(U(0) - r) : r;
    return true;
}

} // namespace ldr::forth
