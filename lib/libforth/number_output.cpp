// Words that print numbers in the current base, and the pictured numeric output that builds
// their text in the hold area.
#include "lib/libforth/arith.h"
#include "lib/libforth/forth_impl.h"

namespace ldr::forth {

namespace {

cell *cell_ptr(cell x) {
    return reinterpret_cast<cell *>(x);
}

// Base 0 would divide by zero in the callers, and 36 is the last base whose digits stop at Z.
bool base_ok(vm &v) {
    if (v.base >= 2 && v.base <= 36)
        return true;
    raise(v, THROW_INVALID_NUMERIC_ARGUMENT);
    return false;
}

// Appends the digits of ud in the VM's base to the front of the text ending at *start.
void digits_of(vm &v, dcell ud, char **start, const char *limit) {
    auto base = static_cast<ucell>(v.base);
    // Divides in two steps, the high cell first and then its remainder together with the low cell,
    // so the second quotient fits one cell. The body runs once even for 0, giving "0"; 255 in base
    // 16 gives F twice, the last digit first.
    do {
        ucell r = 0;
        ucell qh = ud.high / base;
        ucell ql = udiv(ud.high % base, ud.low, base, &r);
        ud = {ql, qh};
        if (*start == limit)
            return;
        *--*start = static_cast<char>(r < 10 ? '0' + r : 'A' + r - 10);
    } while (ud.low != 0 || ud.high != 0);
}

// Prints d in the VM's base, right-aligned in width, then a blank when asked.
void print_double(vm &v, dcell d, bool is_signed, cell width, bool blank) {
    if (!base_ok(v))
        return;
    char text[HOLD_SIZE];
    char *end = text + sizeof text;
    char *start = end;
    bool negative = is_signed && dnegative(d);
    // The limit keeps the first byte of text free for the minus sign.
    digits_of(v, negative ? dnegate(d) : d, &start, text + 1);
    if (negative)
        *--start = '-';
    // A number wider than width is printed whole, since the pad count is then negative.
    for (cell pad = width - (end - start); pad > 0; pad--)
        output_text(v, " ", 1);
    output_text(v, start, static_cast<std::size_t>(end - start));
    if (blank)
        output_text(v, " ", 1);
}

// A signed number repeats its sign in the high cell, so -1 becomes all ones in both; an unsigned
// one gets a zero there.
dcell of_single(cell n, bool is_signed) {
    return {static_cast<ucell>(n), is_signed && n < 0 ? ~ucell(0) : 0};
}

void dot(vm &v) {
    if (need(v, 1))
        print_double(v, of_single(pop_cell(v), true), true, 0, true);
}

void question(vm &v) {
    if (need(v, 1))
        print_double(v, of_single(*cell_ptr(pop_cell(v)), true), true, 0, true);
}

void u_dot(vm &v) {
    if (need(v, 1))
        print_double(v, of_single(pop_cell(v), false), false, 0, true);
}

void dot_r(vm &v) {
    if (!need(v, 2))
        return;
    // The width is on top, so it is popped in a statement of its own: C++ does not fix the order
    // of two pops in one argument list.
    cell width = pop_cell(v);
    print_double(v, of_single(pop_cell(v), true), true, width, false);
}

void u_dot_r(vm &v) {
    if (!need(v, 2))
        return;
    cell width = pop_cell(v);
    print_double(v, of_single(pop_cell(v), false), false, width, false);
}

void d_dot(vm &v) {
    if (need(v, 2))
        print_double(v, pop_double(v), true, 0, true);
}

void d_dot_r(vm &v) {
    if (!need(v, 3))
        return;
    cell width = pop_cell(v);
    print_double(v, pop_double(v), true, width, false);
}

// The text grows down from the buffer's end, so its length is the distance from hold to that end.
void less_number(vm &v) {
    v.hold = v.hold_buffer + HOLD_SIZE;
}

bool hold_char(vm &v, char c) {
    // A null hold means that `<#` has not run; it is refused with the same error as a full buffer.
    if (v.hold == nullptr || v.hold <= v.hold_buffer) {
        raise(v, THROW_PICTURED_OUTPUT_OVERFLOW);
        return false;
    }
    *--v.hold = c;
    return true;
}

void number_sign(vm &v) {
    // The base is tested before the pop, so a bad one leaves the number on the stack.
    if (!need(v, 2) || !base_ok(v))
        return;
    dcell ud = pop_double(v);
    auto base = static_cast<ucell>(v.base);
    ucell r = 0;
    ucell qh = ud.high / base;
    ucell ql = udiv(ud.high % base, ud.low, base, &r);
    // The quotient goes back for the next `#`: 123 in base 10 leaves 12 and holds '3'.
    push_double(v, {ql, qh});
    hold_char(v, static_cast<char>(r < 10 ? '0' + r : 'A' + r - 10));
}

void number_sign_s(vm &v) {
    do {
        // Runs at least once, so zero still gets a digit. The test of pending is needed because
        // after an error the number no longer shrinks and the loop would not end.
        number_sign(v);
    } while (v.pending == 0 && (v.sp[0] != 0 || v.sp[-1] != 0));
}

void number_greater(vm &v) {
    if (!need(v, 2))
        return;
    if (v.hold == nullptr)
        less_number(v);
    // Two cells in and two out, so they are overwritten in place. The address points into
    // hold_buffer, where the next number's digits will replace this text.
    v.sp[-1] = reinterpret_cast<cell>(v.hold);
    v.sp[0] = v.hold_buffer + HOLD_SIZE - v.hold;
}

void hold(vm &v) {
    if (need(v, 1))
        hold_char(v, static_cast<char>(pop_cell(v)));
}

void holds(vm &v) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    const char *text = char_ptr(pop_cell(v));
    // Goes from the last character to the first because the hold area fills downward; "ab" holds
    // 'b', then 'a'.
    while (length > 0 && hold_char(v, text[length - 1]))
        length--;
}

void sign(vm &v) {
    if (need(v, 1) && pop_cell(v) < 0)
        hold_char(v, '-');
}

constexpr builtin ROWS[] = {
    {".", OP_NATIVE, 0, dot},
    {"?", OP_NATIVE, 0, question},
    {"u.", OP_NATIVE, 0, u_dot},
    {".r", OP_NATIVE, 0, dot_r},
    {"u.r", OP_NATIVE, 0, u_dot_r},
    {"d.", OP_NATIVE, 0, d_dot},
    {"d.r", OP_NATIVE, 0, d_dot_r},
    {"<#", OP_NATIVE, 0, less_number},
    {"#", OP_NATIVE, 0, number_sign},
    {"#s", OP_NATIVE, 0, number_sign_s},
    {"#>", OP_NATIVE, 0, number_greater},
    {"hold", OP_NATIVE, 0, hold},
    {"holds", OP_NATIVE, 0, holds},
    {"sign", OP_NATIVE, 0, sign},
};

} // namespace

const builtin_table NUMBER_OUTPUT_WORDS = table_of(ROWS);

} // namespace ldr::forth
