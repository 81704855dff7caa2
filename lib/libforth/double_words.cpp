// Words on double-cell numbers beyond the core's arithmetic: tests, comparisons, shifts and
// conversions.
#include "lib/libforth/arith.h"
#include "lib/libforth/forth_impl.h"

namespace ldr::forth {

namespace {

void d_zero_equal(vm &v) {
    if (!need(v, 2))
        return;
    dcell d = pop_double(v);
    push_cell(v, d.low == 0 && d.high == 0 ? -1 : 0);
}

void d_zero_less(vm &v) {
    if (!need(v, 2))
        return;
    dcell d = pop_double(v);
    push_cell(v, dnegative(d) ? -1 : 0);
}

// The high cells decide, and only they carry a sign; the low cells always compare as unsigned. For
// -1 against 0 the signed high cells are -1 and 0, so the result is -1, while unsigned the first
// is the larger and the result is 1.
int dcmp(dcell a, dcell b, bool is_signed) {
    if (a.high != b.high) {
        if (is_signed)
            return static_cast<cell>(a.high) < static_cast<cell>(b.high) ? -1 : 1;
        return a.high < b.high ? -1 : 1;
    }
    return a.low == b.low ? 0 : a.low < b.low ? -1 : 1;
}

void d_equal(vm &v) {
    if (!need(v, 4))
        return;
    // The second operand is on top, so b must be popped before a.
    dcell b = pop_double(v), a = pop_double(v);
    push_cell(v, dcmp(a, b, true) == 0 ? -1 : 0);
}

void d_less(vm &v) {
    if (!need(v, 4))
        return;
    dcell b = pop_double(v), a = pop_double(v);
    push_cell(v, dcmp(a, b, true) < 0 ? -1 : 0);
}

void du_less(vm &v) {
    if (!need(v, 4))
        return;
    dcell b = pop_double(v), a = pop_double(v);
    push_cell(v, dcmp(a, b, false) < 0 ? -1 : 0);
}

void d_max_min(vm &v, bool want_max) {
    if (!need(v, 4))
        return;
    dcell b = pop_double(v), a = pop_double(v);
    bool a_less = dcmp(a, b, true) < 0;
    // For 3 and 5 a_less is true, so max takes b, 5, and min takes a, 3.
    push_double(v, a_less == want_max ? b : a);
}

void d_max(vm &v) {
    d_max_min(v, true);
}
void d_min(vm &v) {
    d_max_min(v, false);
}

void d_two_star(vm &v) {
    if (!need(v, 2))
        return;
    dcell d = pop_double(v);
    // The top bit of the low cell moves into the bottom of the high one.
    push_double(v, {d.low << 1, (d.high << 1) | (d.low >> (8 * sizeof(cell) - 1))});
}

void d_two_slash(vm &v) {
    if (!need(v, 2))
        return;
    dcell d = pop_double(v);
    // The high cell is shifted as signed to keep the sign, so the result rounds down: -3 becomes
    // -2.
    push_double(v, {(d.low >> 1) | (d.high << (8 * sizeof(cell) - 1)),
                    static_cast<ucell>(static_cast<cell>(d.high) >> 1)});
}

void d_to_s(vm &v) {
    // Dropping the high cell leaves the low one, with no test that the value fits.
    if (need(v, 2))
        pop_cell(v);
}

void d_abs(vm &v) {
    if (!need(v, 2))
        return;
    dcell d = pop_double(v);
    // The most negative double has no positive counterpart and comes back unchanged.
    push_double(v, dnegative(d) ? dnegate(d) : d);
}

// clang-format off
constexpr builtin ROWS[] = {
    {"d0=", OP_NATIVE, 0, d_zero_equal},
    {"d0<", OP_NATIVE, 0, d_zero_less},
    {"d=", OP_NATIVE, 0, d_equal},
    {"d<", OP_NATIVE, 0, d_less},
    {"du<", OP_NATIVE, 0, du_less},
    {"dmax", OP_NATIVE, 0, d_max},
    {"dmin", OP_NATIVE, 0, d_min},
    {"d2*", OP_NATIVE, 0, d_two_star},
    {"d2/", OP_NATIVE, 0, d_two_slash},
    {"d>s", OP_NATIVE, 0, d_to_s},
    {"dabs", OP_NATIVE, 0, d_abs},
};
// clang-format on

} // namespace

const builtin_table DOUBLE_WORDS = table_of(ROWS);

} // namespace ldr::forth
