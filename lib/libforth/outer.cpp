// The text interpreter: parsing the input line, finding names, converting numbers, and running
// a text to its end with the errors nobody caught reported the way the host expects; and the
// words that end a text early.
#include "lib/libforth/arith.h"
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

struct throw_message {
    int code;
    const char *text;
};

// A code that is missing here can still be raised: its message then gives the number.
constexpr throw_message THROW_MESSAGES[] = {
    {THROW_STACK_OVERFLOW, "stack overflow"},
    {THROW_STACK_UNDERFLOW, "stack underflow"},
    {THROW_RETURN_STACK_OVERFLOW, "return stack overflow"},
    {THROW_RETURN_STACK_UNDERFLOW, "return stack underflow"},
    {THROW_LOOPS_TOO_DEEP, "do-loops nested too deeply"},
    {THROW_DICTIONARY_OVERFLOW, "dictionary overflow"},
    {THROW_INVALID_MEMORY_ADDRESS, "invalid memory address"},
    {THROW_DIVISION_BY_ZERO, "division by zero"},
    {THROW_RESULT_OUT_OF_RANGE, "result out of range"},
    {THROW_ARGUMENT_TYPE_MISMATCH, "argument type mismatch"},
    {THROW_UNKNOWN_WORD, "unknown word"},
    {THROW_COMPILE_ONLY, "interpreting a compile-only word"},
    {THROW_ZERO_LENGTH_NAME, "attempt to use a zero-length string as a name"},
    {THROW_PICTURED_OUTPUT_OVERFLOW, "pictured numeric output string overflow"},
    {THROW_PARSED_STRING_OVERFLOW, "parsed string overflow"},
    {THROW_NAME_TOO_LONG, "definition name too long"},
    {THROW_UNSUPPORTED_OPERATION, "unsupported operation"},
    {THROW_CONTROL_MISMATCH, "control structure mismatch"},
    {THROW_INVALID_NUMERIC_ARGUMENT, "invalid numeric argument"},
    {THROW_LOOP_PARAMETERS_UNAVAILABLE, "loop parameters unavailable"},
    {THROW_COMPILER_NESTING, "compiler nesting"},
    {THROW_NOT_CREATED, ">body used on a word not made by create"},
    {THROW_INVALID_NAME_ARGUMENT, "invalid name argument"},
    {THROW_SEARCH_ORDER_OVERFLOW, "search-order overflow"},
    {THROW_SEARCH_ORDER_UNDERFLOW, "search-order underflow"},
    {THROW_CHARACTER_IO, "exception in sending or receiving a character"},
    {THROW_CONDITIONAL, "[if], [else] or [then] exception"},
};

// Standard text of a throw code, or null.
const char *throw_text(int code) {
    for (const throw_message &m : THROW_MESSAGES) {
        if (m.code == code)
            return m.text;
    }
    return nullptr;
}

bool is_blank(char c) {
    // Control characters count as blanks too. Without the cast, bytes from 0x80 up would be
    // negative where char is signed and would pass for blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

bool is_name(const char *name, std::size_t length, const char *of) {
    // The lengths are compared first, so a name that merely begins like the other does not match.
    return ldr::strlen(of) == length && same_name(name, of, length);
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Above each base up to 36, so the caller's test d >= base refuses the character.
    return 99;
}

// Moves the error out of the VM into a return value; left in pending, it would be taken for a
// failure of the next word.
cell take_pending(vm &v) {
    cell code = v.pending;
    v.pending = 0;
    return code;
}

// Skips the words of an [if] part not taken, up to the [else] or [then] that ends it; false
// when the line ended first (the skipping goes on in the next line).
bool skip_conditional(vm &v) {
    while (v.skip_depth > 0) {
        std::size_t length;
        const char *name = parse_name(v, &length);
        if (length == 0)
            return false;
        // Nested parts are counted so that only the outer level's words end the skipping. In `[if]
        // a [else] b [then] c [else] d`, skipped from depth 1, the depth goes to 2, the first
        // [else] is ignored, [then] brings it back to 1, and the second [else] ends it at d.
        if (is_name(name, length, "[if]"))
            v.skip_depth++;
        else if (is_name(name, length, "[else]") && v.skip_depth == 1)
            v.skip_depth = 0;
        else if (is_name(name, length, "[then]"))
            v.skip_depth--;
    }
    return true;
}

bool finish_comment(vm &v) {
    std::size_t length;
    const char *text = parse_to(v, ')', &length);
    // parse_to stops at the end of the text when it finds no parenthesis, so a stop there means
    // that the comment goes on in the next line.
    v.in_comment = text + length >= v.input.text + v.input.length;
    return !v.in_comment;
}

bool to_number(vm &v, const char *text, std::size_t length, ucell *low, ucell *high,
               bool *is_double) {
    const char *p = text, *end = text + length;
    *is_double = false;
    // A character in quotes stands for its code: 'A' is 65. This comes before the base prefixes,
    // so '#' between quotes is a character as well.
    if (length == 3 && p[0] == '\'' && p[2] == '\'') {
        *low = static_cast<unsigned char>(p[1]);
        *high = 0;
        return true;
    }
    ucell base = static_cast<ucell>(v.base);
    // A prefix overrides the base for this number alone, and the minus sign comes after it: $-ff
    // is -255.
    if (p < end && (*p == '#' || *p == '$' || *p == '%')) {
        base = *p == '#' ? 10 : *p == '$' ? 16 : 2;
        p++;
    }
    bool negative = p < end && *p == '-';
    if (negative)
        p++;
    // A trailing point makes a double and is no digit, so `12.` gives 12 in two cells.
    if (p < end && end[-1] == '.') {
        *is_double = true;
        end--;
    }
    // Nothing is left to convert, as for `-`, `$` or `.` alone, so these are not numbers.
    if (p == end)
        return false;
    ucell lo = 0, hi = 0;
    // Below this, lo has 8 free bits at the top, so lo * base + d cannot overflow for bases up to
    // 36 and the short path is enough.
    constexpr ucell SMALL = ~ucell(0) >> 8;
    for (; p < end; p++) {
        ucell d = static_cast<ucell>(digit_value(*p));
        if (d >= base)
            return false;
        if (hi == 0 && lo < SMALL) {
            lo = lo * base + d;
        } else {
            // Multiplies both cells by the base: the high part of the low product moves into hi,
            // and a sum below d means that adding the digit has wrapped and carries 1. A value
            // beyond two cells loses its top bits.
            double_of<ucell> product = umul(lo, base);
            lo = product.low + d;
            hi = hi * base + product.high + (lo < d ? 1 : 0);
        }
    }
    if (negative) {
        // Negates both cells even for a single, whose caller then uses only the low one.
        double_of<ucell> n = dnegate(double_of<ucell>{lo, hi});
        lo = n.low;
        hi = n.high;
    }
    *low = lo;
    *high = hi;
    return true;
}

// Takes what find_word did not know: compiles the number or pushes it, according to v.state.
// Returns 0 or the throw code, with pending cleared.
cell interpret_number(vm &v, const char *name, std::size_t length) {
    ucell low = 0, high = 0;
    bool is_double = false;
    if (!to_number(v, name, length, &low, &high, &is_double)) {
        raise_named(v, THROW_UNKNOWN_WORD, "unknown word: ", name, length);
        return take_pending(v);
    }
    if (v.state != 0) {
        // The low cell is compiled first, so that at run time the high cell ends up on top, in the
        // same order as the pushes below.
        compile_literal(v, static_cast<cell>(low));
        if (is_double)
            compile_literal(v, static_cast<cell>(high));
        return take_pending(v);
    }
    if (!need(v, 0, 2))
        return take_pending(v);
    push_cell(v, static_cast<cell>(low));
    if (is_double)
        push_cell(v, static_cast<cell>(high));
    return 0;
}

// The report and reset of an error nobody caught: the kit's own errors print their message and
// become RESULT_ERROR_EXIT; like ABORT, the stacks go back to where this text began.
cell end_with_error(vm &v, cell code, cell *rp, cell *cp, cell *catch_frame, cell depth) {
    // Three ways out: ABORT" prints its own text and keeps its code; standard codes below it,
    // apart from QUIT, print a message; anything else, such as ABORT or a positive code, passes
    // through in silence.
    if (code == THROW_ABORT_QUOTE) {
        if (v.abort_text != nullptr) {
            output_text(v, v.abort_text, v.abort_length);
            output_text(v, "\n", 1);
        }
    } else if (code < THROW_ABORT_QUOTE && code >= THROW_LOWEST_STANDARD && code != THROW_QUIT) {
        // A code from a plain `throw` comes without a message, so raise fills in the usual one;
        // the pending it sets is cleared below.
        if (v.message[0] == '\0')
            raise(v, static_cast<int>(code));
        text_out(v, v.message, true);
        code = RESULT_ERROR_EXIT;
    }
    v.message[0] = '\0';
    v.abort_text = nullptr;
    v.pending = 0;
    if (v.state != 0)
        abandon_definition(v);
    v.skip_depth = 0;
    v.in_comment = false;
    v.rp = rp;
    v.cp = cp;
    v.catch_frame = catch_frame;
    // With no run active the data stack is emptied altogether; inside one, it goes back only to
    // the depth this text found, which spares the outer program's items. QUIT keeps the stack
    // unless its depth is out of bounds.
    if (code != THROW_QUIT)
        v.sp = v.s0 + (v.nesting == 0 ? 0 : depth);
    else if (depth_of(v) < 0 || depth_of(v) > STACK_CELLS)
        v.sp = v.s0;
    return code;
}

// Handles names until the text ends, then returns 0, or returns the first throw code. A
// definition, a comment or a skipped part may still be open at that point; its state stays in v
// for the next line.
cell interpret(vm &v) {
    system &sys = *v.sys;
    for (;;) {
        if ((v.in_comment || v.skip_depth > 0) && v.continued_source != v.source_id) {
            // A comment or a skipped [if] part never runs on into another input source.
            v.in_comment = false;
            v.skip_depth = 0;
        }
        if (v.in_comment && !finish_comment(v))
            return 0;
        if (v.skip_depth > 0 && !skip_conditional(v))
            return 0;
        std::size_t length;
        const char *name = parse_name(v, &length);
        if (length == 0)
            return 0;
        // Words are looked up before numbers, so a word named `10` would hide the number.
        word *w = find_word(sys, name, length);
        cell code;
        if (w == nullptr) {
            code = interpret_number(v, name, length);
        } else if (v.state != 0 && !(w->flags & WORD_IMMEDIATE)) {
            compile_xt(v, w);
            code = take_pending(v);
        } else if (v.state == 0 && (w->flags & WORD_COMPILE_ONLY)) {
            raise_named(v, THROW_COMPILE_ONLY, "compile-only word: ", name, length);
            code = take_pending(v);
        } else if (v.state == 0 && (w->flags & WORD_DUAL)) {
            // Such a word keeps its interpreting function in its first body cell. It is called
            // directly, without run, so running is set and pending collected here, as L_OP_NATIVE
            // does for other native words.
            v.running = w;
            reinterpret_cast<primitive>(w->body()[0])(v);
            code = take_pending(v);
        } else {
            code = execute_word(v, w);
        }
        if (code != 0)
            return code;
    }
}

// Only sets pending: L_OP_NATIVE turns it into a throw once the function returns, so the code
// takes the same path as one from `throw`.
void abort_(vm &v) {
    v.pending = THROW_ABORT;
}
void quit(vm &v) {
    v.pending = THROW_QUIT;
}
void bye(vm &v) {
    v.pending = RESULT_BYE;
}

constexpr builtin ROWS[] = {
    {"abort", OP_NATIVE, 0, abort_},
    {"quit", OP_NATIVE, 0, quit},
    {"bye", OP_NATIVE, 0, bye},
};

} // namespace

const builtin_table INTERPRETER_WORDS = table_of(ROWS);

// Records the error but does not leave the caller, who has to return by itself; pending takes
// effect when the interpreter next looks at it.
void raise(vm &v, int code) {
    const char *text = throw_text(code);
    if (text != nullptr) {
        ldr::snprintf(v.message, sizeof v.message, "Error: %s", text);
    } else {
        ldr::snprintf(v.message, sizeof v.message, "Error: exception %d", code);
    }
    v.pending = code;
}

void raise_named(vm &v, int code, const char *prefix, const char *name, std::size_t length) {
    // The name points into the input and has no terminator, so it is printed by length, and at
    // most 64 characters of it so that a long one does not fill the message.
    int shown = length > 64 ? 64 : static_cast<int>(length);
    ldr::snprintf(v.message, sizeof v.message, "Error: %s%.*s", prefix, shown, name);
    v.pending = code;
}

// The result points into the input text, and length 0 means that the text has run out. One blank
// after the name is consumed: from 0 in "dup 1", the name ends at 3 and in.in becomes 4.
const char *parse_name(vm &v, std::size_t *length) {
    input_buffer &in = v.input;
    cell i = parse_position(in);
    while (i < in.length && is_blank(in.text[i]))
        i++;
    cell start = i;
    while (i < in.length && !is_blank(in.text[i]))
        i++;
    *length = static_cast<std::size_t>(i > start ? i - start : 0);
    in.in = i < in.length ? i + 1 : i;
    return in.text + start;
}

// Leading delimiters are not skipped, so the result may be empty. "abc) x" gives 3 characters and
// leaves in.in at 4, past the delimiter; without a delimiter the rest of the text is taken.
const char *parse_to(vm &v, char delimiter, std::size_t *length) {
    input_buffer &in = v.input;
    cell i = parse_position(in);
    cell start = i;
    while (i < in.length && in.text[i] != delimiter)
        i++;
    *length = static_cast<std::size_t>(i - start);
    in.in = i < in.length ? i + 1 : i;
    return in.text + start;
}

// Null means that an error has been raised, so the caller has only to return.
word *parse_and_find(vm &v) {
    std::size_t length;
    const char *name = parse_name(v, &length);
    if (length == 0) {
        raise(v, THROW_ZERO_LENGTH_NAME);
        return nullptr;
    }
    word *w = find_word(*v.sys, name, length);
    if (w == nullptr)
        raise_named(v, THROW_UNKNOWN_WORD, "unknown word: ", name, length);
    return w;
}

cell evaluate(vm &v, const char *text, std::size_t length, cell source) {
    // The input is put back after an error too, so the outer text goes on from its own position.
    // The code is passed up without a report.
    input_buffer saved = v.input;
    cell saved_source = v.source_id;
    v.input = {text, static_cast<cell>(length), 0};
    v.source_id = source;
    cell code = interpret(v);
    v.input = saved;
    v.source_id = saved_source;
    return code;
}

cell exec_buffer(vm &v, const char *text, std::size_t length) {
    input_buffer saved = v.input;
    // These marks are taken before the text runs, because end_with_error needs them to undo what a
    // failed text left on the stacks.
    cell *rp = v.rp;
    cell *cp = v.cp;
    cell *catch_frame = v.catch_frame;
    cell depth = depth_of(v);
    v.input = {text, static_cast<cell>(length), 0};
    cell code = interpret(v);
    if (code != 0)
        code = end_with_error(v, code, rp, cp, catch_frame, depth);
    v.input = saved;
    // Success is reported as RESULT_OUT_OF_TEXT, since interpret returns 0 only when the text has
    // run out.
    return code != 0 ? code : RESULT_OUT_OF_TEXT;
}

cell exec(vm &v, const char *text) {
    return exec_buffer(v, text, ldr::strlen(text));
}

cell end_input(vm &v) {
    v.in_comment = false;
    // An open comment is closed without complaint. An open definition is named before an open
    // [if], so one message comes out even when both are open, and both are cleared below.
    const char *what = v.state != 0       ? "Error: unterminated definition"
                       : v.skip_depth > 0 ? "Error: unterminated [if]"
                                          : nullptr;
    if (what == nullptr)
        return RESULT_OUT_OF_TEXT;
    text_out(v, what, true);
    if (v.state != 0)
        abandon_definition(v);
    v.skip_depth = 0;
    return RESULT_ERROR_EXIT;
}

} // namespace ldr::forth
