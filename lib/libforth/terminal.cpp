// Words of the user's terminal: characters out through the VM's output hook, and keys and
// lines in through its key hook.
#include "lib/libforth/forth_impl.h"

namespace ldr::forth {

namespace {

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
    // A missing hook counts as a failed read, so both raise the same error.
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
    // Input also ends when the buffer is full, without waiting for a line end.
    while (n < size && v.key != nullptr) {
        int c = v.key(v.key_context);
        if (c < 0 || c == '\n' || c == '\r')
            break;
        if ((c == 8 || c == 127) && n > 0) {
            n--;
            // Steps back, blanks the character, then steps back again.
            output_text(v, "\b \b", 3);
            continue;
        }
        buffer[n++] = static_cast<char>(c);
        char echo = static_cast<char>(c);
        output_text(v, &echo, 1);
    }
    push_cell(v, n);
}

// clang-format off
constexpr builtin ROWS[] = {
    {"emit", OP_NATIVE, 0, emit},
    {"type", OP_NATIVE, 0, type_},
    {"cr", OP_NATIVE, 0, cr},
    {"space", OP_NATIVE, 0, space},
    {"spaces", OP_NATIVE, 0, spaces},
    {"key", OP_NATIVE, 0, key},
    {"accept", OP_NATIVE, 0, accept},
};
// clang-format on

} // namespace

const builtin_table TERMINAL_WORDS = table_of(ROWS);

} // namespace ldr::forth
