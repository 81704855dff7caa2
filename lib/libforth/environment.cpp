// The environment: the kit's constants, and environment?, which answers for them and for those
// the host adds.
#include "lib/libforth/forth_impl.h"

namespace ldr::forth {

namespace {

// Looks a name up in the environment word list alone and leaves its value under a true flag, or
// just 0 when the name is unknown. The worst case, a double, turns two cells into three, hence the
// room asked for.
void environment_query(vm &v) {
    if (!need(v, 2, 3))
        return;
    cell length = pop_cell(v);
    const char *name = char_ptr(pop_cell(v));
    // A zero or negative length skips the search, since the cast would turn -1 into a huge size.
    word *w = length > 0
                  ? search_wordlist(v.sys->env_wordlist, name, static_cast<std::size_t>(length),
                                    name_hash(name, static_cast<std::size_t>(length)))
                  : nullptr;
    if (w == nullptr) {
        push_cell(v, 0);
        return;
    }
    // The low cell goes first so that the high one ends on top: MAX-D leaves -1, MAX_N, -1.
    push_cell(v, w->body()[0]);
    if (w->code == OP_DO2CONST)
        push_cell(v, w->body()[1]);
    push_cell(v, -1);
}

constexpr builtin ROWS[] = {
    {"environment?", OP_NATIVE, 0, environment_query},
};

} // namespace

const builtin_table ENVIRONMENT_WORDS = table_of(ROWS);

bool add_environment(system &sys) {
    // The shift is unsigned, so the sign bit becomes 0: 0xFFFFFFFF gives 0x7FFFFFFF with 32-bit
    // cells.
    constexpr cell MAX_N = static_cast<cell>(~ucell(0) >> 1);
    struct constant {
        const char *name;
        cell value;
    };
    const constant constants[] = {
        {"/COUNTED-STRING", 255},
        {"/HOLD", HOLD_SIZE},
        {"/PAD", static_cast<cell>(PAD_SIZE)},
        {"ADDRESS-UNIT-BITS", 8},
        {"FLOORED", 0},
        {"MAX-CHAR", 255},
        {"MAX-N", MAX_N},
        {"MAX-U", -1},
        {"RETURN-STACK-CELLS", RETURN_STACK_CELLS},
        {"STACK-CELLS", STACK_CELLS},
        {"WORDLISTS", MAX_ORDER},
    };
    for (const constant &c : constants) {
        if (!set_env_constant(sys, c.name, c.value))
            return false;
    }
    word *max_d = add_word(sys, sys.env_wordlist, "MAX-D", OP_DO2CONST, 0, 2);
    word *max_ud = add_word(sys, sys.env_wordlist, "MAX-UD", OP_DO2CONST, 0, 2);
    // Either word may be null when the dictionary is full, so both are checked before their bodies
    // are filled.
    if (max_d == nullptr || max_ud == nullptr)
        return false;
    max_d->body()[0] = -1;
    max_d->body()[1] = MAX_N;
    max_ud->body()[0] = -1;
    max_ud->body()[1] = -1;
    return true;
}

} // namespace ldr::forth
