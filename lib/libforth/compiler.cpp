// The compiler: laying down threaded code, colon definitions, control structures (their items
// tagged on the data stack so a mismatch is an error, not a wild branch) and defining words.
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Opcodes compiled since the last check before the compiler adds one, so that no path runs far
// past the guards of the stacks unchecked. The count runs on over branches and calls; where
// paths meet and one of them passed a check the others did not, a check goes there too.
constexpr int CHECK_EVERY = 64;
// The leave chain outside any DO loop.
cell *const NO_LOOP = reinterpret_cast<cell *>(alignof(cell));

cell *here_cell(vm &v) {
    return reinterpret_cast<cell *>(v.sys->here);
}

// The value goes below its tag, so an item at the top is read as v.sp[-1] for the value and
// v.sp[0] for the tag; while_ and endof edit the stack in place on that footing.
void push_item(vm &v, cell value, cell tag) {
    if (!need(v, 0, 2))
        return;
    push_cell(v, value);
    push_cell(v, tag);
}

// Pops a control-flow item with the given tag; raises THROW_CONTROL_MISMATCH when the top is
// not one.
bool pop_item(vm &v, cell tag, cell *value) {
    // Both tests come before any pop, so a mismatch leaves the stack as it was.
    if (depth_of(v) < 2 || top(v) != tag) {
        raise(v, THROW_CONTROL_MISMATCH);
        return false;
    }
    pop_cell(v);
    *value = pop_cell(v);
    return true;
}

// Compiles op and an operand to be resolved later; the operand's address, or null.
cell *compile_forward(vm &v, cell op, cell link) {
    compile_op(v, op);
    // Taken after compile_op, which may lay down an OP_CHECK ahead of the opcode and so move the
    // place of the operand.
    cell *site = here_cell(v);
    compile_cell(v, link);
    // With an error pending compile_cell writes nothing, so site would point at a cell that was
    // never laid down.
    return v.pending != 0 ? nullptr : site;
}

void compile_check(vm &v) {
    // Uses compile_cell and not compile_op: the count is still at its limit here, so compile_op
    // would call back into this function without end.
    compile_cell(v, OP_CHECK);
    v.straight_ops = 0;
    v.checks_compiled++;
}

// A forward branch whose operand holds, until it is resolved, the count of checks compiled when
// it was made.
cell *compile_orig(vm &v, cell op) {
    // The count is read before compile_op runs, so a check that compile_op puts in front of the
    // branch also makes the counts differ, and resolve_orig then adds a check.
    return compile_forward(v, op, v.checks_compiled);
}

// Points the branch at here, with a check first if the path it skips passed one.
void resolve_orig(vm &v, cell orig) {
    auto *site = reinterpret_cast<cell *>(orig);
    // Taken before the check is compiled, so that the branch lands on the check and not behind it.
    // The path that falls through runs the same check.
    cell *target = here_cell(v);
    if (*site != v.checks_compiled)
        compile_check(v);
    *site = reinterpret_cast<cell>(target);
}

// Points a chain of branches (leave, endof) at here, behind a check.
void resolve_chain(vm &v, cell *site) {
    // As in resolve_orig, the target is the check itself. An empty chain needs neither a check nor
    // any patching.
    cell *target = here_cell(v);
    if (site != nullptr)
        compile_check(v);
    while (site != nullptr) {
        // Until it is patched, each operand holds the address of the one before it, so the link
        // must be read before the target overwrites it. The oldest operand holds 0, which ends the
        // walk.
        auto *next = reinterpret_cast<cell *>(*site);
        *site = reinterpret_cast<cell>(target);
        site = next;
    }
}

// Setting leave_chain to NO_LOOP makes leave, i, j and unloop errors until a DO is compiled. State
// -1 means compiling and 0 interpreting.
void start_definition(vm &v, word *w) {
    v.defining = w;
    v.leave_chain = NO_LOOP;
    v.straight_ops = 0;
    v.state = -1;
}

void colon(vm &v) {
    if (v.state != 0) {
        raise(v, THROW_COMPILER_NESTING);
        return;
    }
    std::size_t length;
    const char *name = parse_name(v, &length);
    if (length == 0) {
        raise(v, THROW_ZERO_LENGTH_NAME);
        return;
    }
    // Room for the colon item is checked before the header is made, so a full stack does not leave
    // an unfinished header behind.
    if (!need(v, 0, 2))
        return;
    word *w = make_header(v, name, length, OP_DOCOLON);
    if (w == nullptr)
        return;
    // The word stays hidden and outside its word list until semicolon reveals it, so its own name
    // used in its body finds an earlier word of that name, or none.
    push_item(v, reinterpret_cast<cell>(w), TAG_COLON);
    start_definition(v, w);
}

void colon_noname(vm &v) {
    if (v.state != 0) {
        raise(v, THROW_COMPILER_NESTING);
        return;
    }
    // Three cells: the execution token for the user, and above it the two cells of the colon item.
    // Semicolon takes only the item, which leaves the token on the stack.
    if (!need(v, 0, 3))
        return;
    // The empty name makes reveal clear the hidden flag without linking the word into a word list.
    word *w = make_header(v, "", 0, OP_DOCOLON);
    if (w == nullptr)
        return;
    push_cell(v, reinterpret_cast<cell>(w));
    push_item(v, reinterpret_cast<cell>(w), TAG_COLON);
    start_definition(v, w);
}

// The colon item must be on top, so a control structure still open above it is reported as a
// mismatch. The word is revealed only once OP_EXIT has been laid down without an error.
void semicolon(vm &v) {
    cell w;
    if (!pop_item(v, TAG_COLON, &w))
        return;
    if (reinterpret_cast<word *>(w) != v.defining) {
        raise(v, THROW_CONTROL_MISMATCH); // the definition was abandoned meanwhile
        return;
    }
    compile_op(v, OP_EXIT);
    if (v.pending != 0)
        return;
    reveal(*v.sys, reinterpret_cast<word *>(w));
    v.defining = nullptr;
    v.state = 0;
}

// Only the state changes: defining, the leave chain and the control items stay, so ] can carry on
// with the same definition.
void left_bracket(vm &v) {
    v.state = 0;
}
void right_bracket(vm &v) {
    v.state = -1;
}

void immediate(vm &v) {
    // Acts on the newest header whether or not it is in a word list. There is none after
    // abandon_definition has given its space back.
    if (v.sys->latest != nullptr)
        v.sys->latest->flags |= WORD_IMMEDIATE;
}

void recurse(vm &v) {
    if (v.defining == nullptr) {
        raise(v, THROW_CONTROL_MISMATCH);
        return;
    }
    // Goes through the word pointer because the definition is not yet in a word list and cannot be
    // found by name.
    compile_xt(v, v.defining);
}

void tick(vm &v) {
    word *w = parse_and_find(v);
    if (w != nullptr && need(v, 0, 1))
        push_cell(v, reinterpret_cast<cell>(w));
}

void bracket_tick(vm &v) {
    word *w = parse_and_find(v);
    if (w != nullptr)
        compile_literal(v, reinterpret_cast<cell>(w));
}

void compile_comma(vm &v) {
    if (!need(v, 1))
        return;
    auto *w = reinterpret_cast<word *>(pop_cell(v));
    compile_xt(v, w);
}

// An immediate word is compiled as an ordinary call, which defers its action to run time. For
// another word the code laid down pushes its token and runs compile, so the word is appended to
// whatever is being compiled when the new word runs.
void postpone(vm &v) {
    word *w = parse_and_find(v);
    if (w == nullptr)
        return;
    if (w->flags & WORD_IMMEDIATE) {
        compile_xt(v, w);
        return;
    }
    static constexpr char COMPILE_COMMA[] = "compile,";
    // Looked up in the Forth word list directly, so the search order in force does not matter.
    word *cc = search_wordlist(v.sys->forth_wordlist, COMPILE_COMMA, sizeof COMPILE_COMMA - 1,
                               name_hash(COMPILE_COMMA, sizeof COMPILE_COMMA - 1));
    compile_literal(v, reinterpret_cast<cell>(w));
    compile_xt(v, cc);
}

void bracket_compile(vm &v) {
    word *w = parse_and_find(v);
    if (w != nullptr)
        compile_xt(v, w);
}

void literal(vm &v) {
    if (need(v, 1))
        compile_literal(v, pop_cell(v));
}

void two_literal(vm &v) {
    if (!need(v, 2))
        return;
    cell high = pop_cell(v);
    cell low = pop_cell(v);
    // The low cell is compiled first, so that at run time the high cell ends up on top again.
    compile_literal(v, low);
    compile_literal(v, high);
}

void if_(vm &v) {
    cell *orig = compile_orig(v, OP_QBRANCH);
    // The item holds the address of the branch operand, not of the opcode, because resolve_orig
    // writes through it.
    if (orig != nullptr)
        push_item(v, reinterpret_cast<cell>(orig), TAG_ORIG);
}

void then(vm &v) {
    cell orig;
    if (pop_item(v, TAG_ORIG, &orig))
        resolve_orig(v, orig);
}

void else_(vm &v) {
    cell orig;
    if (!pop_item(v, TAG_ORIG, &orig))
        return;
    // The branch over the else part is laid down before the IF branch is resolved, so a false
    // condition lands behind it, at the start of the else part.
    cell *ahead = compile_orig(v, OP_BRANCH);
    if (ahead == nullptr)
        return;
    resolve_orig(v, orig);
    push_item(v, reinterpret_cast<cell>(ahead), TAG_ORIG);
}

void begin(vm &v) {
    push_item(v, reinterpret_cast<cell>(here_cell(v)), TAG_DEST);
}

// A backward branch knows its target already, so the operand is final at once and needs no later
// resolving.
void back_to(vm &v, cell op) {
    cell dest;
    if (!pop_item(v, TAG_DEST, &dest))
        return;
    compile_op(v, op);
    compile_cell(v, dest);
}

void until(vm &v) {
    back_to(v, OP_QBRANCH_BACK);
}
void again(vm &v) {
    back_to(v, OP_BRANCH_BACK);
}

// Turns the item (dest, TAG_DEST) into (orig, TAG_ORIG) with (dest, TAG_DEST) back on top. Repeat
// can then take the destination first and the exit branch next, and a further while in the same
// loop finds its destination on top.
void while_(vm &v) {
    if (depth_of(v) < 2 || top(v) != TAG_DEST) {
        raise(v, THROW_CONTROL_MISMATCH);
        return;
    }
    cell *orig = compile_orig(v, OP_QBRANCH);
    if (orig == nullptr || !need(v, 2, 4))
        return;
    cell dest = v.sp[-1];
    v.sp[-1] = reinterpret_cast<cell>(orig);
    v.sp[0] = TAG_ORIG;
    push_item(v, dest, TAG_DEST);
}

void repeat(vm &v) {
    again(v);
    // If again failed, the items it expected are not there, and then would work on the wrong ones.
    if (v.pending == 0)
        then(v);
}

// Opens a loop by saving the enclosing leave chain on the data stack, under the loop's own item,
// so loops nest. A null chain means a loop without exits so far, which differs from NO_LOOP.
void do_common(vm &v, cell op) {
    if (!need(v, 0, 3))
        return;
    cell *saved = v.leave_chain;
    v.leave_chain = nullptr;
    // The operand of ?DO starts the chain with link 0, so loop_common resolves it to the loop's
    // end together with the leaves.
    if (op == OP_QDO)
        v.leave_chain = compile_forward(v, OP_QDO, 0);
    else
        compile_op(v, OP_DO);
    push_cell(v, reinterpret_cast<cell>(saved));
    // Taken after the DO opcode, so the jump back repeats the body without setting up the loop
    // again.
    push_item(v, reinterpret_cast<cell>(here_cell(v)), TAG_DO);
}

void do_(vm &v) {
    do_common(v, OP_DO);
}
void question_do(vm &v) {
    do_common(v, OP_QDO);
}

void loop_common(vm &v, cell op) {
    cell dest;
    if (!pop_item(v, TAG_DO, &dest))
        return;
    auto *saved = reinterpret_cast<cell *>(pop_cell(v));
    compile_op(v, op);
    compile_cell(v, dest);
    if (v.pending != 0)
        return;
    // Resolved after the loop opcode and its operand, so each exit lands behind the loop. Only
    // then does the enclosing loop's chain come back into force.
    resolve_chain(v, v.leave_chain);
    v.leave_chain = saved;
}

void loop(vm &v) {
    loop_common(v, OP_LOOP);
}
void plus_loop(vm &v) {
    loop_common(v, OP_PLOOP);
}

void leave(vm &v) {
    if (v.leave_chain == NO_LOOP) {
        raise(v, THROW_LOOP_PARAMETERS_UNAVAILABLE);
        return;
    }
    // The operand links to the former head of the chain and its address becomes the new head.
    // After two leaves in a DO loop the second points to the first, and the first holds 0.
    cell *site = compile_forward(v, OP_LEAVE, reinterpret_cast<cell>(v.leave_chain));
    if (site != nullptr)
        v.leave_chain = site;
}

void case_(vm &v) {
    // The value of a case item is the head of its chain of endof branches; 0 is the empty chain.
    push_item(v, 0, TAG_CASE);
}

void of(vm &v) {
    if (depth_of(v) < 2 || (top(v) != TAG_CASE)) {
        raise(v, THROW_CONTROL_MISMATCH);
        return;
    }
    cell *orig = compile_orig(v, OP_OF);
    // The item goes above the case item, so endof takes it off and finds the case item below.
    if (orig != nullptr)
        push_item(v, reinterpret_cast<cell>(orig), TAG_OF);
}

void endof(vm &v) {
    cell orig;
    if (!pop_item(v, TAG_OF, &orig))
        return;
    if (depth_of(v) < 2 || top(v) != TAG_CASE) {
        raise(v, THROW_CONTROL_MISMATCH);
        return;
    }
    // The new branch links to the case item's current chain and then replaces it as the head. The
    // OF branch is resolved only after that, so a value that did not match goes on behind this
    // branch, at the next test.
    cell *site = compile_forward(v, OP_BRANCH, v.sp[-1]);
    if (site == nullptr)
        return;
    v.sp[-1] = reinterpret_cast<cell>(site);
    resolve_orig(v, orig);
}

void endcase(vm &v) {
    cell chain;
    if (!pop_item(v, TAG_CASE, &chain))
        return;
    // The drop comes before the point where the endof branches land, so only the path that reached
    // endcase without taking one runs it.
    compile_op(v, OP_DROP);
    resolve_chain(v, reinterpret_cast<cell *>(chain));
}

void does(vm &v) {
    compile_op(v, OP_DOES);
    v.straight_ops = 0; // the action is entered through a checked call
}

void create(vm &v) {
    create_named(v, OP_DOVAR);
}

void variable(vm &v) {
    if (create_named(v, OP_DOVAR) != nullptr)
        comma(v, 0);
}

void two_variable(vm &v) {
    // The second cell is added only if the first one fitted, so a full dictionary raises one
    // error, not two.
    if (create_named(v, OP_DOVAR) != nullptr && comma(v, 0))
        comma(v, 0);
}

void constant(vm &v) {
    if (!need(v, 1))
        return;
    // The value is taken before the name is parsed, so it is gone from the stack even if creating
    // the word fails.
    cell x = pop_cell(v);
    if (create_named(v, OP_DOCONST) != nullptr)
        comma(v, x);
}

void two_constant(vm &v) {
    if (!need(v, 2))
        return;
    cell x2 = pop_cell(v);
    cell x1 = pop_cell(v);
    if (create_named(v, OP_DO2CONST) != nullptr && comma(v, x1))
        comma(v, x2);
}

void value(vm &v) {
    if (!need(v, 1))
        return;
    cell x = pop_cell(v);
    // Unlike a constant, whose value compile_xt copies into the code, a value is compiled as a
    // fetch from its body, so a later to is seen by code compiled before it.
    if (create_named(v, OP_DOVALUE) != nullptr)
        comma(v, x);
}

void defer(vm &v) {
    if (create_named(v, OP_DODEFER) != nullptr)
        comma(v, 0);
}

void buffer_colon(vm &v) {
    if (!need(v, 1))
        return;
    cell size = pop_cell(v);
    // Tested before the cast, which would turn -1 into the largest size_t.
    if (size < 0) {
        raise(v, THROW_INVALID_NUMERIC_ARGUMENT);
        return;
    }
    if (create_named(v, OP_DOVAR) != nullptr)
        allot_bytes(v, static_cast<std::size_t>(size));
}

// The word named next, which must have the given code; raises THROW_INVALID_NAME_ARGUMENT
// otherwise.
word *parse_word_of(vm &v, std::uint16_t code) {
    word *w = parse_and_find(v);
    // A word of the wrong kind must be refused before its body is touched: the callers treat the
    // first body cell as the stored value or token.
    if (w != nullptr && w->code != code) {
        raise_named(v, THROW_INVALID_NAME_ARGUMENT, "invalid name argument: ", w->name, w->length);
        return nullptr;
    }
    return w;
}

void to_compile(vm &v) {
    word *w = parse_word_of(v, OP_DOVALUE);
    if (w == nullptr)
        return;
    // The name is parsed now but the store happens at run time: the operand is the address of the
    // value's body.
    compile_op(v, OP_TO);
    compile_cell(v, reinterpret_cast<cell>(w->body()));
}

void to_interpret(vm &v) {
    word *w = parse_word_of(v, OP_DOVALUE);
    if (w != nullptr && need(v, 1))
        w->body()[0] = pop_cell(v);
}

void is_compile(vm &v) {
    word *w = parse_word_of(v, OP_DODEFER);
    if (w == nullptr)
        return;
    // Compiles the same code as a literal address followed by a store, so the token is taken from
    // the stack when the definition runs.
    compile_literal(v, reinterpret_cast<cell>(w->body()));
    compile_op(v, OP_STORE);
}

void is_interpret(vm &v) {
    word *w = parse_word_of(v, OP_DODEFER);
    if (w != nullptr && need(v, 1))
        w->body()[0] = pop_cell(v);
}

void action_of_compile(vm &v) {
    word *w = parse_word_of(v, OP_DODEFER);
    if (w == nullptr)
        return;
    compile_literal(v, reinterpret_cast<cell>(w->body()));
    compile_op(v, OP_FETCH);
}

void action_of_interpret(vm &v) {
    word *w = parse_word_of(v, OP_DODEFER);
    if (w != nullptr && need(v, 0, 1))
        push_cell(v, w->body()[0]);
}

word *deferred(vm &v, cell xt) {
    auto *w = reinterpret_cast<word *>(xt);
    // The token comes from the user, so valid_xt must accept it before the code field is read.
    if (!valid_xt(*v.sys, w) || w->code != OP_DODEFER) {
        raise(v, THROW_UNSUPPORTED_OPERATION);
        return nullptr;
    }
    return w;
}

void defer_fetch(vm &v) {
    if (!need(v, 1))
        return;
    word *w = deferred(v, top(v));
    if (w != nullptr)
        top(v) = w->body()[0];
}

void defer_store(vm &v) {
    if (!need(v, 2))
        return;
    // The deferred word is on top and its new token below. It is checked while both are still on
    // the stack, so an error consumes neither.
    word *w = deferred(v, top(v));
    if (w == nullptr)
        return;
    pop_cell(v);
    w->body()[0] = pop_cell(v);
}

void to_body(vm &v) {
    if (!need(v, 1))
        return;
    auto *w = reinterpret_cast<word *>(top(v));
    // Only words with data behind the header have a body to hand out; colon definitions and native
    // words raise THROW_NOT_CREATED.
    if (!valid_xt(*v.sys, w) ||
        (w->code != OP_DOVAR && w->code != OP_DODOES && w->code != OP_DOCONST &&
         w->code != OP_DO2CONST && w->code != OP_DOVALUE && w->code != OP_DODEFER)) {
        raise(v, THROW_NOT_CREATED);
        return;
    }
    top(v) = reinterpret_cast<cell>(w->body());
}

void allot(vm &v) {
    if (!need(v, 1))
        return;
    allot_signed(v, pop_cell(v));
}

void c_comma(vm &v) {
    if (!need(v, 1))
        return;
    // Takes a single byte, so here may end up unaligned; align or the next header rounds it up
    // again.
    auto *p = static_cast<unsigned char *>(allot_bytes(v, 1));
    cell c = pop_cell(v);
    if (p != nullptr)
        *p = static_cast<unsigned char>(c);
}

void align(vm &v) {
    align_here(*v.sys);
}

void unused(vm &v) {
    // Counts the bytes left in the current area only, not what a further area could add.
    if (need(v, 0, 1))
        push_cell(v, static_cast<cell>(v.sys->area->limit - v.sys->here));
}

// A marker's body: the dictionary point before it and the search order to restore.
struct marker_state {
    dict_area *area;
    char *here;
    wordlist *current;
    int order_count;
    wordlist *order[MAX_ORDER];
};

void marker_action(vm &v) {
    system &sys = *v.sys;
    // The words forgotten may hold the definition being compiled.
    if (v.defining != nullptr)
        abandon_definition(v);
    // Copied out first, because forget_from may free the area that holds the marker's own body.
    marker_state state;
    ldr::memcpy(&state, v.running->body(), sizeof state);
    forget_from(sys, state.area, state.here);
    sys.current = state.current;
    sys.order_count = state.order_count;
    ldr::memcpy(sys.order, state.order, sizeof sys.order);
}

void marker(vm &v) {
    system &sys = *v.sys;
    // Recorded before the header is made, so running the marker forgets the marker itself too. If
    // making the header opens a new area, the state still names the old one.
    marker_state state{sys.area, sys.here, sys.current, sys.order_count, {}};
    ldr::memcpy(state.order, sys.order, sizeof state.order);
    word *w = create_named(v, OP_NATIVE);
    if (w == nullptr)
        return;
    // For OP_NATIVE the parameter is the function to call, as in add_primitive.
    w->param = reinterpret_cast<cell>(&marker_action);
    void *body = allot_bytes(v, aligned_size(sizeof state));
    if (body != nullptr)
        ldr::memcpy(body, &state, sizeof state);
}

constexpr std::uint8_t IMM = WORD_IMMEDIATE;
// For words that make sense only inside a definition, such as the control structures: they run at
// once but are marked as compile-only.
constexpr std::uint8_t IMM_ONLY = WORD_IMMEDIATE | WORD_COMPILE_ONLY;

// Rows with two functions give the compiling action first and the interpreting one second.
constexpr builtin ROWS[] = {
    {":", OP_NATIVE, 0, colon},
    {":noname", OP_NATIVE, 0, colon_noname},
    {";", OP_NATIVE, IMM_ONLY, semicolon},
    {"[", OP_NATIVE, IMM, left_bracket},
    {"]", OP_NATIVE, 0, right_bracket},
    {"immediate", OP_NATIVE, 0, immediate},
    {"recurse", OP_NATIVE, IMM_ONLY, recurse},
    {"'", OP_NATIVE, 0, tick},
    {"[']", OP_NATIVE, IMM_ONLY, bracket_tick},
    {"compile,", OP_NATIVE, 0, compile_comma},
    {"postpone", OP_NATIVE, IMM_ONLY, postpone},
    {"[compile]", OP_NATIVE, IMM_ONLY, bracket_compile},
    {"literal", OP_NATIVE, IMM_ONLY, literal},
    {"2literal", OP_NATIVE, IMM_ONLY, two_literal},
    {"if", OP_NATIVE, IMM_ONLY, if_},
    {"else", OP_NATIVE, IMM_ONLY, else_},
    {"then", OP_NATIVE, IMM_ONLY, then},
    {"begin", OP_NATIVE, IMM_ONLY, begin},
    {"while", OP_NATIVE, IMM_ONLY, while_},
    {"repeat", OP_NATIVE, IMM_ONLY, repeat},
    {"until", OP_NATIVE, IMM_ONLY, until},
    {"again", OP_NATIVE, IMM_ONLY, again},
    {"do", OP_NATIVE, IMM_ONLY, do_},
    {"?do", OP_NATIVE, IMM_ONLY, question_do},
    {"loop", OP_NATIVE, IMM_ONLY, loop},
    {"+loop", OP_NATIVE, IMM_ONLY, plus_loop},
    {"leave", OP_NATIVE, IMM_ONLY, leave},
    {"case", OP_NATIVE, IMM_ONLY, case_},
    {"of", OP_NATIVE, IMM_ONLY, of},
    {"endof", OP_NATIVE, IMM_ONLY, endof},
    {"endcase", OP_NATIVE, IMM_ONLY, endcase},
    {"does>", OP_NATIVE, IMM_ONLY, does},
    {"create", OP_NATIVE, 0, create},
    {"variable", OP_NATIVE, 0, variable},
    {"2variable", OP_NATIVE, 0, two_variable},
    {"constant", OP_NATIVE, 0, constant},
    {"2constant", OP_NATIVE, 0, two_constant},
    {"value", OP_NATIVE, 0, value},
    {"defer", OP_NATIVE, 0, defer},
    {"buffer:", OP_NATIVE, 0, buffer_colon},
    {"to", OP_NATIVE, IMM, to_compile, to_interpret},
    {"is", OP_NATIVE, IMM, is_compile, is_interpret},
    {"action-of", OP_NATIVE, IMM, action_of_compile, action_of_interpret},
    {"defer@", OP_NATIVE, 0, defer_fetch},
    {"defer!", OP_NATIVE, 0, defer_store},
    {">body", OP_NATIVE, 0, to_body},
    {"allot", OP_NATIVE, 0, allot},
    {"c,", OP_NATIVE, 0, c_comma},
    {"align", OP_NATIVE, 0, align},
    {"unused", OP_NATIVE, 0, unused},
    {"marker", OP_NATIVE, 0, marker},
};

} // namespace

const builtin_table COMPILER_WORDS = table_of(ROWS);

// Does nothing once an error is pending, so callers may lay down several cells in a row and test
// v.pending once at the end.
void compile_cell(vm &v, cell x) {
    if (v.pending == 0)
        comma(v, x);
}

void compile_op(vm &v, cell op) {
    // The count starts at 0 and the first 64 opcodes bring it to 64, so the 65th finds the limit
    // reached, gets a check in front of it and leaves the count at 1. Operands are not counted.
    if (v.straight_ops >= CHECK_EVERY)
        compile_check(v);
    compile_cell(v, op);
    v.straight_ops++;
}

void compile_literal(vm &v, cell x) {
    compile_op(v, OP_LIT);
    compile_cell(v, x);
}

void compile_xt(vm &v, word *w) {
    if (!valid_xt(*v.sys, w)) {
        raise(v, THROW_INVALID_MEMORY_ADDRESS);
        return;
    }
    // Inside a definition the loop words need an open DO loop. When nothing is being defined there
    // is no loop to judge by, so they are let through.
    if ((w->code == OP_I || w->code == OP_J || w->code == OP_UNLOOP) && v.leave_chain == NO_LOOP &&
        v.defining != nullptr) {
        raise(v, THROW_LOOP_PARAMETERS_UNAVAILABLE);
        return;
    }
    // Each kind of word gets the shortest code for it: a colon definition a direct call to its
    // body, a constant its present value, a variable its address, a value a fetch from its body.
    switch (w->code) {
    case OP_DOCOLON:
        compile_op(v, OP_CALL);
        compile_cell(v, reinterpret_cast<cell>(w->body()));
        break;
    case OP_DOCONST:
        compile_literal(v, w->body()[0]);
        break;
    case OP_DOVAR:
        compile_literal(v, reinterpret_cast<cell>(w->body()));
        break;
    case OP_DOVALUE:
        compile_op(v, OP_LIT_FETCH);
        compile_cell(v, reinterpret_cast<cell>(w->body()));
        break;
    default:
        // Codes below OP_DOCOLON are opcodes that stand on their own and are laid down as they
        // are. The others need their word at run time, so OP_EXEC carries its address. New codes
        // must be numbered with this border in mind.
        if (w->code < OP_DOCOLON) {
            compile_op(v, w->code);
        } else {
            compile_op(v, OP_EXEC);
            compile_cell(v, reinterpret_cast<cell>(w));
        }
    }
}

// Ends compilation in every case, and gives the space back only for a word that is still hidden.
// Such a word is in no word list, so nothing has to be unlinked.
void abandon_definition(vm &v) {
    system &sys = *v.sys;
    word *w = v.defining;
    v.state = 0;
    v.defining = nullptr;
    v.leave_chain = NO_LOOP;
    if (w == nullptr || !(w->flags & WORD_HIDDEN))
        return;
    // Give back the dictionary space of the definition when nothing was made after it: a word or
    // a word list made meanwhile (between [ and ]) lies above it and must stay.
    auto *start = const_cast<char *>(w->name);
    auto *newest_list = reinterpret_cast<char *>(sys.wordlists);
    // The definition may lie in an earlier area than the current one, and here must not be moved
    // to an address outside the current area.
    bool in_area = start >= sys.area->start && start <= sys.here;
    if (in_area && sys.latest == w && !(newest_list >= start && newest_list < sys.here)) {
        // The name is stored in front of the header, so going back to it frees both and the code
        // behind them. An unnamed word's name pointer marks the same place.
        sys.here = start;
        sys.latest = nullptr;
    }
}

} // namespace ldr::forth
