// Programming tools: showing the stack, memory and words, and conditional interpretation.
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Interactive tools print the stack, memory and word names through output_text, and a second group
// decides which source text is interpreted. The conditional words do not skip text themselves:
// they set v.skip_depth and v.continued_source. ROWS names the functions and TOOLS_WORDS exports
// them.
constexpr int LINE_WIDTH = 78;

void print(vm &v, const char *text) {
    output_text(v, text, ldr::strlen(text));
}

void dot_s(vm &v) {
    // Base 2 needs the most room, one digit for each bit: 64 for an 8-byte cell, leaving 8 bytes
    // for a sign and the terminator.
    char text[8 * sizeof(cell) + 8];
    cell depth = depth_of(v);
    ldr::snprintf(text, sizeof text, "<%ld> ", static_cast<long>(depth));
    print(v, text);
    // Items start at s0[1], the deepest one, so the top of the stack is printed last.
    for (cell i = 1; i <= depth; i++) {
        number_to_text(v.s0[i], static_cast<unsigned>(v.base), text, sizeof text);
        print(v, text);
        print(v, " ");
    }
    print(v, "\n");
}

void dump(vm &v) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    auto *p = reinterpret_cast<const unsigned char *>(pop_cell(v));
    // With 8-byte cells a full row takes 17 + 48 + 2 + 16 + 1 = 84 characters.
    char text[96];
    for (cell offset = 0; offset < length; offset += 16) {
        int n = ldr::snprintf(text, sizeof text, "%0*lx:", static_cast<int>(2 * sizeof(cell)),
                              static_cast<unsigned long>(reinterpret_cast<ucell>(p + offset)));
        for (cell i = 0; i < 16; i++) {
            // Missing bytes of the last row become three blanks each, which keeps the text column
            // aligned. A length of 20 gives two rows, the second with 4 bytes and 12 gaps.
            if (offset + i < length)
                n += ldr::snprintf(text + n, sizeof text - n, " %02x", p[offset + i]);
            else
                n += ldr::snprintf(text + n, sizeof text - n, "   ");
        }
        n += ldr::snprintf(text + n, sizeof text - n, "  ");
        for (cell i = 0; i < 16 && offset + i < length; i++) {
            unsigned char c = p[offset + i];
            // Bytes outside printable ASCII show as dots, so they cannot disturb the terminal.
            text[n++] = c >= ' ' && c < 127 ? static_cast<char>(c) : '.';
        }
        text[n++] = '\n';
        output_text(v, text, static_cast<std::size_t>(n));
    }
}

void words(vm &v) {
    const system &sys = *v.sys;
    if (sys.order_count == 0)
        return;
    int column = 0;
    // Lists only the wordlist at the top of the search order, following the links from its last
    // word.
    for (const word *w = sys.order[sys.order_count - 1]->last; w != nullptr; w = w->list_link) {
        // The 1 is the separating blank: at column 74 a 3-letter name just fits in 78, and a
        // 4-letter one wraps. An overlong name still prints, since column 0 never wraps.
        if (column > 0 && column + 1 + w->length > LINE_WIDTH) {
            print(v, "\n");
            column = 0;
        } else if (column > 0) {
            print(v, " ");
            column++;
        }
        output_text(v, w->name, w->length);
        column += w->length;
    }
    print(v, "\n");
}

// Skips the rest of an [if] part, in this input source.
void skip(vm &v) {
    v.skip_depth = 1;
    v.continued_source = v.source_id;
}

void bracket_if(vm &v) {
    if (need(v, 1) && pop_cell(v) == 0)
        skip(v);
}

// Skips without a flag, because being executed means that the part before it was interpreted.
void bracket_else(vm &v) {
    skip(v);
}

// Does nothing when executed; it only marks the end of a conditional.
void bracket_then(vm &) {}

void defined(vm &v, bool want) {
    std::size_t length;
    // The name is parsed before the room check, so it is consumed even if the stack is full.
    const char *name = parse_name(v, &length);
    if (need(v, 0, 1))
        push_cell(v, (find_word(*v.sys, name, length) != nullptr) == want ? -1 : 0);
}

void bracket_defined(vm &v) {
    defined(v, true);
}
void bracket_undefined(vm &v) {
    defined(v, false);
}

constexpr std::uint8_t IMM = WORD_IMMEDIATE;

constexpr builtin ROWS[] = {
    {".s", OP_NATIVE, 0, dot_s},
    {"dump", OP_NATIVE, 0, dump},
    {"words", OP_NATIVE, 0, words},
    {"[if]", OP_NATIVE, IMM, bracket_if},
    {"[else]", OP_NATIVE, IMM, bracket_else},
    {"[then]", OP_NATIVE, IMM, bracket_then},
    {"[defined]", OP_NATIVE, IMM, bracket_defined},
    {"[undefined]", OP_NATIVE, IMM, bracket_undefined},
};

} // namespace

const builtin_table TOOLS_WORDS = table_of(ROWS);

} // namespace ldr::forth
