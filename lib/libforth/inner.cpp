// The inner interpreter: token-threaded code dispatched by computed goto, with the top of the
// parameter stack kept in a register. Each handler checks that the items it takes are there;
// calls, returns, loops, backward branches and every few straight-line opcodes check the stacks'
// bounds, and guard cells around each stack take what grows in between.
#include "lib/libforth/arith.h"
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Where a caught word comes back to: `catch` sets ip here before dispatching, so a colon word's
// exit and a primitive's NEXT both arrive at L_OP_CATCH_END.
constexpr cell CATCH_END_CODE[] = {OP_CATCH_END};
constexpr unsigned CELL_BITS = 8 * sizeof(cell);

// Rounds up, because ip must land on the cell after an inline text and its padding: with 8-byte
// cells, 9 bytes take 2 cells.
ucell cells_for(ucell bytes) {
    return aligned_size(bytes) / sizeof(cell);
}

// Cells at any address a program gives: x86 does not mind, and memcpy keeps C++ from minding.
cell load(cell address) {
    cell x;
    __builtin_memcpy(&x, reinterpret_cast<const void *>(address), sizeof x);
    return x;
}

void store(cell address, cell x) {
    __builtin_memcpy(reinterpret_cast<void *>(address), &x, sizeof x);
}

// Negating as a ucell keeps the lowest cell defined: its magnitude does not fit a cell but does
// fit a ucell.
ucell uabs(cell x) {
    return x < 0 ? ucell(0) - static_cast<ucell>(x) : static_cast<ucell>(x);
}

// Multiplies the magnitudes and then puts the sign on the double result: -3 times 4 is umul(3, 4)
// = 12, negated to -12.
dcell signed_product(cell a, cell b) {
    dcell p = umul(uabs(a), uabs(b));
    return (a < 0) != (b < 0) ? dnegate(p) : p;
}

struct quotient {
    cell quot;
    cell rem;
    int error; // 0, or the throw code
};

// On failure quot and rem are zero and only error counts, so callers test error before they change
// the stack. The floored argument decides how -7 by 2 comes out: -4 remainder 1 when true, -3
// remainder -1 when false.
quotient divide(dcell n, cell d, bool floored) {
    ucell q = 0, r = 0;
    int error = 0;
    if (!sdiv(n, static_cast<ucell>(d), floored, &q, &r, &error))
        return {0, 0, error};
    return {static_cast<cell>(q), static_cast<cell>(r), 0};
}

} // namespace

// Keep the handlers apart so that each ends in its own indirect jump.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-gcse", "no-crossjumping")))
#endif
cell run(vm &v, const cell *ip) {
    // NEXT uses an opcode's value as the index here, so the list must follow the order of those
    // values; the assertion below compares only the number of entries.
    static const void *const labels[] = {
#define FORTH_LABEL(name) &&L_##name,
        FORTH_OPCODES(FORTH_LABEL)
#undef FORTH_LABEL
    };
    static_assert(sizeof labels / sizeof labels[0] == OP_COUNT_OF_CODES);

    system &sys = *v.sys;
    cell *const s0 = v.s0;
    // With n items sp is s0 + n - 1: the top is in tos and the second item at sp[0]. The first
    // push on an empty stack spills a meaningless tos into s0[0], so the items' own slots are
    // s0[1] to s0[n].
    cell *const sp_low = s0 - 1; // register sp of an empty stack
    const ucell sp_span = STACK_CELLS;
    cell *const r0 = v.r0;
    const ucell rp_span = RETURN_STACK_CELLS;
    // Where this run's share of the return stack begins. It and cp_entry are put back on the way
    // out, and cp_entry also separates this run's return addresses and catch frames from those of
    // an outer run.
    cell *const rp_entry = v.rp;
    cell *const cp_high = v.c0 + CALL_STACK_CELLS;
    cell *const cp_entry = v.cp;
    cell *sp = v.sp - 1;
    cell tos = v.sp[0];
    cell *rp = v.rp;
    cell *cp = v.cp;
    word *w = nullptr;
    cell code = 0;
    quotient q{};

    // Runs nest when a native word calls back into the interpreter, and each level takes C++
    // stack. The refusal comes before nesting is raised, so this return needs no decrement;
    // pending moves into the result so that the error is seen once.
    if (v.nesting >= MAX_NESTING) {
        raise(v, THROW_RETURN_STACK_OVERFLOW);
        code = v.pending;
        v.pending = 0;
        return code;
    }
    v.nesting++;

#define NEXT goto *labels[*ip++]
// The value is computed before sp moves, so x may read tos or sp[0], as PUSH(sp[0]) does for
// `over`.
#define PUSH(x)                                                                                    \
    do {                                                                                           \
        cell pushed_ = (x);                                                                        \
        *++sp = tos;                                                                               \
        tos = pushed_;                                                                             \
    } while (0)
#define DROP1 (tos = *sp--)
// Leaves v.sp pointing at the top item in memory, the form native words work on. After a call that
// may move the stacks, LOAD has to bring the registers up to date.
#define SAVE()                                                                                     \
    do {                                                                                           \
        sp[1] = tos;                                                                               \
        v.sp = sp + 1;                                                                             \
        v.rp = rp;                                                                                 \
        v.cp = cp;                                                                                 \
    } while (0)
#define LOAD()                                                                                     \
    do {                                                                                           \
        sp = v.sp - 1;                                                                             \
        tos = v.sp[0];                                                                             \
        rp = v.rp;                                                                                 \
        cp = v.cp;                                                                                 \
    } while (0)
// The unsigned casts fold two tests into one: an sp below sp_low gives a negative difference,
// which turns into a huge ucell and exceeds the span just as an overflow does.
#define CHECK_STACKS()                                                                             \
    do {                                                                                           \
        if (__builtin_expect(static_cast<ucell>(sp - sp_low) > sp_span ||                          \
                                 static_cast<ucell>(rp - r0) > rp_span || cp > cp_high,            \
                             0))                                                                   \
            goto stack_fault;                                                                      \
    } while (0)
// Every handler checks, before it touches them, that the n items it takes are there: the depth
// checks at calls and branches see only the net depth, which a word taking one item more than
// the stack held and pushing a result back leaves legal (`2 *` on an empty stack).
#define NEED(n)                                                                                    \
    do {                                                                                           \
        if (__builtin_expect(sp < s0 + ((n)-1), 0))                                                \
            goto underflow;                                                                        \
    } while (0)
// raise writes the message and sets pending; pending is cleared at once because the code travels
// to throw_code in the local variable.
#define FAIL(c)                                                                                    \
    do {                                                                                           \
        code = (c);                                                                                \
        raise(v, code);                                                                            \
        v.pending = 0;                                                                             \
        goto throw_code;                                                                           \
    } while (0)
// For xts taken from the data stack or from a deferred word's cell, which could hold any number;
// the test comes before w is dereferenced.
#define DISPATCH_W()                                                                               \
    do {                                                                                           \
        if (__builtin_expect(!valid_xt(sys, w), 0))                                                \
            FAIL(THROW_INVALID_MEMORY_ADDRESS);                                                    \
        goto *labels[w->code];                                                                     \
    } while (0)
#define SKIP_TEXT(length) (ip += cells_for(static_cast<ucell>(length)))
#define U(x) static_cast<ucell>(x)
#define C(x) static_cast<cell>(x)
#define FLAG(x) ((x) ? C(-1) : C(0))

    NEXT;

L_OP_HALT:
    // Checked before saving, so that a fault of the last few opcodes is still reported by this
    // run. Results stay on the data stack; anything left on the return stack is dropped.
    CHECK_STACKS();
    SAVE();
    v.rp = rp_entry;
    v.cp = cp_entry;
    v.nesting--;
    return 0;
L_OP_LIT:
    PUSH(*ip++);
    NEXT;
// The return address skips the operand cell that holds the target. It goes on the call stack,
// apart from the return stack, so an item left over from `>r` is not taken for it.
L_OP_CALL:
    *++cp = reinterpret_cast<cell>(ip + 1);
    ip = reinterpret_cast<const cell *>(*ip);
    CHECK_STACKS();
    NEXT;
// w has to be set before the jump, since handlers such as L_OP_DOCOLON and L_OP_DOVAR find the
// word's body through it.
L_OP_EXEC:
    w = reinterpret_cast<word *>(*ip++);
    goto *labels[w->code];
L_OP_BRANCH:
    ip = reinterpret_cast<const cell *>(*ip);
    NEXT;
// A loop that leaves an item behind each time round would grow a stack without end; the check on
// the way back stops it.
L_OP_BRANCH_BACK:
    ip = reinterpret_cast<const cell *>(*ip);
    CHECK_STACKS();
    NEXT;
L_OP_QBRANCH:
    NEED(1);
    if (tos == 0)
        ip = reinterpret_cast<const cell *>(*ip);
    else
        ip++;
    DROP1;
    NEXT;
L_OP_QBRANCH_BACK:
    NEED(1);
    if (tos == 0)
        ip = reinterpret_cast<const cell *>(*ip);
    else
        ip++;
    DROP1;
    CHECK_STACKS();
    NEXT;
// Equal limit and start mean no rounds: the branch passes over the loop and nothing goes on the
// return stack. Otherwise rp[0] is the index and rp[-1] the limit, the layout that `i`, `loop` and
// `+loop` rely on. Both paths drop the two items.
L_OP_QDO:
    NEED(2);
    if (sp[0] == tos) {
        ip = reinterpret_cast<const cell *>(*ip);
    } else {
        rp[1] = sp[0];
        rp[2] = tos;
        rp += 2;
        ip++;
    }
    tos = sp[-1];
    sp -= 2;
    NEXT;
// Tests for equality only, so a start above the limit counts on through the wrap-around, which
// adding as ucell keeps defined. At the end the index and limit are dropped and ip steps over the
// branch target.
L_OP_LOOP : {
    cell i = C(U(rp[0]) + 1);
    if (i != rp[-1]) {
        rp[0] = i;
        ip = reinterpret_cast<const cell *>(*ip);
        CHECK_STACKS();
    } else {
        rp -= 2;
        ip++;
    }
    NEXT;
}
// Ends when the index crosses between limit - 1 and limit, in either direction. d is the distance
// from the limit; a crossing flips the sign bit from d to nd while d and n have different sign
// bits. Limit 10, index 8, step 3: d = -2, nd = 1, so it ends; step 1 gives nd = -1 and goes on.
// The d ^ n term keeps a distance that wraps past the largest cell from counting as a crossing.
L_OP_PLOOP : {
    NEED(1);
    cell n = tos;
    DROP1;
    cell d = C(U(rp[0]) - U(rp[-1]));
    cell nd = C(U(d) + U(n));
    if (((d ^ nd) & (d ^ n)) < 0) {
        rp -= 2;
        ip++;
    } else {
        rp[0] = C(U(rp[0]) + U(n));
        ip = reinterpret_cast<const cell *>(*ip);
        CHECK_STACKS();
    }
    NEXT;
}
L_OP_LEAVE:
    rp -= 2;
    ip = reinterpret_cast<const cell *>(*ip);
    NEXT;
// On a match both items go and the code after the operand runs; otherwise only the tested value
// goes, so the selector is still there for the next `of`.
L_OP_OF:
    NEED(2);
    if (sp[0] == tos) {
        tos = sp[-1];
        sp -= 2;
        ip++;
    } else {
        DROP1;
        ip = reinterpret_cast<const cell *>(*ip);
    }
    NEXT;
// The text lies in the code right after its length cell, so the pushed address points into the
// compiled word and ip has to jump over the text.
L_OP_SLIT : {
    cell length = *ip++;
    PUSH(reinterpret_cast<cell>(ip));
    PUSH(length);
    SKIP_TEXT(length);
    NEXT;
}
// The count byte belongs to the text, hence the 1 added: a count of 7 takes 8 bytes, one 8-byte
// cell.
L_OP_CLIT:
    PUSH(reinterpret_cast<cell>(ip));
    SKIP_TEXT(1 + *reinterpret_cast<const unsigned char *>(ip));
    NEXT;
L_OP_DOTQ : {
    cell length = *ip++;
    output_text(v, reinterpret_cast<const char *>(ip), static_cast<std::size_t>(length));
    SKIP_TEXT(length);
    NEXT;
}
L_OP_ABORTQ : {
    NEED(1);
    cell length = *ip++;
    cell flag = tos;
    DROP1;
    if (flag != 0) {
        // The text is not copied: abort_text points into the code until end_with_error prints it
        // or a catch clears it.
        v.abort_text = reinterpret_cast<const char *>(ip);
        v.abort_length = static_cast<std::size_t>(length);
        v.message[0] = '\0';
        code = THROW_ABORT_QUOTE;
        goto throw_code;
    }
    SKIP_TEXT(length);
    NEXT;
}
L_OP_LIT_FETCH:
    PUSH(*reinterpret_cast<const cell *>(*ip++));
    NEXT;
L_OP_TO:
    NEED(1);
    *reinterpret_cast<cell *>(*ip++) = tos;
    DROP1;
    NEXT;
// Ends the defining word here: ip stands at the code after `does>`, which is stored as the newest
// word's action and runs later, through L_OP_DODOES.
L_OP_DOES:
    if (sys.latest != nullptr) {
        sys.latest->code = OP_DODOES;
        sys.latest->param = reinterpret_cast<cell>(ip);
    }
    goto L_OP_EXIT;
L_OP_CATCH_END : {
    // A fault of the caught word is the caught word's.
    CHECK_STACKS();
    // The word may have left things on the return stack; they go with the frame.
    cell *frame = cp - 3;
    // The caught word's return has brought cp back to the frame's last cell, so the frame starts
    // three below it. The data stack is left alone, which keeps the word's results under the 0.
    v.catch_frame = reinterpret_cast<cell *>(frame[0]);
    ip = reinterpret_cast<const cell *>(frame[2]);
    rp = reinterpret_cast<cell *>(frame[3]);
    cp = frame - 1;
    PUSH(0);
    NEXT;
}
L_OP_CHECK:
    CHECK_STACKS();
    NEXT;

L_OP_EXIT:
    CHECK_STACKS();
    // A return address at or below cp_entry belongs to an outer run; popping it would continue
    // that run's code inside this one.
    if (__builtin_expect(cp <= cp_entry, 0))
        FAIL(THROW_RETURN_STACK_UNDERFLOW);
    ip = reinterpret_cast<const cell *>(*cp--);
    NEXT;
L_OP_DUP:
    NEED(1);
    *++sp = tos;
    NEXT;
L_OP_DROP:
    NEED(1);
    DROP1;
    NEXT;
L_OP_SWAP : {
    NEED(2);
    cell t = sp[0];
    sp[0] = tos;
    tos = t;
    NEXT;
}
L_OP_OVER:
    NEED(2);
    PUSH(sp[0]);
    NEXT;
L_OP_ROT : {
    NEED(3);
    cell a = sp[-1];
    sp[-1] = sp[0];
    sp[0] = tos;
    tos = a;
    NEXT;
}
L_OP_MROT : {
    NEED(3);
    cell c = tos;
    tos = sp[0];
    sp[0] = sp[-1];
    sp[-1] = c;
    NEXT;
}
L_OP_NIP:
    NEED(2);
    sp--;
    NEXT;
L_OP_TUCK : {
    NEED(2);
    cell a = sp[0];
    sp[0] = tos;
    *++sp = a;
    NEXT;
}
L_OP_QDUP:
    NEED(1);
    if (tos != 0)
        *++sp = tos;
    NEXT;
L_OP_2DUP:
    NEED(2);
    sp[1] = tos;
    sp[2] = sp[0];
    sp += 2;
    NEXT;
L_OP_2DROP:
    NEED(2);
    tos = sp[-1];
    sp -= 2;
    NEXT;
L_OP_2SWAP : {
    NEED(4);
    cell a = sp[-2], b = sp[-1];
    sp[-2] = sp[0];
    sp[-1] = tos;
    sp[0] = a;
    tos = b;
    NEXT;
}
L_OP_2OVER : {
    NEED(4);
    cell a = sp[-2], b = sp[-1];
    sp[1] = tos;
    sp[2] = a;
    sp += 2;
    tos = b;
    NEXT;
}
L_OP_PICK : {
    // The index is on the stack too, so n + 2 items are needed. An empty stack has sp - s0 = -1,
    // which refuses every n, so this test does the work of NEED. The copy replaces the index, and
    // sp stays where it is.
    cell n = tos;
    if (n < 0 || n >= sp - s0)
        FAIL(THROW_STACK_UNDERFLOW);
    tos = sp[-n];
    NEXT;
}
L_OP_ROLL : {
    cell n = tos;
    if (n < 0 || n >= sp - s0)
        FAIL(THROW_STACK_UNDERFLOW);
    tos = sp[-n];
    // Closes the gap the rolled item leaves. With a b c and n = 2, tos becomes a, then b and c
    // move one cell down, and the result is b c a.
    ldr::memmove(sp - n, sp - n + 1, static_cast<std::size_t>(n) * sizeof(cell));
    sp--;
    NEXT;
}
L_OP_DEPTH : {
    cell d = sp + 1 - s0;
    PUSH(d);
    NEXT;
}
L_OP_TO_R:
    NEED(1);
    *++rp = tos;
    DROP1;
    NEXT;
// rp is not checked here: taking from an empty return stack leaves rp at r0 - 1, which the next
// CHECK_STACKS finds.
L_OP_R_FROM:
    PUSH(*rp--);
    NEXT;
L_OP_R_FETCH:
    PUSH(*rp);
    NEXT;
// `do` keeps its limit and index on the return stack exactly as `2>r` does.
L_OP_DO:
L_OP_2TO_R:
    NEED(2);
    // The deeper item goes first, so `2r>` gives the pair back in its old order.
    rp[1] = sp[0];
    rp[2] = tos;
    rp += 2;
    tos = sp[-1];
    sp -= 2;
    NEXT;
L_OP_2R_FROM:
    PUSH(rp[-1]);
    PUSH(rp[0]);
    rp -= 2;
    NEXT;
L_OP_2R_FETCH:
    PUSH(rp[-1]);
    PUSH(rp[0]);
    NEXT;
// Sums, differences and products go through ucell so that they wrap; signed overflow would be
// undefined in C++.
L_OP_PLUS:
    NEED(2);
    tos = C(U(*sp--) + U(tos));
    NEXT;
L_OP_MINUS:
    NEED(2);
    tos = C(U(*sp--) - U(tos));
    NEXT;
L_OP_STAR:
    NEED(2);
    tos = C(U(*sp--) * U(tos));
    NEXT;
L_OP_SLASH:
    NEED(2);
    if (tos == 0)
        FAIL(THROW_DIVISION_BY_ZERO);
    // The lowest cell divided by -1 overflows, and x86 traps on it, so -1 is served by a wrapping
    // negation instead.
    tos = tos == -1 ? C(ucell(0) - U(sp[0])) : sp[0] / tos;
    sp--;
    NEXT;
L_OP_MOD:
    NEED(2);
    if (tos == 0)
        FAIL(THROW_DIVISION_BY_ZERO);
    tos = tos == -1 ? 0 : sp[0] % tos;
    sp--;
    NEXT;
L_OP_SLASH_MOD : {
    NEED(2);
    if (tos == 0)
        FAIL(THROW_DIVISION_BY_ZERO);
    cell n = sp[0];
    if (tos == -1) {
        sp[0] = 0;
        tos = C(ucell(0) - U(n));
    } else {
        sp[0] = n % tos;
        tos = n / tos;
    }
    NEXT;
}
L_OP_NEGATE:
    NEED(1);
    tos = C(ucell(0) - U(tos));
    NEXT;
L_OP_ABS:
    NEED(1);
    tos = C(uabs(tos));
    NEXT;
L_OP_MIN : {
    NEED(2);
    cell a = *sp--;
    if (a < tos)
        tos = a;
    NEXT;
}
L_OP_MAX : {
    NEED(2);
    cell a = *sp--;
    if (a > tos)
        tos = a;
    NEXT;
}
L_OP_ONE_PLUS:
    NEED(1);
    tos = C(U(tos) + 1);
    NEXT;
L_OP_ONE_MINUS:
    NEED(1);
    tos = C(U(tos) - 1);
    NEXT;
L_OP_TWO_STAR:
    NEED(1);
    tos = C(U(tos) << 1);
    NEXT;
L_OP_TWO_SLASH:
    NEED(1);
    tos >>= 1;
    NEXT;
L_OP_AND:
    NEED(2);
    tos &= *sp--;
    NEXT;
L_OP_OR:
    NEED(2);
    tos |= *sp--;
    NEXT;
L_OP_XOR:
    NEED(2);
    tos ^= *sp--;
    NEXT;
L_OP_INVERT:
    NEED(1);
    tos = ~tos;
    NEXT;
L_OP_LSHIFT : {
    NEED(2);
    ucell n = U(tos);
    DROP1;
    // C++ leaves a shift by the cell's width or more undefined, and x86 uses only the low bits of
    // the count: 64 on a 64-bit cell would shift by nothing instead of giving 0.
    tos = n >= CELL_BITS ? 0 : C(U(tos) << n);
    NEXT;
}
L_OP_RSHIFT : {
    NEED(2);
    ucell n = U(tos);
    DROP1;
    tos = n >= CELL_BITS ? 0 : C(U(tos) >> n);
    NEXT;
}
L_OP_EQUAL:
    NEED(2);
    tos = FLAG(*sp-- == tos);
    NEXT;
L_OP_NOT_EQUAL:
    NEED(2);
    tos = FLAG(*sp-- != tos);
    NEXT;
L_OP_LESS:
    NEED(2);
    tos = FLAG(*sp-- < tos);
    NEXT;
L_OP_GREATER:
    NEED(2);
    tos = FLAG(*sp-- > tos);
    NEXT;
L_OP_ULESS:
    NEED(2);
    tos = FLAG(U(*sp--) < U(tos));
    NEXT;
L_OP_UGREATER:
    NEED(2);
    tos = FLAG(U(*sp--) > U(tos));
    NEXT;
L_OP_ZERO_EQUAL:
    NEED(1);
    tos = FLAG(tos == 0);
    NEXT;
L_OP_ZERO_NOT_EQUAL:
    NEED(1);
    tos = FLAG(tos != 0);
    NEXT;
L_OP_ZERO_LESS:
    NEED(1);
    tos = FLAG(tos < 0);
    NEXT;
L_OP_ZERO_GREATER:
    NEED(1);
    tos = FLAG(tos > 0);
    NEXT;
// Subtracting low moves the range down to 0, so one unsigned comparison covers both ends. For low
// 3 and high 7, 5 gives 2 < 4, true; 7 gives 4 < 4, false; 2 wraps to a huge number, false.
L_OP_WITHIN : {
    NEED(3);
    cell low = sp[0], n = sp[-1];
    sp -= 2;
    tos = FLAG(U(n) - U(low) < U(tos) - U(low));
    NEXT;
}
L_OP_FETCH:
    NEED(1);
    tos = load(tos);
    NEXT;
L_OP_STORE:
    NEED(2);
    store(tos, sp[0]);
    tos = sp[-1];
    sp -= 2;
    NEXT;
L_OP_CFETCH:
    NEED(1);
    tos = load_byte(tos);
    NEXT;
L_OP_CSTORE:
    NEED(2);
    store_byte(tos, sp[0]);
    tos = sp[-1];
    sp -= 2;
    NEXT;
L_OP_PLUS_STORE:
    NEED(2);
    store(tos, C(U(load(tos)) + U(sp[0])));
    tos = sp[-1];
    sp -= 2;
    NEXT;
// The second cell is loaded first, while tos still holds the address. The cell at the lower
// address becomes the top item, which matches L_OP_2STORE.
L_OP_2FETCH:
    NEED(1);
    *++sp = load(tos + C(sizeof(cell)));
    tos = load(tos);
    NEXT;
L_OP_2STORE:
    NEED(3);
    store(tos, sp[0]);
    store(tos + C(sizeof(cell)), sp[-1]);
    tos = sp[-2];
    sp -= 3;
    NEXT;
L_OP_CELL_PLUS:
    NEED(1);
    tos = C(U(tos) + sizeof(cell));
    NEXT;
L_OP_CELLS:
    NEED(1);
    tos = C(U(tos) * sizeof(cell));
    NEXT;
L_OP_CHAR_PLUS:
    NEED(1);
    tos = C(U(tos) + 1);
    NEXT;
L_OP_CHARS:
    NEED(1);
    NEXT;
L_OP_ALIGNED:
    NEED(1);
    tos = C(aligned_size(U(tos)));
    NEXT;
L_OP_COUNT : {
    NEED(1);
    cell length = load_byte(tos);
    tos = C(U(tos) + 1);
    PUSH(length);
    NEXT;
}
L_OP_EXECUTE:
    NEED(1);
    w = reinterpret_cast<word *>(tos);
    DROP1;
    DISPATCH_W();
// Frames are linked through their first cell, so catches nest. The other three cells hold the data
// depth once the xt is gone, the ip to go on from, and rp.
L_OP_CATCH:
    NEED(1);
    w = reinterpret_cast<word *>(tos);
    DROP1;
    // The frame goes on the call stack, where no program can reach it.
    cp[1] = reinterpret_cast<cell>(v.catch_frame);
    cp[2] = sp + 1 - s0;
    cp[3] = reinterpret_cast<cell>(ip);
    cp[4] = reinterpret_cast<cell>(rp);
    v.catch_frame = cp + 1;
    cp += 4;
    ip = CATCH_END_CODE;
    // The frame is already linked, so a call stack overflow found here is caught by this same
    // `catch`.
    CHECK_STACKS();
    DISPATCH_W();
L_OP_THROW:
    NEED(1);
    code = tos;
    DROP1;
    if (code == 0)
        NEXT;
    // Clears any older message, so that end_with_error writes the one that belongs to this code.
    v.message[0] = '\0';
    goto throw_code;
L_OP_UNLOOP:
    rp -= 2;
    NEXT;
L_OP_I:
    PUSH(rp[0]);
    NEXT;
// The inner loop's index and limit take rp[0] and rp[-1], which puts the outer index at rp[-2].
L_OP_J:
    PUSH(rp[-2]);
    NEXT;
L_OP_TRUE:
    PUSH(-1);
    NEXT;
L_OP_FALSE:
    PUSH(0);
    NEXT;
L_OP_BL:
    PUSH(' ');
    NEXT;
L_OP_S_TO_D:
    NEED(1);
    PUSH(tos < 0 ? -1 : 0);
    NEXT;
L_OP_UM_STAR : {
    NEED(2);
    dcell p = umul(U(sp[0]), U(tos));
    sp[0] = C(p.low);
    tos = C(p.high);
    NEXT;
}
L_OP_M_STAR : {
    NEED(2);
    dcell p = signed_product(sp[0], tos);
    sp[0] = C(p.low);
    tos = C(p.high);
    NEXT;
}
L_OP_UM_SLASH_MOD : {
    NEED(3);
    ucell d = U(tos), high = U(sp[0]), low = U(sp[-1]), r = 0;
    if (d == 0)
        FAIL(THROW_DIVISION_BY_ZERO);
    // The quotient fits one cell only while high < d: high 1, low 0 divided by 1 would be one more
    // than the largest ucell.
    if (high >= d)
        FAIL(THROW_RESULT_OUT_OF_RANGE);
    tos = C(udiv(high, low, d, &r));
    sp--;
    sp[0] = C(r);
    NEXT;
}
L_OP_SM_SLASH_REM:
    NEED(3);
    q = divide(dcell{U(sp[-1]), U(sp[0])}, tos, false);
    goto remainder_and_quotient;
L_OP_FM_SLASH_MOD:
    NEED(3);
    q = divide(dcell{U(sp[-1]), U(sp[0])}, tos, true);
    goto remainder_and_quotient;
// The product keeps both its cells, so it may exceed one cell as long as the quotient fits.
L_OP_STAR_SLASH_MOD:
    NEED(3);
    q = divide(signed_product(sp[-1], sp[0]), tos, false);
    goto remainder_and_quotient;
L_OP_STAR_SLASH:
    NEED(3);
    q = divide(signed_product(sp[-1], sp[0]), tos, false);
    if (q.error != 0)
        FAIL(q.error);
    tos = q.quot;
    sp -= 2;
    NEXT;
// Three items become two: the remainder takes the lowest one's slot and the quotient is in tos.
// The error is tested first, so a failed division has not moved sp.
remainder_and_quotient:
    if (q.error != 0)
        FAIL(q.error);
    tos = q.quot;
    sp--;
    sp[0] = q.rem;
    NEXT;
L_OP_FILL : {
    NEED(3);
    cell length = sp[0];
    // Zero or less writes nothing; without the test a negative length would turn into a huge
    // size_t.
    if (length > 0)
        ldr::memset(reinterpret_cast<void *>(sp[-1]), static_cast<int>(tos),
                    static_cast<std::size_t>(length));
    tos = sp[-2];
    sp -= 3;
    NEXT;
}
L_OP_MOVE : {
    NEED(3);
    if (tos > 0)
        ldr::memmove(reinterpret_cast<void *>(sp[0]), reinterpret_cast<void *>(sp[-1]),
                     static_cast<std::size_t>(tos));
    tos = sp[-2];
    sp -= 3;
    NEXT;
}
// Copies from the low end up, so an overlap spreads: from p to p + 1 with length 3, "abcd" becomes
// "aaaa". memmove would give "aabc".
L_OP_CMOVE : {
    NEED(3);
    auto *from = reinterpret_cast<const unsigned char *>(sp[-1]);
    auto *to = reinterpret_cast<unsigned char *>(sp[0]);
    for (cell i = 0; i < tos; i++)
        to[i] = from[i];
    tos = sp[-2];
    sp -= 3;
    NEXT;
}
// Copies from the high end down, so text can move up over itself: the same move turns "abcd" into
// "aabc".
L_OP_CMOVE_UP : {
    NEED(3);
    auto *from = reinterpret_cast<const unsigned char *>(sp[-1]);
    auto *to = reinterpret_cast<unsigned char *>(sp[0]);
    for (cell i = tos; i > 0; i--)
        to[i - 1] = from[i - 1];
    tos = sp[-2];
    sp -= 3;
    NEXT;
}
L_OP_HERE:
    PUSH(reinterpret_cast<cell>(sys.here));
    NEXT;
L_OP_COMMA:
    NEED(1);
    // Room is tested before the write, so a full dictionary leaves both here and the item
    // unchanged.
    if (static_cast<std::size_t>(sys.area->limit - sys.here) < sizeof(cell))
        FAIL(THROW_DICTIONARY_OVERFLOW);
    store(reinterpret_cast<cell>(sys.here), tos);
    sys.here += sizeof(cell);
    DROP1;
    NEXT;
L_OP_SPLUS : {
    NEED(3);
    // Adds a single to a double by extending its sign into the high cell. For 5 plus -1, low wraps
    // to 4, which is below the addend, so carry is 1 and high is 0 + all ones + 1 = 0.
    ucell low = U(sp[-1]) + U(tos);
    ucell carry = low < U(tos) ? 1 : 0;
    ucell high = U(sp[0]) + (tos < 0 ? ~ucell(0) : 0) + carry;
    sp[-1] = C(low);
    tos = C(high);
    sp--;
    NEXT;
}
L_OP_DPLUS : {
    NEED(4);
    ucell low = U(sp[-2]) + U(sp[0]);
    ucell carry = low < U(sp[0]) ? 1 : 0;
    tos = C(U(sp[-1]) + U(tos) + carry);
    sp[-2] = C(low);
    sp -= 2;
    NEXT;
}
L_OP_DMINUS : {
    NEED(4);
    ucell low = U(sp[-2]) - U(sp[0]);
    // The borrow compares the old low cells, so it must be worked out before sp[-2] is
    // overwritten.
    ucell borrow = U(sp[-2]) < U(sp[0]) ? 1 : 0;
    tos = C(U(sp[-1]) - U(tos) - borrow);
    sp[-2] = C(low);
    sp -= 2;
    NEXT;
}
L_OP_DNEGATE : {
    NEED(2);
    dcell d = dnegate(dcell{U(sp[0]), U(tos)});
    sp[0] = C(d.low);
    tos = C(d.high);
    NEXT;
}

// ip already stands past the caller's operand, so it is saved as it is, without the 1 that
// L_OP_CALL adds.
L_OP_DOCOLON:
    *++cp = reinterpret_cast<cell>(ip);
    ip = w->body();
    CHECK_STACKS();
    NEXT;
L_OP_DOVAR:
    PUSH(reinterpret_cast<cell>(w->body()));
    NEXT;
L_OP_DOCONST:
    PUSH(w->body()[0]);
    NEXT;
L_OP_DO2CONST:
    PUSH(w->body()[0]);
    PUSH(w->body()[1]);
    NEXT;
L_OP_DOVALUE:
    PUSH(w->body()[0]);
    NEXT;
// Pushes the body address for the code after `does>`, then calls that code at the address
// L_OP_DOES stored in param.
L_OP_DODOES:
    PUSH(reinterpret_cast<cell>(w->body()));
    *++cp = reinterpret_cast<cell>(ip);
    ip = reinterpret_cast<const cell *>(w->param);
    CHECK_STACKS();
    NEXT;
L_OP_DODEFER:
    // w becomes the target before the dispatch, because the target's handler reads its body
    // through w.
    w = reinterpret_cast<word *>(w->body()[0]);
    DISPATCH_W();
L_OP_NATIVE:
    // The function works on the stacks in v, so the registers are written out before it and
    // reloaded after it. It reports an error through pending, and the message it wrote goes along
    // to throw_code.
    SAVE();
    v.running = w;
    reinterpret_cast<primitive>(w->param)(v);
    LOAD();
    if (v.pending != 0) {
        code = v.pending;
        v.pending = 0;
        goto throw_code;
    }
    CHECK_STACKS();
    NEXT;

underflow:
    FAIL(THROW_STACK_UNDERFLOW);
stack_fault:
    // The call and return stacks are looked at first, so their code wins when the data stack is
    // out of bounds too.
    if (cp > cp_high || rp > r0 + rp_span)
        code = THROW_RETURN_STACK_OVERFLOW;
    else if (rp < r0)
        code = THROW_RETURN_STACK_UNDERFLOW;
    else
        code = sp < sp_low ? THROW_STACK_UNDERFLOW : THROW_STACK_OVERFLOW;
    raise(v, code);
    v.pending = 0;

throw_code : {
    cell *frame = v.catch_frame;
    // Only a frame pushed by this run will do: one at or below cp_entry belongs to an outer run
    // that is still waiting for this one to return, so the code goes back to the caller instead. A
    // frame above cp has already been given up.
    if (frame != nullptr && frame > cp_entry && frame <= cp) {
        v.catch_frame = reinterpret_cast<cell *>(frame[0]);
        // The depth comes back, not the values: what the caught word overwrote stays overwritten.
        // If 2 items were left when `catch` took the xt, 3 are there afterwards, with the code on
        // top.
        sp = s0 + frame[1] - 1;
        tos = s0[frame[1]];
        ip = reinterpret_cast<const cell *>(frame[2]);
        rp = reinterpret_cast<cell *>(frame[3]);
        cp = frame - 1;
        v.message[0] = '\0';
        v.abort_text = nullptr;
        PUSH(code);
        NEXT;
    }
    // Nobody here caught it: the data stack is handed back as it stands, while the return and call
    // stacks go back to where this run began.
    SAVE();
    v.rp = rp_entry;
    v.cp = cp_entry;
    v.nesting--;
    return code;
}

#undef NEXT
#undef PUSH
#undef DROP1
#undef SAVE
#undef LOAD
#undef CHECK_STACKS
#undef NEED
#undef FAIL
#undef DISPATCH_W
#undef SKIP_TEXT
#undef U
#undef C
#undef FLAG
}

cell execute_word(vm &v, word *w) {
    // The array can live on the C++ stack because run returns before it goes. A colon word's exit
    // and a primitive's NEXT both lead on to the OP_HALT cell.
    const cell code[] = {OP_EXEC, reinterpret_cast<cell>(w), OP_HALT};
    return run(v, code);
}

} // namespace ldr::forth
