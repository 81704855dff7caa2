// Words that read the input: comments, string and character literals, parse and word, the
// input source with refill and evaluate, and the state and number base the text interpreter
// reads it with, with >number.
#include "lib/libforth/arith.h"
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Turns input text into strings, characters and numbers, either as data on the stack or as code in
// the definition being built. The words share v.input: each parse starts at the current position
// and moves in.in on, so the next word carries on where the last one stopped. Strings go through
// compile_string while compiling, or through push_string into a transient buffer while
// interpreting. Failures go to raise or straight into v.pending, and helpers return early once one
// is noted.
constexpr std::uint8_t IMM = WORD_IMMEDIATE;
constexpr std::uint8_t IMM_ONLY = WORD_IMMEDIATE | WORD_COMPILE_ONLY;

// Lays down op and a string (counted for OP_CLIT) in the definition.
void compile_string(vm &v, cell op, const char *text, std::size_t length) {
    // OP_CLIT keeps its length in a single byte, so 255 is the longest it can hold. Testing before
    // compile_op means a refused string leaves nothing in the definition.
    if (op == OP_CLIT && length > 255) {
        raise(v, THROW_PARSED_STRING_OVERFLOW);
        return;
    }
    compile_op(v, op);
    if (op != OP_CLIT)
        compile_cell(v, static_cast<cell>(length));
    // For "abc", OP_CLIT needs 4 bytes, the count and the text in one run. The other ops have
    // already laid down 3 as a full cell and need only the 3 text bytes.
    std::size_t bytes = length + (op == OP_CLIT ? 1 : 0);
    // compile_op and compile_cell report failure only through pending, so it must be looked at
    // before space is taken and text copied behind an incomplete instruction.
    if (v.pending != 0)
        return;
    auto *p = static_cast<char *>(allot_bytes(v, aligned_size(bytes)));
    if (p == nullptr)
        return;
    if (op == OP_CLIT)
        *p++ = static_cast<char>(length);
    ldr::memcpy(p, text, length);
}

// A copy of a parsed string that outlives the input line; two take turns.
char *transient_copy(vm &v, const char *text, std::size_t length) {
    // Refused before a buffer is chosen, so an overlong string neither overwrites an earlier one
    // nor uses up a turn.
    if (length > PAD_SIZE) {
        raise(v, THROW_PARSED_STRING_OVERFLOW);
        return nullptr;
    }
    char *buffer = v.string_buffers[v.next_string_buffer];
    // Flips between 0 and 1. Two strings in a row can thus be used together, as in a compare,
    // while a third overwrites the first.
    v.next_string_buffer ^= 1;
    ldr::memcpy(buffer, text, length);
    return buffer;
}

// Room for both results is checked before copying, so a full stack does not cost an older
// transient string its buffer. Leaves the address with the length on top.
void push_string(vm &v, const char *text, std::size_t length) {
    if (!need(v, 0, 2))
        return;
    char *copy = transient_copy(v, text, length);
    if (copy == nullptr)
        return;
    push_cell(v, reinterpret_cast<cell>(copy));
    push_cell(v, static_cast<cell>(length));
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which lets the caller test both
// digits of \x before using either.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses the text of s\" up to its closing quote, translating the escapes into out.
std::size_t parse_escaped(vm &v, char *out, std::size_t size) {
    input_buffer &in = v.input;
    cell i = parse_position(in);
    std::size_t n = 0;
    while (i < in.length && in.text[i] != '"') {
        char c = in.text[i++];
        // A backslash that is the last character of the input has nothing to escape and is kept as
        // it stands.
        if (c == '\\' && i < in.length) {
            // The escaped character is consumed here, before the loop tests for a quote again, so
            // \" does not end the string: a\"b" gives a"b.
            char e = in.text[i++];
            switch (e) {
            case 'a':
                c = 7;
                break;
            case 'b':
                c = 8;
                break;
            case 'e':
                c = 27;
                break;
            case 'f':
                c = 12;
                break;
            case 'l':
                c = 10;
                break;
            case 'n':
                c = 10;
                break;
            case 'q':
                c = '"';
                break;
            case 'r':
                c = 13;
                break;
            case 't':
                c = 9;
                break;
            case 'v':
                c = 11;
                break;
            case 'z':
                c = 0;
                break;
            case 'm':
                // This escape yields two characters: 13 is stored here and 10 by the common code
                // after the switch. If only one place is left, the second store marks the
                // overflow.
                if (n < size)
                    out[n++] = 13;
                c = 10;
                break;
            case 'x': {
                int hi = i < in.length ? hex_digit(in.text[i]) : -1;
                int lo = i + 1 < in.length ? hex_digit(in.text[i + 1]) : -1;
                // Both digits must be there: \x41 gives 4 * 16 + 1 = 65. Otherwise only the x is
                // taken and the rest is read as ordinary text, so \x4g gives x4g.
                if (hi >= 0 && lo >= 0) {
                    c = static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else {
                    c = 'x';
                }
                break;
            }
            default:
                c = e;
                break;
            }
        }
        // Once the text outgrows the buffer, n sticks at size + 1, which tells the caller apart
        // from a text of exactly size characters. Scanning still goes on, so the input position
        // ends up behind the closing quote.
        if (n < size)
            out[n++] = c;
        else
            n = size + 1;
    }
    // Steps over the closing quote. Without one the text runs to the end of the input, and the
    // position stays there rather than going past it.
    in.in = i < in.length ? i + 1 : i;
    return n;
}

// The end test relies on the parsed text stopping short of its delimiter: a ) in the last column
// leaves text + length one below the end, so only an unclosed comment reaches it. Source ids of 0
// and -1 are left out, so there an unclosed comment simply ends with the input.
void paren(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, ')', &length);
    // In a file a comment may go on in the next line.
    if (text + length >= v.input.text + v.input.length && v.source_id > 0) {
        v.in_comment = true;
        // Remembers which source the comment was left open in, beside the flag that one is open.
        v.continued_source = v.source_id;
    }
}

// Drops everything left in the input buffer without looking for a newline character.
void backslash(vm &v) {
    v.input.in = v.input.length;
}

// A word that parses its text up to `Delimiter` and hands it to `Use`.
template <char Delimiter, void (*Use)(vm &, const char *, std::size_t)>
void parsing_word(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, Delimiter, &length);
    Use(v, text, length);
}

// A word that parses its text as s\" does, escapes translated, and hands it to `Use`.
template <void (*Use)(vm &, const char *, std::size_t)>
void escaped_word(vm &v) {
    // The buffer dies with this call, so Use has to copy the text. Both uses in ROWS do: one into
    // the definition, the other into a transient buffer.
    char buffer[PAD_SIZE];
    std::size_t length = parse_escaped(v, buffer, sizeof buffer);
    if (length > PAD_SIZE)
        raise(v, THROW_PARSED_STRING_OVERFLOW);
    else
        Use(v, buffer, length);
}

// Lays down the parsed text after `Op`.
template <cell Op>
void compile_text(vm &v, const char *text, std::size_t length) {
    compile_string(v, Op, text, length);
}

// Takes an address and length left on the stack at compile time and copies the text into the
// definition, so the original need not outlive it. A negative length is refused because the cast
// would turn it into a huge one.
void sliteral(vm &v) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    cell text = pop_cell(v);
    if (length < 0)
        raise(v, THROW_INVALID_NUMERIC_ARGUMENT);
    else
        compile_string(v, OP_SLIT, char_ptr(text), static_cast<std::size_t>(length));
}

void char_(vm &v) {
    std::size_t length;
    const char *name = parse_name(v, &length);
    // An empty name means the input ran out, and name[0] would then not belong to it.
    if (length == 0)
        raise(v, THROW_ZERO_LENGTH_NAME);
    else if (need(v, 0, 1))
        push_cell(v, static_cast<unsigned char>(name[0]));
}

// Reads the name while the definition is compiled and lays its first character down as a literal,
// where char pushes it at once.
void bracket_char(vm &v) {
    std::size_t length;
    const char *name = parse_name(v, &length);
    if (length == 0)
        raise(v, THROW_ZERO_LENGTH_NAME);
    else
        compile_literal(v, static_cast<unsigned char>(name[0]));
}

void parse(vm &v) {
    if (!need(v, 1, 2))
        return;
    std::size_t length;
    // The address pushed below points into the input text itself, with no copy made, unlike the
    // strings of s".
    const char *text = parse_to(v, static_cast<char>(pop_cell(v)), &length);
    push_cell(v, reinterpret_cast<cell>(text));
    push_cell(v, static_cast<cell>(length));
}

// An empty name is a normal result here, pushed with length 0, where char raises an error.
void parse_name_(vm &v) {
    if (!need(v, 0, 2))
        return;
    std::size_t length;
    const char *text = parse_name(v, &length);
    push_cell(v, reinterpret_cast<cell>(text));
    push_cell(v, static_cast<cell>(length));
}

void word_(vm &v) {
    if (!need(v, 1))
        return;
    // The delimiter stays on the stack until the result address replaces it, so one cell in and
    // one out needs no room check.
    char delimiter = static_cast<char>(top(v));
    input_buffer &in = v.input;
    cell i = parse_position(in);
    // Leading delimiters are skipped, which parse does not ask for. With ',' the input ",,ab,c"
    // gives "ab" and leaves the position at c. A space delimiter also matches tabs and other
    // control characters.
    while (i < in.length && (in.text[i] == delimiter ||
                             (delimiter == ' ' && static_cast<unsigned char>(in.text[i]) <= ' ')))
        i++;
    cell start = i;
    while (i < in.length && in.text[i] != delimiter &&
           !(delimiter == ' ' && static_cast<unsigned char>(in.text[i]) <= ' '))
        i++;
    std::size_t length = static_cast<std::size_t>(i - start);
    // Moved on before the length test, so an overlong word is consumed even though it raises an
    // error.
    in.in = i < in.length ? i + 1 : i;
    if (length > 255) {
        raise(v, THROW_PARSED_STRING_OVERFLOW);
        return;
    }
    // Laid out as count byte, text and a blank that the count leaves out. The buffer is the same
    // each time, so the next word overwrites this result.
    v.word_buffer[0] = static_cast<char>(length);
    ldr::memcpy(v.word_buffer + 1, in.text + start, length);
    v.word_buffer[1 + length] = ' ';
    top(v) = reinterpret_cast<cell>(v.word_buffer);
}

void source(vm &v) {
    if (!need(v, 0, 2))
        return;
    push_cell(v, reinterpret_cast<cell>(v.input.text));
    push_cell(v, v.input.length);
}

void to_in(vm &v) {
    // Pushes the address, not the value, so a program can move the parse position by storing into
    // it.
    if (need(v, 0, 1))
        push_cell(v, reinterpret_cast<cell>(&v.input.in));
}

void source_id_(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, v.source_id);
}

void refill(vm &v) {
    if (!need(v, 0, 1))
        return;
    const char *text = nullptr;
    std::size_t length = 0;
    // An evaluated string has source id -1 and no next line, so the hook is not called for it. A
    // missing hook also counts as the end of the input.
    bool ok =
        v.source_id != -1 && v.refill != nullptr && v.refill(v.refill_context, &text, &length);
    // The old line stays in place when refill fails; on success parsing restarts at 0.
    if (ok)
        v.input = {text, static_cast<cell>(length), 0};
    push_cell(v, ok ? -1 : 0);
}

void evaluate_(vm &v) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    cell text = pop_cell(v);
    if (length < 0) {
        raise(v, THROW_INVALID_NUMERIC_ARGUMENT);
        return;
    }
    // A null address is accepted only with length 0, as an empty string.
    if (text == 0 && length != 0) {
        raise(v, THROW_INVALID_MEMORY_ADDRESS);
        return;
    }
    cell code = evaluate(v, char_ptr(text), static_cast<std::size_t>(length), -1);
    // The nested run's error becomes this VM's pending error, so whoever called evaluate stops
    // too.
    if (code != 0)
        v.pending = code;
}

void state(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, reinterpret_cast<cell>(&v.state));
}

void base(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, reinterpret_cast<cell>(&v.base));
}

void decimal(vm &v) {
    v.base = 10;
}
void hex(vm &v) {
    v.base = 16;
}

// Works on its four cells in place: low and high half of the number, then address and length of
// the text. The last two end up describing the part not converted.
void to_number_(vm &v) {
    if (!need(v, 4))
        return;
    cell *s = v.sp;
    auto low = static_cast<ucell>(s[-3]), high = static_cast<ucell>(s[-2]);
    const char *p = char_ptr(s[-1]);
    cell length = s[0];
    auto base = static_cast<ucell>(v.base);
    while (length > 0) {
        char c = *p;
        // 99 marks a character that is no digit. The largest real digit value is 35, for z in
        // either case.
        ucell d = c >= '0' && c <= '9'   ? static_cast<ucell>(c - '0')
                  : c >= 'a' && c <= 'z' ? static_cast<ucell>(c - 'a' + 10)
                  : c >= 'A' && c <= 'Z' ? static_cast<ucell>(c - 'A' + 10)
                                         : 99;
        // Stops at the first character that is no digit in this base, without consuming it: in
        // base 10, 12x adds 12 and leaves x with length 1.
        if (d >= base)
            break;
        // Computes number * base + d across two cells; what umul carries out of the low half is
        // added to the high half.
        dcell product = umul(low, base);
        low = product.low + d;
        // After an unsigned addition, low is smaller than d exactly when it wrapped. With
        // product.low 6 below the wrap and d = 9, low becomes 3, and 3 < 9 carries 1.
        high = high * base + product.high + (low < d ? 1 : 0);
        p++;
        length--;
    }
    s[-3] = static_cast<cell>(low);
    s[-2] = static_cast<cell>(high);
    s[-1] = reinterpret_cast<cell>(p);
    s[0] = length;
}

// Rows with a fifth field have two actions: the fourth compiles the text, the fifth handles it
// while interpreting. The immediate flag makes these words run inside a definition, where they
// must read their text at once.
constexpr builtin ROWS[] = {
    {"(", OP_NATIVE, IMM, paren},
    {"\\", OP_NATIVE, IMM, backslash},
    {".(", OP_NATIVE, IMM, parsing_word<')', output_text>},
    {".\"", OP_NATIVE, IMM, parsing_word<'"', compile_text<OP_DOTQ>>,
     parsing_word<'"', output_text>},
    {"s\"", OP_NATIVE, IMM, parsing_word<'"', compile_text<OP_SLIT>>,
     parsing_word<'"', push_string>},
    {"s\\\"", OP_NATIVE, IMM, escaped_word<compile_text<OP_SLIT>>, escaped_word<push_string>},
    {"c\"", OP_NATIVE, IMM_ONLY, parsing_word<'"', compile_text<OP_CLIT>>},
    {"abort\"", OP_NATIVE, IMM_ONLY, parsing_word<'"', compile_text<OP_ABORTQ>>},
    {"sliteral", OP_NATIVE, IMM_ONLY, sliteral},
    {"char", OP_NATIVE, 0, char_},
    {"[char]", OP_NATIVE, IMM_ONLY, bracket_char},
    {"parse", OP_NATIVE, 0, parse},
    {"parse-name", OP_NATIVE, 0, parse_name_},
    {"word", OP_NATIVE, 0, word_},
    {"source", OP_NATIVE, 0, source},
    {">in", OP_NATIVE, 0, to_in},
    {"source-id", OP_NATIVE, 0, source_id_},
    {"refill", OP_NATIVE, 0, refill},
    {"evaluate", OP_NATIVE, 0, evaluate_},
    {"state", OP_NATIVE, 0, state},
    {"base", OP_NATIVE, 0, base},
    {"decimal", OP_NATIVE, 0, decimal},
    {"hex", OP_NATIVE, 0, hex},
    {">number", OP_NATIVE, 0, to_number_},
};

} // namespace

const builtin_table PARSING_WORDS = table_of(ROWS);

} // namespace ldr::forth
