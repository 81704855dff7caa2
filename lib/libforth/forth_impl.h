// The inside of the Forth kit: threaded code, words, word lists, the system and the VM, and the
// helpers its parts share. Nothing outside lib/libforth includes this.
#pragma once

#include "lib/libforth/arith.h"
#include "lib/libforth/forth.h"

#include <cstddef>
#include <cstdint>

namespace ldr::forth {

// Threaded code is a sequence of cells: an opcode, then the operands it takes. The list is
// kept in one macro so that the inner interpreter's table of handlers follows its order.
#define FORTH_OPCODES(X)                                                                           \
    /* Internal, with operands. */                                                                 \
    X(OP_HALT)         /* leave the inner interpreter */                                           \
    X(OP_LIT)          /* x */                                                                     \
    X(OP_CALL)         /* body of a colon definition */                                            \
    X(OP_EXEC)         /* word: run it as `execute` would */                                       \
    X(OP_BRANCH)       /* target */                                                                \
    X(OP_BRANCH_BACK)  /* target (checks the stacks) */                                            \
    X(OP_QBRANCH)      /* target, taken when the top is zero */                                    \
    X(OP_QBRANCH_BACK) /* target */                                                                \
    X(OP_DO)                                                                                       \
    X(OP_QDO)       /* target past the loop */                                                     \
    X(OP_LOOP)      /* target of the loop body */                                                  \
    X(OP_PLOOP)     /* target */                                                                   \
    X(OP_LEAVE)     /* target past the loop */                                                     \
    X(OP_OF)        /* target past the endof */                                                    \
    X(OP_SLIT)      /* length, characters (cell-aligned) */                                        \
    X(OP_CLIT)      /* counted string (cell-aligned) */                                            \
    X(OP_DOTQ)      /* length, characters */                                                       \
    X(OP_ABORTQ)    /* length, characters */                                                       \
    X(OP_LIT_FETCH) /* address: the value of a `value` */                                          \
    X(OP_TO)        /* address: store into a `value` */                                            \
    X(OP_DOES)      /* the rest of the definition is the action of the latest word */              \
    X(OP_CATCH_END)                                                                                \
    X(OP_CHECK)                                                                                    \
    /* Primitives: a word whose code is one of these compiles to the opcode alone. */              \
    X(OP_EXIT)                                                                                     \
    X(OP_DUP)                                                                                      \
    X(OP_DROP)                                                                                     \
    X(OP_SWAP)                                                                                     \
    X(OP_OVER)                                                                                     \
    X(OP_ROT)                                                                                      \
    X(OP_MROT)                                                                                     \
    X(OP_NIP)                                                                                      \
    X(OP_TUCK)                                                                                     \
    X(OP_QDUP)                                                                                     \
    X(OP_2DUP)                                                                                     \
    X(OP_2DROP)                                                                                    \
    X(OP_2SWAP)                                                                                    \
    X(OP_2OVER)                                                                                    \
    X(OP_PICK)                                                                                     \
    X(OP_ROLL)                                                                                     \
    X(OP_DEPTH)                                                                                    \
    X(OP_TO_R)                                                                                     \
    X(OP_R_FROM)                                                                                   \
    X(OP_R_FETCH)                                                                                  \
    X(OP_2TO_R)                                                                                    \
    X(OP_2R_FROM)                                                                                  \
    X(OP_2R_FETCH)                                                                                 \
    X(OP_PLUS)                                                                                     \
    X(OP_MINUS)                                                                                    \
    X(OP_STAR)                                                                                     \
    X(OP_SLASH)                                                                                    \
    X(OP_MOD)                                                                                      \
    X(OP_SLASH_MOD)                                                                                \
    X(OP_NEGATE)                                                                                   \
    X(OP_ABS)                                                                                      \
    X(OP_MIN)                                                                                      \
    X(OP_MAX)                                                                                      \
    X(OP_ONE_PLUS)                                                                                 \
    X(OP_ONE_MINUS)                                                                                \
    X(OP_TWO_STAR)                                                                                 \
    X(OP_TWO_SLASH)                                                                                \
    X(OP_AND)                                                                                      \
    X(OP_OR)                                                                                       \
    X(OP_XOR)                                                                                      \
    X(OP_INVERT)                                                                                   \
    X(OP_LSHIFT)                                                                                   \
    X(OP_RSHIFT)                                                                                   \
    X(OP_EQUAL)                                                                                    \
    X(OP_NOT_EQUAL)                                                                                \
    X(OP_LESS)                                                                                     \
    X(OP_GREATER)                                                                                  \
    X(OP_ULESS)                                                                                    \
    X(OP_UGREATER)                                                                                 \
    X(OP_ZERO_EQUAL)                                                                               \
    X(OP_ZERO_NOT_EQUAL)                                                                           \
    X(OP_ZERO_LESS)                                                                                \
    X(OP_ZERO_GREATER)                                                                             \
    X(OP_WITHIN)                                                                                   \
    X(OP_FETCH)                                                                                    \
    X(OP_STORE)                                                                                    \
    X(OP_CFETCH)                                                                                   \
    X(OP_CSTORE)                                                                                   \
    X(OP_PLUS_STORE)                                                                               \
    X(OP_2FETCH)                                                                                   \
    X(OP_2STORE)                                                                                   \
    X(OP_CELL_PLUS)                                                                                \
    X(OP_CELLS)                                                                                    \
    X(OP_CHAR_PLUS)                                                                                \
    X(OP_CHARS)                                                                                    \
    X(OP_ALIGNED)                                                                                  \
    X(OP_COUNT)                                                                                    \
    X(OP_EXECUTE)                                                                                  \
    X(OP_CATCH)                                                                                    \
    X(OP_THROW)                                                                                    \
    X(OP_UNLOOP)                                                                                   \
    X(OP_I)                                                                                        \
    X(OP_J)                                                                                        \
    X(OP_TRUE)                                                                                     \
    X(OP_FALSE)                                                                                    \
    X(OP_BL)                                                                                       \
    X(OP_S_TO_D)                                                                                   \
    X(OP_UM_STAR)                                                                                  \
    X(OP_M_STAR)                                                                                   \
    X(OP_UM_SLASH_MOD)                                                                             \
    X(OP_SM_SLASH_REM)                                                                             \
    X(OP_FM_SLASH_MOD)                                                                             \
    X(OP_STAR_SLASH)                                                                               \
    X(OP_STAR_SLASH_MOD)                                                                           \
    X(OP_FILL)                                                                                     \
    X(OP_MOVE)                                                                                     \
    X(OP_CMOVE)                                                                                    \
    X(OP_CMOVE_UP)                                                                                 \
    X(OP_HERE)                                                                                     \
    X(OP_COMMA)                                                                                    \
    X(OP_SPLUS) /* m+ style: d n -- d */                                                           \
    X(OP_DPLUS)                                                                                    \
    X(OP_DMINUS)                                                                                   \
    X(OP_DNEGATE)                                                                                  \
    /* Codes of words whose action needs the word itself. */                                       \
    X(OP_DOCOLON)                                                                                  \
    X(OP_DOVAR)                                                                                    \
    X(OP_DOCONST)                                                                                  \
    X(OP_DO2CONST)                                                                                 \
    X(OP_DOVALUE)                                                                                  \
    X(OP_DODOES)                                                                                   \
    X(OP_DODEFER)                                                                                  \
    X(OP_NATIVE) /* param: the primitive */

enum opcode : std::uint16_t {
#define FORTH_ENUM_OPCODE(name) name,
    FORTH_OPCODES(FORTH_ENUM_OPCODE)
#undef FORTH_ENUM_OPCODE
        OP_COUNT_OF_CODES
};

inline constexpr unsigned WORD_DUAL = 4;   // interpreting runs the primitive in body[0]
inline constexpr unsigned WORD_HIDDEN = 8; // not yet revealed

struct word {
    word *bucket_link; // older word of the same hash bucket
    word *list_link;   // older word of the same word list
    const char *name;
    std::uint8_t length;
    std::uint8_t flags;
    std::uint16_t code; // an opcode
    cell param;         // primitive, or the threaded action of a DOES> word
    cell *body() { return reinterpret_cast<cell *>(this + 1); }
};
static_assert(sizeof(word) % sizeof(cell) == 0);

struct wordlist {
    wordlist *all_link;   // older word list
    word *last;           // newest word
    const word *named_by; // the vocabulary, or null
    ucell mask;           // buckets - 1
    word **buckets;
};

// A stretch of dictionary memory. The first holds the kit's words and the system's dictionary;
// growth adds more.
struct dict_area {
    dict_area *prev;
    char *start;
    char *limit;
    char *floor; // lowest point `here` may be taken back to: the kit's and host's words stay
    bool owned;  // allocated here (not the system's own block)
};

inline constexpr int MAX_ORDER = 16;

struct system {
    char *here;
    dict_area *area;
    dict_area first_area;
    const char *lowest; // of all areas, to tell an execution token from a stray number
    const char *highest;
    ucell threshold;
    ucell increase;
    word *latest;
    wordlist *forth_wordlist;
    wordlist *env_wordlist;
    wordlist *wordlists;
    wordlist *order[MAX_ORDER];
    int order_count;
    wordlist *current;
    output_hook output;
    void *output_context;
};

inline constexpr int STACK_CELLS = 1024;
inline constexpr int RETURN_STACK_CELLS = 1024;
inline constexpr int CALL_STACK_CELLS = 1024;
// Cells below and above each stack: the 64 opcodes between two checks grow a stack by 128 at
// most.
inline constexpr int STACK_GUARD = 256;
inline constexpr int HOLD_SIZE = 2 * 8 * sizeof(cell) + 4;
inline constexpr int WORD_BUFFER_SIZE = 258;
inline constexpr int MESSAGE_SIZE = 160;
inline constexpr int MAX_NESTING = 24; // activations of the inner interpreter, one in another

// Tags of the control-flow items the compiler keeps on the data stack (with their addresses).
inline constexpr cell TAG_ORIG = 0x4F524947;
inline constexpr cell TAG_DEST = 0x44455354;
inline constexpr cell TAG_DO = 0x444F4C50;
inline constexpr cell TAG_CASE = 0x43415345;
inline constexpr cell TAG_OF = 0x4F465F5F;
inline constexpr cell TAG_COLON = 0x434F4C4E;

struct vm {
    system *sys;
    // The data stack keeps items at s0[1..depth]; sp points at the top one (s0 when empty).
    cell *sp;
    cell *s0;
    // The return stack holds what programs put there (>r, loop parameters); the return
    // addresses of calls and the catch frames live apart on the call stack, out of reach of a
    // program's mistakes with >r and r>.
    cell *rp; // top item of the return stack; r0 when empty
    cell *r0;
    cell *cp; // top return address; c0 when none
    cell *c0;
    cell state;
    cell base;
    cell source_id;
    input_buffer input;
    cell *catch_frame;
    int nesting;
    cell pending;               // throw code a primitive left for the inner interpreter
    char message[MESSAGE_SIZE]; // text of the error being thrown, if the kit made one
    const char *abort_text;     // of `abort"`
    std::size_t abort_length;
    // Compiler state.
    word *defining; // the definition being compiled
    cell *leave_chain;
    int straight_ops;      // opcodes compiled since the last stack check
    cell checks_compiled;  // stack checks compiled so far
    int skip_depth;        // nesting of the [if] being skipped
    bool in_comment;       // a ( comment goes on in the next line
    cell continued_source; // the source both go on in; another source ends them
    word *running;
    char *hold;
    char hold_buffer[HOLD_SIZE];
    char pad[PAD_SIZE];
    char word_buffer[WORD_BUFFER_SIZE];
    char string_buffers[2][PAD_SIZE]; // of s" while interpreting
    int next_string_buffer;
    output_hook output;
    void *output_context;
    key_hook key;
    void *key_context;
    refill_hook refill;
    void *refill_context;
};

// A row of the kit's word tables.
struct builtin {
    const char *name;
    std::uint16_t code;
    std::uint8_t flags;
    primitive action;              // of OP_NATIVE words
    primitive interpret = nullptr; // of WORD_DUAL words
};

struct builtin_table {
    const builtin *rows;
    std::size_t count;
};

template <std::size_t N>
constexpr builtin_table table_of(const builtin (&rows)[N]) {
    return {rows, N};
}

extern const builtin_table CORE_WORDS;
extern const builtin_table COMPILER_WORDS;
extern const builtin_table PARSING_WORDS;
extern const builtin_table TERMINAL_WORDS;
extern const builtin_table NUMBER_OUTPUT_WORDS;
extern const builtin_table STRING_WORDS;
extern const builtin_table ENVIRONMENT_WORDS;
extern const builtin_table DOUBLE_WORDS;
extern const builtin_table INTERPRETER_WORDS;
extern const builtin_table TOOLS_WORDS;
extern const builtin_table SEARCH_WORDS;

// Defines the kit's environment constants; false when the dictionary is full.
bool add_environment(system &sys);

// Inner interpreter: runs threaded code from ip; 0 when it reached OP_HALT, else the throw code
// that left it uncaught.
cell run(vm &v, const cell *ip);
// Runs one word; 0 or an uncaught throw code.
cell execute_word(vm &v, word *w);
// Whether w can be an execution token: an aligned word in the dictionary with a word's code.
inline bool valid_xt(const system &sys, const word *w) {
    auto a = reinterpret_cast<ucell>(w);
    return a >= reinterpret_cast<ucell>(sys.lowest) &&
           a <= reinterpret_cast<ucell>(sys.highest) - sizeof(word) && a % alignof(word) == 0 &&
           w->code >= OP_EXIT && w->code < OP_COUNT_OF_CODES;
}

// Bytes at any address a program gives, copied as cells are: address 0 is memory like any other
// on the PC, not a null pointer.
inline cell load_byte(cell address) {
    unsigned char b;
    __builtin_memcpy(&b, reinterpret_cast<const void *>(address), 1);
    return b;
}
inline void store_byte(cell address, cell x) {
    auto b = static_cast<unsigned char>(x);
    __builtin_memcpy(reinterpret_cast<void *>(address), &b, 1);
}

// Errors: record the code (and, for raise, the standard message) for the inner interpreter.
void raise(vm &v, int code);
void raise_named(vm &v, int code, const char *prefix, const char *name, std::size_t length);

// Stack helpers for primitives written in C++ (memory form; the caller checked the depth).
inline void push_cell(vm &v, cell x) {
    *++v.sp = x;
}
inline cell pop_cell(vm &v) {
    return *v.sp--;
}
inline cell &top(vm &v) {
    return *v.sp;
}
inline cell depth_of(const vm &v) {
    return v.sp - v.s0;
}
// A double cell on the stack: the high cell on top.
using dcell = double_of<ucell>;
inline dcell pop_double(vm &v) {
    auto high = static_cast<ucell>(pop_cell(v));
    auto low = static_cast<ucell>(pop_cell(v));
    return {low, high};
}
inline void push_double(vm &v, dcell d) {
    push_cell(v, static_cast<cell>(d.low));
    push_cell(v, static_cast<cell>(d.high));
}
// The text at the address a cell holds.
inline char *char_ptr(cell x) {
    return reinterpret_cast<char *>(x);
}
// True when depth >= pops and there is room for pushes more; otherwise raises and is false.
bool need(vm &v, int pops, int pushes = 0);

// Dictionary. The system-level calls return null when the dictionary is full; the VM-level
// ones also raise THROW_DICTIONARY_OVERFLOW on the VM.
void *allot_bytes(vm &v, std::size_t bytes);
// Moves here by n bytes (back when negative) within the current area; refuses a move past its
// end (THROW_DICTIONARY_OVERFLOW) or below its floor, leaving here unchanged.
bool allot_signed(vm &v, cell n);
bool comma(vm &v, cell x);
void align_here(system &sys);
inline ucell aligned_size(ucell bytes) {
    return (bytes + sizeof(cell) - 1) & ~(sizeof(cell) - 1);
}
// A new header with a copy of the name (not yet in a word list); it becomes the latest word.
word *make_header(vm &v, const char *name, std::size_t length, std::uint16_t code);
// Links w into the compilation word list, so it can be found.
void reveal(system &sys, word *w);
word *create_named(vm &v, std::uint16_t code); // parses the name; revealed
wordlist *new_wordlist(system &sys, ucell buckets);
wordlist *make_wordlist(vm &v, ucell buckets);
// A revealed word of wl with body_cells cells of body.
word *add_word(system &sys, wordlist *wl, const char *name, std::uint16_t code, unsigned flags,
               cell body_cells);
std::uint32_t name_hash(const char *name, std::size_t length);
word *search_wordlist(const wordlist *wl, const char *name, std::size_t length, std::uint32_t hash);
word *find_word(const system &sys, const char *name, std::size_t length);
bool same_name(const char *a, const char *b, std::size_t length);
// Forgets every word and word list made at or after the dictionary point (area, here).
void forget_from(system &sys, dict_area *area, char *here);

// Compiler.
void compile_op(vm &v, cell op);
void compile_cell(vm &v, cell x);
void compile_xt(vm &v, word *w);
void compile_literal(vm &v, cell x);
void abandon_definition(vm &v);

// Text interpreter and parsing.
// Where parsing resumes: >in, or the end of the line when a program set it outside the line
// (a negative one that sent parsing back to the start would run the line forever).
inline cell parse_position(const input_buffer &in) {
    return in.in >= 0 && in.in <= in.length ? in.in : in.length;
}
[[nodiscard]] cell evaluate(vm &v, const char *text, std::size_t length, cell source);
// Skips blanks and returns the next blank-delimited name (length 0 at the end of the line).
const char *parse_name(vm &v, std::size_t *length);
const char *parse_to(vm &v, char delimiter, std::size_t *length);
// Parses the next name and finds it; raises THROW_ZERO_LENGTH_NAME or THROW_UNKNOWN_WORD and
// returns null when it cannot.
word *parse_and_find(vm &v);
void output_text(vm &v, const char *text, std::size_t length);

} // namespace ldr::forth
