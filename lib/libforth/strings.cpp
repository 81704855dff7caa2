// Words on strings in memory: the pad, comparing and searching, trimming and filling.
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Compares, searches, trims and fills text given as an address and a length on the stack, length
// on top, and hands out the address of the VM's pad. The words work directly on the caller's
// memory and copy nothing. Trimming words and search change the address and length cells in place.
void pad_(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, reinterpret_cast<cell>(v.pad));
}

// The common length decides first, then the shorter text is the smaller: "ab" against "abc"
// matches over 2 characters and gives -1. The sign of memcmp is reduced to -1 or 1.
int text_compare(const char *a, std::size_t alen, const char *b, std::size_t blen) {
    std::size_t n = alen < blen ? alen : blen;
    int c = ldr::memcmp(a, b, n);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return alen == blen ? 0 : alen < blen ? -1 : 1;
}

void compare(vm &v) {
    if (!need(v, 4))
        return;
    cell u2 = pop_cell(v), a2 = pop_cell(v), u1 = pop_cell(v), a1 = pop_cell(v);
    // A negative length is treated as an empty string.
    push_cell(v, text_compare(char_ptr(a1), static_cast<std::size_t>(u1 < 0 ? 0 : u1), char_ptr(a2),
                              static_cast<std::size_t>(u2 < 0 ? 0 : u2)));
}

void search(vm &v) {
    if (!need(v, 4, 3))
        return;
    cell u2 = pop_cell(v), a2 = pop_cell(v);
    cell u1 = v.sp[0], a1 = v.sp[-1];
    // The bound keeps each comparison inside the first text. "lo" in "hello" matches at i = 3 and
    // leaves the last 2 characters. An empty pattern matches at once; a negative length never
    // does, and without a match the first text stays unchanged.
    for (cell i = 0; u2 >= 0 && i + u2 <= u1; i++) {
        if (ldr::memcmp(char_ptr(a1) + i, char_ptr(a2), static_cast<std::size_t>(u2)) == 0) {
            v.sp[-1] = a1 + i;
            v.sp[0] = u1 - i;
            push_cell(v, -1);
            return;
        }
    }
    push_cell(v, 0);
}

void slash_string(vm &v) {
    if (!need(v, 3))
        return;
    cell n = pop_cell(v);
    // Taking 2 off a text of 5 leaves 3; a negative n moves the start back and lengthens the text.
    v.sp[-1] += n;
    v.sp[0] -= n;
}

void minus_trailing(vm &v) {
    if (!need(v, 2))
        return;
    const char *text = char_ptr(v.sp[-1]);
    // The length is tested before the last character is read, so an all-blank text ends at 0. Only
    // spaces are removed, not tabs.
    while (v.sp[0] > 0 && text[v.sp[0] - 1] == ' ')
        v.sp[0]--;
}

void fill_with(vm &v, int byte) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    cell text = pop_cell(v);
    // A zero or negative length writes nothing.
    if (length > 0)
        ldr::memset(char_ptr(text), byte, static_cast<std::size_t>(length));
}

void blank(vm &v) {
    fill_with(v, ' ');
}
void erase(vm &v) {
    fill_with(v, 0);
}

constexpr builtin ROWS[] = {
    {"pad", OP_NATIVE, 0, pad_},
    {"compare", OP_NATIVE, 0, compare},
    {"search", OP_NATIVE, 0, search},
    {"/string", OP_NATIVE, 0, slash_string},
    {"-trailing", OP_NATIVE, 0, minus_trailing},
    {"blank", OP_NATIVE, 0, blank},
    {"erase", OP_NATIVE, 0, erase},
};

} // namespace

const builtin_table STRING_WORDS = table_of(ROWS);

} // namespace ldr::forth
