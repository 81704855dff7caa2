// The kit's double-cell arithmetic, built from single cells, checked against a wider native type
// for 32-bit cells (the bare PC) and 64-bit cells (the host), at the edges and on many values.
#include "lib/libforth/arith.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using ldr::forth::double_of;

// The primary template is declared but never defined, so a cell type without a specialization
// fails to compile instead of being checked with a type too narrow to hold its products.
template <typename U>
struct wider;
template <>
struct wider<std::uint32_t> {
    using type = std::uint64_t;
    using signed_type = std::int64_t;
};
// Only amd64 has the type for 64-bit cells; tests/CMakeLists.txt runs these tests there too.
#ifdef __SIZEOF_INT128__
template <>
struct wider<std::uint64_t> {
    using type = unsigned __int128;
    using signed_type = __int128;
};
#endif

// Yields 14 edge values and then 200 generated ones. The generator starts from a fixed seed, so a
// failing pair comes back on each run. The checks below take the values in pairs, 214 * 214 =
// 45796 of them, so a longer list costs time by its square.
template <typename U>
std::vector<U> samples() {
    constexpr U MAX = std::numeric_limits<U>::max();
    constexpr U SIGN = U(1) << (sizeof(U) * 8 - 1);
    // The last two entries straddle the half-cell boundary: for 32-bit cells they are 0xFFFF and
    // 0x10000.
    std::vector<U> values = {0,
                             1,
                             2,
                             3,
                             7,
                             10,
                             MAX,
                             MAX - 1,
                             SIGN,
                             SIGN - 1,
                             SIGN + 1,
                             MAX / 3,
                             U(-1) >> (sizeof(U) * 4),
                             U(1) << (sizeof(U) * 4)};
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 200; i++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // Every third value (i = 0, 3, 6 and so on) is shifted down by 40 bits and stays below
        // 2^24, so operands of very different size meet each other. The cast keeps the low bits of
        // the others.
        U value = static_cast<U>(seed >> (i % 3 == 0 ? 40 : 0));
        values.push_back(value);
    }
    return values;
}

template <typename U>
void check_unsigned() {
    using W = typename wider<U>::type;
    constexpr unsigned BITS = sizeof(U) * 8;
    std::vector<U> values = samples<U>();
    for (U a : values) {
        for (U b : values) {
            double_of<U> p = ldr::forth::umul(a, b);
            W expect = W(a) * W(b);
            ASSERT_EQ(p.low, static_cast<U>(expect));
            ASSERT_EQ(p.high, static_cast<U>(expect >> BITS));
            if (b == 0)
                continue;
            // A dividend below b * 2^BITS, so the quotient fits.
            U high = a % b;
            // The low cell b ^ a varies with the pair without a third loop. With 32-bit cells, a =
            // 7 and b = 3 give high = 1 and low = 4, so n = 2^32 + 4 = 4294967300, the quotient is
            // 1431655766 and the remainder is 2.
            W n = (W(high) << BITS) | W(b ^ a);
            U rem = 0;
            U quot = ldr::forth::udiv(high, static_cast<U>(b ^ a), b, &rem);
            ASSERT_EQ(quot, static_cast<U>(n / b)) << a << " " << b;
            ASSERT_EQ(rem, static_cast<U>(n % b)) << a << " " << b;
        }
    }
}

template <typename U>
void check_signed() {
    using S = std::make_signed_t<U>;
    using W = typename wider<U>::type;
    using SW = typename wider<U>::signed_type;
    constexpr unsigned BITS = sizeof(U) * 8;
    std::vector<U> values = samples<U>();
    for (U a : values) {
        for (U d : values) {
            // The dividend a * 7 (as a signed double) by d, symmetric and floored.
            SW n = SW(S(a)) * 7;
            for (bool floored : {false, true}) {
                U quot = 0, rem = 0;
                int error = 0;
                // Converting n to the unsigned wide type keeps its two's complement bits, so a
                // negative dividend is passed with its sign spread through the high cell. For n =
                // -7 the high cell is all ones.
                bool ok = ldr::forth::sdiv(
                    double_of<U>{static_cast<U>(W(n)), static_cast<U>(W(n) >> BITS)}, d, floored,
                    &quot, &rem, &error);
                // Zero is settled before the native division below, which would be undefined for
                // it.
                if (d == 0) {
                    ASSERT_FALSE(ok);
                    ASSERT_EQ(error, ldr::forth::THROW_DIVISION_BY_ZERO);
                    continue;
                }
                SW q = n / SW(S(d));
                SW r = n % SW(S(d));
                // Native division rounds toward zero, which is the symmetric result. The floored
                // one differs only when a nonzero remainder and the divisor have opposite signs.
                // For a = -1 and d = 2, n = -7 gives q = -3 and r = -1, corrected to q = -4 and r
                // = 1.
                if (floored && r != 0 && ((r < 0) != (S(d) < 0))) {
                    q -= 1;
                    r += SW(S(d));
                }
                // The range is tested in the wide type, before q is narrowed. The factor 7 in the
                // dividend makes small divisors overflow: the largest positive a divided by 1 must
                // be refused.
                bool fits = q >= SW(std::numeric_limits<S>::min()) &&
                            q <= SW(std::numeric_limits<S>::max());
                ASSERT_EQ(ok, fits) << S(a) << " " << S(d) << " " << floored;
                if (!ok) {
                    ASSERT_EQ(error, ldr::forth::THROW_RESULT_OUT_OF_RANGE);
                    continue;
                }
                ASSERT_EQ(S(quot), S(q)) << S(a) << " " << S(d) << " " << floored;
                ASSERT_EQ(S(rem), S(r)) << S(a) << " " << S(d) << " " << floored;
            }
        }
    }
}

TEST(forth_arith, unsigned_multiply_and_divide_with_32_bit_cells) {
    check_unsigned<std::uint32_t>();
}

#ifdef __SIZEOF_INT128__
TEST(forth_arith, unsigned_multiply_and_divide_with_64_bit_cells) {
    check_unsigned<std::uint64_t>();
}
#endif

TEST(forth_arith, signed_division_with_32_bit_cells) {
    check_signed<std::uint32_t>();
}

#ifdef __SIZEOF_INT128__
TEST(forth_arith, signed_division_with_64_bit_cells) {
    check_signed<std::uint64_t>();
}
#endif

// A double is written low cell first, so {0, 1} is 2^32. The first case has quotient 2^31, just
// one above the largest signed 32-bit cell.
TEST(forth_arith, the_quotient_must_fit) {
    std::uint32_t quot = 0, rem = 0;
    int error = 0;
    // -2^31 / -1 does not fit a signed cell.
    EXPECT_FALSE(ldr::forth::sdiv(double_of<std::uint32_t>{0x80000000u, 0xFFFFFFFFu}, 0xFFFFFFFFu,
                                  false, &quot, &rem, &error));
    EXPECT_EQ(error, ldr::forth::THROW_RESULT_OUT_OF_RANGE);
    // 2^32 / 1 does not fit either.
    EXPECT_FALSE(ldr::forth::sdiv(double_of<std::uint32_t>{0, 1}, 1u, true, &quot, &rem, &error));
    EXPECT_EQ(error, ldr::forth::THROW_RESULT_OUT_OF_RANGE);
}

} // namespace
