// Words of text: parsing the input, string literals, character and number output, the
// pictured numeric output, strings, the environment, and the doors out of the interpreter.
#include "lib/libforth/arith.h"
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

using dcell = double_of<ucell>;

// Native functions behind the Forth text words take operands from the VM's data stack, parse ahead
// in v.input and print through output_text. Quoting words copy what they parsed either into the
// definition with compile_string or into a transient buffer with push_string. The printing words
// meet in print_double, whereas pictured output is built backwards in v.hold_buffer, begun by <#
// and closed by #>. raise returns to its caller, so functions return after it, and loops and later
// steps watch v.pending. ROWS ties the functions to their names for TEXT_WORDS.
cell *cell_ptr(cell x) {
    return reinterpret_cast<cell *>(x);
}
char *char_ptr(cell x) {
    return reinterpret_cast<char *>(x);
}

// Lays down op and a string (counted for OP_CLIT) in the definition.
void compile_string(vm &v, cell op, const char *text, std::size_t length) {
    // The count of an OP_CLIT string is one byte, so 255 is its limit. Checking before compile_op
    // keeps a refused string from leaving a lone opcode in the definition.
    if (op == OP_CLIT && length > 255) {
        raise(v, THROW_PARSED_STRING_OVERFLOW);
        return;
    }
    compile_op(v, op);
    if (op != OP_CLIT)
        compile_cell(v, static_cast<cell>(length));
    // The count byte is part of the space: 5 characters take 6 bytes for OP_CLIT, but 5 for the
    // other opcodes, whose length already went in as a cell.
    std::size_t bytes = length + (op == OP_CLIT ? 1 : 0);
    // The two compile calls above give no result here, so v.pending is the sign that one of them
    // failed.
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
    if (length > PAD_SIZE) {
        raise(v, THROW_PARSED_STRING_OVERFLOW);
        return nullptr;
    }
    char *buffer = v.string_buffers[v.next_string_buffer];
    // Flips between 0 and 1, so the previous string stays intact while this one is used; a third
    // string overwrites the first.
    v.next_string_buffer ^= 1;
    ldr::memcpy(buffer, text, length);
    return buffer;
}

void push_string(vm &v, const char *text, std::size_t length) {
    // Room for both results is checked before the copy, so a full stack does not use up a buffer.
    if (!need(v, 0, 2))
        return;
    char *copy = transient_copy(v, text, length);
    if (copy == nullptr)
        return;
    push_cell(v, reinterpret_cast<cell>(copy));
    push_cell(v, static_cast<cell>(length));
}

// Gives 0 to 15, or -1 for anything else, which lets parse_escaped tell a bad \x from a digit of
// zero.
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
    // The result is the translated length, or size + 1 if the text did not fit, so callers must
    // compare it with size before using out. Parsing still runs to the closing quote after an
    // overflow, which leaves the input position behind the whole string.
    input_buffer &in = v.input;
    cell i = parse_position(in);
    std::size_t n = 0;
    while (i < in.length && in.text[i] != '"') {
        char c = in.text[i++];
        // A backslash that ends the input has nothing to escape and is kept as a plain character.
        if (c == '\\' && i < in.length) {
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
                // This escape yields two characters: 13 is stored here and 10 by the common store
                // below. If only one place is left, 13 takes it and 10 sets the overflow mark.
                if (n < size)
                    out[n++] = 13;
                c = 10;
                break;
            case 'x': {
                int hi = i < in.length ? hex_digit(in.text[i]) : -1;
                int lo = i + 1 < in.length ? hex_digit(in.text[i + 1]) : -1;
                // Both digits are required: \x41 gives 4 * 16 + 1 = 65, the letter A. Otherwise
                // the x stands for itself and the characters after it are read as ordinary text.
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
        // The mark size + 1 sticks, since n can never be below size again.
        if (n < size)
            out[n++] = c;
        else
            n = size + 1;
    }
    // Steps over the closing quote; without one, the string ends with the input.
    in.in = i < in.length ? i + 1 : i;
    return n;
}

void paren(vm &v) {
    std::size_t length;
    // The text excludes the closing parenthesis, so when it reaches the end of the input, none was
    // found.
    const char *text = parse_to(v, ')', &length);
    // In a file a comment may go on in the next line.
    if (text + length >= v.input.text + v.input.length && v.source_id > 0) {
        v.in_comment = true;
        // Ties the open comment to the source it began in.
        v.continued_source = v.source_id;
    }
}

void backslash(vm &v) {
    v.input.in = v.input.length;
}

void dot_paren(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, ')', &length);
    output_text(v, text, length);
}

void dot_quote_compile(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, '"', &length);
    compile_string(v, OP_DOTQ, text, length);
}

// The interpreting half of the word prints at once; dot_quote_compile stores the text behind
// OP_DOTQ instead.
void dot_quote_interpret(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, '"', &length);
    output_text(v, text, length);
}

void s_quote_compile(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, '"', &length);
    compile_string(v, OP_SLIT, text, length);
}

void s_quote_interpret(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, '"', &length);
    push_string(v, text, length);
}

void s_backslash_compile(vm &v) {
    // The pad is only scratch space here, as compile_string copies the text on into the
    // definition.
    std::size_t length = parse_escaped(v, v.pad, PAD_SIZE);
    // Only the overflow mark PAD_SIZE + 1 exceeds the limit, so a string of exactly PAD_SIZE
    // characters is accepted.
    if (length > PAD_SIZE)
        raise(v, THROW_PARSED_STRING_OVERFLOW);
    else
        compile_string(v, OP_SLIT, v.pad, length);
}

void s_backslash_interpret(vm &v) {
    // A local buffer leaves the user's pad untouched; push_string copies the text out before this
    // function returns.
    char buffer[PAD_SIZE];
    std::size_t length = parse_escaped(v, buffer, sizeof buffer);
    if (length > PAD_SIZE)
        raise(v, THROW_PARSED_STRING_OVERFLOW);
    else
        push_string(v, buffer, length);
}

void c_quote(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, '"', &length);
    compile_string(v, OP_CLIT, text, length);
}

void abort_quote(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, '"', &length);
    compile_string(v, OP_ABORTQ, text, length);
}

void sliteral(vm &v) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    cell text = pop_cell(v);
    // Must be refused before the cast below, which would turn -1 into the largest possible size.
    if (length < 0)
        raise(v, THROW_INVALID_NUMERIC_ARGUMENT);
    else
        compile_string(v, OP_SLIT, char_ptr(text), static_cast<std::size_t>(length));
}

// The character passes through unsigned char, so a byte of 0xE9 gives 233 and not a negative cell.
// An empty name means the input ran out, and name[0] must not be read then.
void char_(vm &v) {
    std::size_t length;
    const char *name = parse_name(v, &length);
    if (length == 0)
        raise(v, THROW_ZERO_LENGTH_NAME);
    else if (need(v, 0, 1))
        push_cell(v, static_cast<unsigned char>(name[0]));
}

// Unlike char_, this leaves nothing on the stack now: the character becomes a literal in the
// definition being compiled.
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
    const char *text = parse_to(v, static_cast<char>(pop_cell(v)), &length);
    // The address points into the input line itself, not at a copy, so it is good only as long as
    // that line is.
    push_cell(v, reinterpret_cast<cell>(text));
    push_cell(v, static_cast<cell>(length));
}

void parse_name_(vm &v) {
    if (!need(v, 0, 2))
        return;
    std::size_t length;
    const char *text = parse_name(v, &length);
    push_cell(v, reinterpret_cast<cell>(text));
    push_cell(v, static_cast<cell>(length));
}

// Leaves a counted string in v.word_buffer, which the next call overwrites. With a blank as
// delimiter, all codes up to 32 separate, tabs included. For two blanks followed by "ab cd",
// parsed from 0, start is 2, the scan stops at 4, the length is 2 and the input position becomes
// 5.
void word_(vm &v) {
    if (!need(v, 1))
        return;
    char delimiter = static_cast<char>(top(v));
    input_buffer &in = v.input;
    cell i = parse_position(in);
    while (i < in.length && (in.text[i] == delimiter ||
                             (delimiter == ' ' && static_cast<unsigned char>(in.text[i]) <= ' ')))
        i++;
    cell start = i;
    while (i < in.length && in.text[i] != delimiter &&
           !(delimiter == ' ' && static_cast<unsigned char>(in.text[i]) <= ' '))
        i++;
    std::size_t length = static_cast<std::size_t>(i - start);
    in.in = i < in.length ? i + 1 : i;
    // The length has to fit the single count byte stored below.
    if (length > 255) {
        raise(v, THROW_PARSED_STRING_OVERFLOW);
        return;
    }
    v.word_buffer[0] = static_cast<char>(length);
    ldr::memcpy(v.word_buffer + 1, in.text + start, length);
    // This blank is not part of the count. With the longest token the buffer holds 1 + 255 + 1 =
    // 257 bytes.
    v.word_buffer[1 + length] = ' ';
    // The delimiter was only peeked at, so its cell is reused for the result and no extra room is
    // needed.
    top(v) = reinterpret_cast<cell>(v.word_buffer);
}

void source(vm &v) {
    if (!need(v, 0, 2))
        return;
    push_cell(v, reinterpret_cast<cell>(v.input.text));
    push_cell(v, v.input.length);
}

// Hands out the address of the position, so a program can move the parser by storing there. That
// is why the parsers here fetch it again through parse_position on each call.
void to_in(vm &v) {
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
    // Source -1 is a string under evaluation, which has no next line, so the hook is not asked.
    // The null test must stay ahead of the call.
    bool ok =
        v.source_id != -1 && v.refill != nullptr && v.refill(v.refill_context, &text, &length);
    // The old line is replaced only on success, and parsing restarts at 0; after a failure the
    // input is as it was.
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
    // A null address is accepted with length 0, as there is nothing to read.
    if (text == 0 && length != 0) {
        raise(v, THROW_INVALID_MEMORY_ADDRESS);
        return;
    }
    // The last argument marks the input as a string, the -1 that refill tests for.
    cell code = evaluate(v, char_ptr(text), static_cast<std::size_t>(length), -1);
    // evaluate returns its error as a value, so it has to be put back into v.pending to reach
    // whoever runs this word.
    if (code != 0)
        v.pending = code;
}

void state(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, reinterpret_cast<cell>(&v.state));
}

// A program gets the address and may store any number there, which is why the printing words call
// base_ok before dividing.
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

// Adds digits to the double already on the stack and stops at the first character that is not a
// digit in the base. In base 10, a start of 0 and the text "12a" give 1, then 12, and leave the
// address at "a" with length 1.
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
        // Letters count in either case, and 99 is above the highest base of 36, so any other
        // character ends the loop.
        ucell d = c >= '0' && c <= '9'   ? static_cast<ucell>(c - '0')
                  : c >= 'a' && c <= 'z' ? static_cast<ucell>(c - 'a' + 10)
                  : c >= 'A' && c <= 'Z' ? static_cast<ucell>(c - 'A' + 10)
                                         : 99;
        if (d >= base)
            break;
        // Multiplies the double by the base and adds d. product.high is what spills out of the low
        // cell, and low < d is true just when the addition wrapped, which carries 1 more. What
        // overflows the high cell is lost.
        dcell product = umul(low, base);
        low = product.low + d;
        high = high * base + product.high + (low < d ? 1 : 0);
        p++;
        length--;
    }
    // Four cells come in and four go out, so they are rewritten in place.
    s[-3] = static_cast<cell>(low);
    s[-2] = static_cast<cell>(high);
    s[-1] = reinterpret_cast<cell>(p);
    s[0] = length;
}

void emit(vm &v) {
    if (!need(v, 1))
        return;
    char c = static_cast<char>(pop_cell(v));
    output_text(v, &c, 1);
}

void type_(vm &v) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    cell text = pop_cell(v);
    // A zero or negative length prints nothing, and the cast to an unsigned size is never reached
    // with a negative value.
    if (length > 0)
        output_text(v, char_ptr(text), static_cast<std::size_t>(length));
}

void cr(vm &v) {
    output_text(v, "\n", 1);
}
void space(vm &v) {
    output_text(v, " ", 1);
}

void spaces(vm &v) {
    if (!need(v, 1))
        return;
    for (cell n = pop_cell(v); n > 0; n--)
        output_text(v, " ", 1);
}

void key(vm &v) {
    if (!need(v, 0, 1))
        return;
    // Without a hook the result is -1, so it fails just as a hook with no more input does.
    int c = v.key != nullptr ? v.key(v.key_context) : -1;
    if (c < 0)
        raise(v, THROW_CHARACTER_IO);
    else
        push_cell(v, c);
}

void accept(vm &v) {
    if (!need(v, 2))
        return;
    cell size = pop_cell(v);
    char *buffer = char_ptr(pop_cell(v));
    cell n = 0;
    while (n < size && v.key != nullptr) {
        int c = v.key(v.key_context);
        if (c < 0 || c == '\n' || c == '\r')
            break;
        if ((c == 8 || c == 127) && n > 0) {
            n--;
            // The character is already dropped from the count; this wipes it from the screen by
            // stepping back, printing a blank and stepping back again.
            output_text(v, "\b \b", 3);
            continue;
        }
        buffer[n++] = static_cast<char>(c);
        char echo = static_cast<char>(c);
        output_text(v, &echo, 1);
    }
    // The count covers only what was kept: the line end that stops the loop is neither stored nor
    // echoed.
    push_cell(v, n);
}

// Below 2 the digit loops would divide by zero or never shrink the number; above 36 the digits 0
// to 9 and A to Z run out.
bool base_ok(vm &v) {
    if (v.base >= 2 && v.base <= 36)
        return true;
    raise(v, THROW_INVALID_NUMERIC_ARGUMENT);
    return false;
}

// Appends the digits of ud in the VM's base to the front of the text ending at *start.
void digits_of(vm &v, dcell ud, char **start, const char *limit) {
    auto base = static_cast<ucell>(v.base);
    // Runs at least once, so zero gives the digit 0 and not an empty text. Digits come out lowest
    // first: 123 in base 10 yields 3, 2, 1, each placed in front of the last.
    do {
        ucell r = 0;
        // Long division in two steps: the high cell first, then its remainder together with the
        // low cell. As that remainder is below base, the second quotient fits in one cell.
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
    // The limit text + 1 keeps the first byte free for the minus sign. The digits are made from
    // the magnitude, read as unsigned.
    digits_of(v, negative ? dnegate(d) : d, &start, text + 1);
    if (negative)
        *--start = '-';
    // A number wider than width is printed whole, since the padding count is then zero or
    // negative.
    for (cell pad = width - (end - start); pad > 0; pad--)
        output_text(v, " ", 1);
    output_text(v, start, static_cast<std::size_t>(end - start));
    if (blank)
        output_text(v, " ", 1);
}

dcell of_single(cell n, bool is_signed) {
    // Extends the sign into the high cell: a signed -1 becomes all ones in both cells, while the
    // same cell taken as unsigned gets a high cell of 0.
    return {static_cast<ucell>(n), is_signed && n < 0 ? ~ucell(0) : 0};
}

void dot(vm &v) {
    if (need(v, 1))
        print_double(v, of_single(pop_cell(v), true), true, 0, true);
}

// Takes an address, not a number, and prints the cell stored there.
void question(vm &v) {
    if (need(v, 1))
        print_double(v, of_single(*cell_ptr(pop_cell(v)), true), true, 0, true);
}

// The cell is read as unsigned, so with 64-bit cells -1 prints in decimal as 18446744073709551615.
void u_dot(vm &v) {
    if (need(v, 1))
        print_double(v, of_single(pop_cell(v), false), false, 0, true);
}

void dot_r(vm &v) {
    if (!need(v, 2))
        return;
    // The width lies above the number and must come off first.
    cell width = pop_cell(v);
    print_double(v, of_single(pop_cell(v), true), true, width, false);
}

void u_dot_r(vm &v) {
    if (!need(v, 2))
        return;
    cell width = pop_cell(v);
    print_double(v, of_single(pop_cell(v), false), false, width, false);
}

// The high cell is on top of the stack; push_double keeps the same order, low cell first.
dcell pop_double(vm &v) {
    auto high = static_cast<ucell>(pop_cell(v));
    auto low = static_cast<ucell>(pop_cell(v));
    return {low, high};
}

void push_double(vm &v, dcell d) {
    push_cell(v, static_cast<cell>(d.low));
    push_cell(v, static_cast<cell>(d.high));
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

void less_number(vm &v) {
    // Starts with an empty text at the buffer's end, because hold_char fills it downwards.
    v.hold = v.hold_buffer + HOLD_SIZE;
}

bool hold_char(vm &v, char c) {
    // v.hold is null until a pictured number is begun, so holding a character before that raises
    // the same error as a full buffer.
    if (v.hold == nullptr || v.hold <= v.hold_buffer) {
        raise(v, THROW_PICTURED_OUTPUT_OVERFLOW);
        return false;
    }
    *--v.hold = c;
    return true;
}

// Does one round of the division in digits_of: with 123 in base 10 it holds the character 3 and
// leaves 12 for the next call.
void number_sign(vm &v) {
    if (!need(v, 2) || !base_ok(v))
        return;
    dcell ud = pop_double(v);
    auto base = static_cast<ucell>(v.base);
    ucell r = 0;
    ucell qh = ud.high / base;
    ucell ql = udiv(ud.high % base, ud.low, base, &r);
    push_double(v, {ql, qh});
    hold_char(v, static_cast<char>(r < 10 ? '0' + r : 'A' + r - 10));
}

void number_sign_s(vm &v) {
    // Runs at least once, so zero gives "0". v.pending is tested first: after an error the stack
    // cells are not read, and a number_sign that keeps failing cannot loop forever.
    do {
        number_sign(v);
    } while (v.pending == 0 && (v.sp[0] != 0 || v.sp[-1] != 0));
}

void number_greater(vm &v) {
    if (!need(v, 2))
        return;
    // With no pictured number begun, the result is an empty string rather than a null address.
    if (v.hold == nullptr)
        less_number(v);
    // Address and length replace the two cells of the number that was being converted.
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
    // Goes from the last character to the first, since the buffer grows downwards: "abc" is held
    // as c, b, a and reads "abc" again. It stops as soon as hold_char fails.
    while (length > 0 && hold_char(v, text[length - 1]))
        length--;
}

// Takes a single cell, and only its sign matters. As text is built from right to left, it is
// called after the digits.
void sign(vm &v) {
    if (need(v, 1) && pop_cell(v) < 0)
        hold_char(v, '-');
}

void pad_(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, reinterpret_cast<cell>(v.pad));
}

int text_compare(const char *a, std::size_t alen, const char *b, std::size_t blen) {
    // Only the common part is compared; if it is equal the shorter string is the lesser, so "ab"
    // against "abc" gives -1.
    std::size_t n = alen < blen ? alen : blen;
    int c = ldr::memcmp(a, b, n);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return alen == blen ? 0 : alen < blen ? -1 : 1;
}

void compare(vm &v) {
    if (!need(v, 4))
        return;
    // The declarations are evaluated from left to right, so this order must match the stack from
    // the top down.
    cell u2 = pop_cell(v), a2 = pop_cell(v), u1 = pop_cell(v), a1 = pop_cell(v);
    push_cell(v, text_compare(char_ptr(a1), static_cast<std::size_t>(u1 < 0 ? 0 : u1), char_ptr(a2),
                              static_cast<std::size_t>(u2 < 0 ? 0 : u2)));
}

void search(vm &v) {
    if (!need(v, 4, 3))
        return;
    cell u2 = pop_cell(v), a2 = pop_cell(v);
    cell u1 = v.sp[0], a1 = v.sp[-1];
    // A negative u2 never enters the loop, and an empty pattern matches at once at i = 0 when u1
    // is not negative. Searching "hello" for "ll" stops at i = 2, giving the address plus 2 and a
    // remaining length of 3.
    for (cell i = 0; u2 >= 0 && i + u2 <= u1; i++) {
        if (ldr::memcmp(char_ptr(a1) + i, char_ptr(a2), static_cast<std::size_t>(u2)) == 0) {
            v.sp[-1] = a1 + i;
            v.sp[0] = u1 - i;
            push_cell(v, -1);
            return;
        }
    }
    // The first string's address and length were never popped, so on a miss they stay unchanged
    // under the flag.
    push_cell(v, 0);
}

void slash_string(vm &v) {
    if (!need(v, 3))
        return;
    cell n = pop_cell(v);
    // No bounds are applied: a negative n moves the start back and lengthens the string, and an n
    // above the length leaves a negative length.
    v.sp[-1] += n;
    v.sp[0] -= n;
}

void minus_trailing(vm &v) {
    if (!need(v, 2))
        return;
    const char *text = char_ptr(v.sp[-1]);
    // Strips blanks only, not tabs, and the length test ahead of the read stops an all-blank
    // string at 0.
    while (v.sp[0] > 0 && text[v.sp[0] - 1] == ' ')
        v.sp[0]--;
}

void fill_with(vm &v, int byte) {
    if (!need(v, 2))
        return;
    cell length = pop_cell(v);
    cell text = pop_cell(v);
    // Skips negative lengths, which the cast would turn into huge ones.
    if (length > 0)
        ldr::memset(char_ptr(text), byte, static_cast<std::size_t>(length));
}

void blank(vm &v) {
    fill_with(v, ' ');
}
void erase(vm &v) {
    fill_with(v, 0);
}

void environment_query(vm &v) {
    // Two cells come in, but up to three go out: a double value and the flag.
    if (!need(v, 2, 3))
        return;
    cell length = pop_cell(v);
    const char *name = char_ptr(pop_cell(v));
    word *w = length > 0
                  ? search_wordlist(v.sys->env_wordlist, name, static_cast<std::size_t>(length),
                                    name_hash(name, static_cast<std::size_t>(length)))
                  : nullptr;
    if (w == nullptr) {
        push_cell(v, 0);
        return;
    }
    push_cell(v, w->body()[0]);
    // Double constants keep a second cell in their body; other entries give only the first.
    if (w->code == OP_DO2CONST)
        push_cell(v, w->body()[1]);
    push_cell(v, -1);
}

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

// The high cells decide unless they are equal. The low cells carry no sign, so they are compared
// as unsigned in both modes.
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
    // For the maximum, b wins when a is less; for the minimum, b wins when a is not less. With
    // equal values either choice is the same.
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
    // The top bit of the low cell moves into the lowest bit of the high cell, which a plain shift
    // of each half would lose.
    push_double(v, {d.low << 1, (d.high << 1) | (d.low >> (8 * sizeof(cell) - 1))});
}

void d_two_slash(vm &v) {
    if (!need(v, 2))
        return;
    dcell d = pop_double(v);
    // The lowest bit of the high cell becomes the top bit of the low one. The high cell is shifted
    // as signed to keep the sign, so -3 gives -2: it rounds down, not towards zero.
    push_double(v, {(d.low >> 1) | (d.high << (8 * sizeof(cell) - 1)),
                    static_cast<ucell>(static_cast<cell>(d.high) >> 1)});
}

// Drops the high cell, so a double outside the range of one cell loses its upper half without an
// error.
void d_to_s(vm &v) {
    if (need(v, 2))
        pop_cell(v);
}

void d_abs(vm &v) {
    if (!need(v, 2))
        return;
    dcell d = pop_double(v);
    push_double(v, dnegative(d) ? dnegate(d) : d);
}

// Only leaves a code in v.pending, as quit and bye do; this function itself returns normally.
void abort_(vm &v) {
    v.pending = THROW_ABORT;
}
void quit(vm &v) {
    v.pending = THROW_QUIT;
}
void bye(vm &v) {
    v.pending = RESULT_BYE;
}

constexpr std::uint8_t IMM = WORD_IMMEDIATE;
// For words that make sense only while a definition is being compiled, such as those calling
// compile_string with no interpreting counterpart.
constexpr std::uint8_t IMM_ONLY = WORD_IMMEDIATE | WORD_COMPILE_ONLY;

// Rows with a fifth field have separate actions: the first function compiles, the second serves
// the same name during interpretation.
constexpr builtin ROWS[] = {
    {"(", OP_NATIVE, IMM, paren},
    {"\\", OP_NATIVE, IMM, backslash},
    {".(", OP_NATIVE, IMM, dot_paren},
    {".\"", OP_NATIVE, IMM, dot_quote_compile, dot_quote_interpret},
    {"s\"", OP_NATIVE, IMM, s_quote_compile, s_quote_interpret},
    {"s\\\"", OP_NATIVE, IMM, s_backslash_compile, s_backslash_interpret},
    {"c\"", OP_NATIVE, IMM_ONLY, c_quote},
    {"abort\"", OP_NATIVE, IMM_ONLY, abort_quote},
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
    {"emit", OP_NATIVE, 0, emit},
    {"type", OP_NATIVE, 0, type_},
    {"cr", OP_NATIVE, 0, cr},
    {"space", OP_NATIVE, 0, space},
    {"spaces", OP_NATIVE, 0, spaces},
    {"key", OP_NATIVE, 0, key},
    {"accept", OP_NATIVE, 0, accept},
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
    {"pad", OP_NATIVE, 0, pad_},
    {"compare", OP_NATIVE, 0, compare},
    {"search", OP_NATIVE, 0, search},
    {"/string", OP_NATIVE, 0, slash_string},
    {"-trailing", OP_NATIVE, 0, minus_trailing},
    {"blank", OP_NATIVE, 0, blank},
    {"erase", OP_NATIVE, 0, erase},
    {"environment?", OP_NATIVE, 0, environment_query},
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
    {"abort", OP_NATIVE, 0, abort_},
    {"quit", OP_NATIVE, 0, quit},
    {"bye", OP_NATIVE, 0, bye},
};

} // namespace

const builtin_table TEXT_WORDS = table_of(ROWS);

} // namespace ldr::forth
