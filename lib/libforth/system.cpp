// Making a system and its VMs, and the operations a host uses on them: stacks, errors, output
// and the VM fields it may read or write.
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Room for the kit's own words, in front of the dictionary the host asked for.
constexpr std::size_t KIT_CELLS = 3584;
constexpr ucell FORTH_BUCKETS = 1024;
constexpr ucell ENV_BUCKETS = 32;

// The kit's words, in the order they enter the dictionary.
const builtin_table *const TABLES[] = {&CORE_WORDS,        &COMPILER_WORDS,      &PARSING_WORDS,
                                       &TERMINAL_WORDS,    &NUMBER_OUTPUT_WORDS, &STRING_WORDS,
                                       &ENVIRONMENT_WORDS, &DOUBLE_WORDS,        &INTERPRETER_WORDS,
                                       &TOOLS_WORDS,       &SEARCH_WORDS};

// Stops at the first word that cannot be added; the words before it stay, and create_system then
// gives up the whole block.
bool add_builtins(system &sys, const builtin_table &table) {
    for (std::size_t i = 0; i < table.count; i++) {
        const builtin &b = table.rows[i];
        // The last argument asks for one body cell when the row has an interpreting action, which
        // is stored there below. The compiling action always goes in param.
        word *w = add_word(sys, sys.forth_wordlist, b.name, b.code, b.flags,
                           b.interpret != nullptr ? 1 : 0);
        if (w == nullptr)
            return false;
        w->param = reinterpret_cast<cell>(b.action);
        if (b.interpret != nullptr) {
            w->flags |= WORD_DUAL;
            w->body()[0] = reinterpret_cast<cell>(b.interpret);
        }
    }
    return true;
}

} // namespace

// The system and its first dictionary area share one block, so a single free undoes everything on
// failure. Returns null if memory runs out or the kit's words do not fit.
system *create_system(const system_info &info) {
    std::size_t bytes = (KIT_CELLS + info.dictionary_cells) * sizeof(cell);
    auto *block = static_cast<char *>(ldr::malloc(sizeof(system) + bytes));
    if (block == nullptr)
        return nullptr;
    auto *sys = reinterpret_cast<system *>(block);
    *sys = system{};
    sys->first_area = {nullptr, block + sizeof(system), block + sizeof(system) + bytes,
                       block + sizeof(system), false};
    sys->area = &sys->first_area;
    sys->lowest = sys->first_area.start;
    sys->highest = sys->first_area.limit;
    sys->here = sys->first_area.start;
    sys->output = info.output;
    sys->output_context = info.output_context;
    sys->forth_wordlist = new_wordlist(*sys, FORTH_BUCKETS);
    sys->env_wordlist = new_wordlist(*sys, ENV_BUCKETS);
    sys->order[0] = sys->forth_wordlist;
    sys->order_count = 1;
    sys->current = sys->forth_wordlist;
    // The two lists may still be null up to here; this test keeps the environment and the built-in
    // words from being added to a missing one.
    bool ok =
        sys->forth_wordlist != nullptr && sys->env_wordlist != nullptr && add_environment(*sys);
    // After one failure ok stays false, and the remaining tables are skipped.
    for (const builtin_table *table : TABLES)
        ok = ok && add_builtins(*sys, *table);
    // The kit's words must leave the host's dictionary whole.
    if (!ok || free_cells(*sys) < info.dictionary_cells) {
        ldr::free(block);
        return nullptr;
    }
    // Gives back the room the kit did not need: had it used 3000 of its 3584 cells, the other 584
    // would be cut off, and the host gets exactly the size it asked for. Platform words added
    // below use up part of that.
    sys->first_area.limit = sys->here + info.dictionary_cells * sizeof(cell);
    sys->latest = nullptr;
    if (info.compile_platform != nullptr)
        info.compile_platform(*sys, info.platform_context);
    // Set after the platform's words, so they lie below the floor together with the kit's.
    sys->first_area.floor = sys->here;
    return sys;
}

vm *create_vm(system &sys) {
    auto *v = static_cast<vm *>(ldr::malloc(sizeof(vm)));
    // Each of the three stacks takes a guard on either side and one base cell besides its own
    // cells, which makes the 6 guards and the 3.
    std::size_t cells = STACK_CELLS + RETURN_STACK_CELLS + CALL_STACK_CELLS + 6 * STACK_GUARD + 3;
    auto *stacks = static_cast<cell *>(ldr::calloc(cells, sizeof(cell)));
    if (v == nullptr || stacks == nullptr) {
        // Either allocation may be the one that failed, so the other must be given back.
        ldr::free(v);
        ldr::free(stacks);
        return nullptr;
    }
    *v = vm{};
    v->sys = &sys;
    // The base cell holds no value: push moves the pointer first, so sp equal to s0 means empty
    // and the first value lies at s0 + 1. The return and call stacks are spaced the same way.
    v->s0 = stacks + STACK_GUARD;
    v->sp = v->s0;
    v->r0 = v->s0 + STACK_CELLS + 2 * STACK_GUARD + 1;
    v->rp = v->r0;
    v->c0 = v->r0 + RETURN_STACK_CELLS + 2 * STACK_GUARD + 1;
    v->cp = v->c0;
    v->base = 10;
    // Copied from the system, so set_output later affects this VM alone.
    v->output = sys.output;
    v->output_context = sys.output_context;
    return v;
}

system &system_of(vm &v) {
    return *v.sys;
}

void push(vm &v, cell value) {
    *++v.sp = value;
}
// Like push and fetch, this does no depth check; a host calls check_stack first.
cell pop(vm &v) {
    return *v.sp--;
}
// Depth 0 is the top cell, 1 the one below it.
cell fetch(const vm &v, int depth) {
    return v.sp[-depth];
}
cell stack_depth(const vm &v) {
    return depth_of(v);
}

bool check_stack(vm &v, int pops, int pushes) {
    cell depth = depth_of(v);
    if (depth < pops) {
        throw_error(v, "Error: stack underflow");
        return false;
    }
    // Pops are taken off first, so a full stack still allows one cell to be swapped for another,
    // while one in and two out overflows.
    if (depth - pops + pushes > STACK_CELLS) {
        throw_error(v, "Error: stack overflow");
        return false;
    }
    return true;
}

// Same test as check_stack, but it raises a throw code where that one prints a message and asks
// for an error exit. The caller must return at once on false.
bool need(vm &v, int pops, int pushes) {
    cell depth = depth_of(v);
    if (depth < pops) {
        raise(v, THROW_STACK_UNDERFLOW);
        return false;
    }
    if (depth - pops + pushes > STACK_CELLS) {
        raise(v, THROW_STACK_OVERFLOW);
        return false;
    }
    return true;
}

// The text is printed right away, so the stored message is emptied to keep an older one from going
// with this error.
void throw_error(vm &v, const char *message) {
    text_out(v, message, true);
    v.message[0] = '\0';
    v.pending = RESULT_ERROR_EXIT;
}

// Prints nothing and only records the code; the caller has to return for it to take effect.
void throw_code(vm &v, cell code) {
    v.message[0] = '\0';
    v.pending = code;
}

// Without a hook the text is dropped, and a hook is not called for empty text.
void output_text(vm &v, const char *text, std::size_t length) {
    if (v.output != nullptr && length != 0)
        v.output(v.output_context, text, length);
}

// The newline goes out as a separate call to the hook.
void text_out(vm &v, const char *text, bool newline) {
    output_text(v, text, ldr::strlen(text));
    if (newline)
        output_text(v, "\n", 1);
}

void type(vm &v, const char *text, std::size_t length) {
    output_text(v, text, length);
}

void set_output(vm &v, output_hook hook, void *context) {
    v.output = hook;
    v.output_context = context;
}

void set_key(vm &v, key_hook hook, void *context) {
    v.key = hook;
    v.key_context = context;
}

// With a null hook, the word refill reports the end of the input.
void set_refill(vm &v, refill_hook hook, void *context) {
    v.refill = hook;
    v.refill_context = context;
}

char *number_to_text(cell value, unsigned base, char *buffer, std::size_t size) {
    // Base 2 is the longest case, one digit for each bit, with room left for the sign.
    char digits[8 * sizeof(cell) + 2];
    char *p = digits + sizeof digits;
    if (base < 2 || base > 36)
        base = 10;
    // Negating as unsigned also works for the most negative cell, whose positive value does not
    // fit a cell.
    ucell u = value < 0 ? ucell(0) - static_cast<ucell>(value) : static_cast<ucell>(value);
    // Digits come out last first, so they are written backwards from the end. Running at least
    // once turns 0 into "0".
    do {
        unsigned d = static_cast<unsigned>(u % base);
        *--p = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        u /= base;
    } while (u != 0);
    if (value < 0)
        *--p = '-';
    std::size_t length = static_cast<std::size_t>(digits + sizeof digits - p);
    // No room even for the terminator, so the buffer is left untouched.
    if (size == 0)
        return buffer;
    // Text that is too long keeps its leading characters: 12345 with size 4 gives "123".
    if (length >= size)
        length = size - 1;
    ldr::memcpy(buffer, p, length);
    buffer[length] = '\0';
    return buffer;
}

// A reference, so the host can set the id as well as read it; input works the same way.
cell &source_id(vm &v) {
    return v.source_id;
}
input_buffer &input(vm &v) {
    return v.input;
}
bool compiling(const vm &v) {
    return v.state != 0;
}
cell number_base(const vm &v) {
    return v.base;
}
char *pad(vm &v) {
    return v.pad;
}
const word *running_word(const vm &v) {
    return v.running;
}

const char *word_name(const word &w, std::size_t *length) {
    *length = w.length;
    return w.name;
}

} // namespace ldr::forth
