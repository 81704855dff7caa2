// An embeddable ANS Forth: one system (dictionary, word lists, environment) and the virtual
// machines that run text on it. It knows nothing of its host: memory comes from ldr::malloc, text
// leaves only through the output hook, and the host adds its own words as primitives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr::forth {

// A cell is as wide as a pointer.
using cell = std::intptr_t;
using ucell = std::uintptr_t;

// Throw codes. From -1 to -255 they are the standard codes (here those the kit and its hosts
// use); below that the kit's own. exec and exec_buffer return RESULT_OUT_OF_TEXT when the
// text ran to its end, and otherwise the code nobody caught, kept as the whole cell it was
// thrown as: cut to fewer bits, a thrown value could pass for one of these or for 0.
inline constexpr int THROW_ABORT = -1;       // `abort`
inline constexpr int THROW_ABORT_QUOTE = -2; // `abort"`, its message printed
inline constexpr int THROW_STACK_OVERFLOW = -3;
inline constexpr int THROW_STACK_UNDERFLOW = -4;
inline constexpr int THROW_RETURN_STACK_OVERFLOW = -5;
inline constexpr int THROW_RETURN_STACK_UNDERFLOW = -6;
inline constexpr int THROW_LOOPS_TOO_DEEP = -7;
inline constexpr int THROW_DICTIONARY_OVERFLOW = -8;
inline constexpr int THROW_INVALID_MEMORY_ADDRESS = -9;
inline constexpr int THROW_DIVISION_BY_ZERO = -10;
inline constexpr int THROW_RESULT_OUT_OF_RANGE = -11;
inline constexpr int THROW_ARGUMENT_TYPE_MISMATCH = -12;
inline constexpr int THROW_UNKNOWN_WORD = -13;
inline constexpr int THROW_COMPILE_ONLY = -14;
inline constexpr int THROW_ZERO_LENGTH_NAME = -16;
inline constexpr int THROW_PICTURED_OUTPUT_OVERFLOW = -17;
inline constexpr int THROW_PARSED_STRING_OVERFLOW = -18;
inline constexpr int THROW_NAME_TOO_LONG = -19;
inline constexpr int THROW_UNSUPPORTED_OPERATION = -21;
inline constexpr int THROW_CONTROL_MISMATCH = -22;
inline constexpr int THROW_INVALID_NUMERIC_ARGUMENT = -24;
inline constexpr int THROW_LOOP_PARAMETERS_UNAVAILABLE = -26;
inline constexpr int THROW_COMPILER_NESTING = -29;
inline constexpr int THROW_NOT_CREATED = -31; // `>body` of a word not made by `create`
inline constexpr int THROW_INVALID_NAME_ARGUMENT = -32;
inline constexpr int THROW_NONEXISTENT_FILE = -38;
inline constexpr int THROW_SEARCH_ORDER_OVERFLOW = -49;
inline constexpr int THROW_SEARCH_ORDER_UNDERFLOW = -50;
inline constexpr int THROW_QUIT = -56; // `quit`
inline constexpr int THROW_CHARACTER_IO = -57;
inline constexpr int THROW_CONDITIONAL = -58; // `[if]`, `[else]` or `[then]`
inline constexpr int THROW_LOWEST_STANDARD = -255;
inline constexpr int RESULT_OUT_OF_TEXT = -257; // the text ran to its end
inline constexpr int RESULT_BYE = -259;         // `bye`
inline constexpr int RESULT_ERROR_EXIT = -260;  // an error whose message the kit has printed

// Flags of a word.
inline constexpr unsigned WORD_IMMEDIATE = 1;
inline constexpr unsigned WORD_COMPILE_ONLY = 2;

struct system;
struct vm;
struct word;

// The code of a primitive: it works on the VM's stacks and returns; to fail it calls
// throw_error or throw_code and returns at once.
using primitive = void (*)(vm &v);
// Writes length bytes of text.
using output_hook = void (*)(void *context, const char *text, std::size_t length);
// The next key of the user input device, or -1 when there is none.
using key_hook = int (*)(void *context);
// The next line of the current input source (without its newline), or false at its end.
using refill_hook = bool (*)(void *context, const char **text, std::size_t *length);

struct system_info {
    std::size_t dictionary_cells;
    output_hook output; // where the VMs write; null discards the text
    void *output_context;
    // Called while the system is built, after the kit's own words, to add the host's.
    void (*compile_platform)(system &sys, void *context);
    void *platform_context;
};

// The text input buffer of a VM: the current line and the index of its next unread character
// (the cell behind `>in`).
struct input_buffer {
    const char *text;
    cell length;
    cell in;
};

// A system with its dictionary of info.dictionary_cells free cells, or null when memory ran out.
[[nodiscard]] system *create_system(const system_info &info);
// A VM on sys that writes through the system's output hook, or null when memory ran out.
[[nodiscard]] vm *create_vm(system &sys);
system &system_of(vm &v);

// Interprets text (NUL-terminated, or length bytes) on v as its current input line; returns
// RESULT_OUT_OF_TEXT when the text was used up, or the code that ended it. An open definition or
// an [if] being skipped goes on with the next text.
[[nodiscard]] cell exec(vm &v, const char *text);
[[nodiscard]] cell exec_buffer(vm &v, const char *text, std::size_t length);
// Tells v that its input source has ended: a definition still open is an error ("Error:
// unterminated definition"), reported as by exec. RESULT_OUT_OF_TEXT when all was closed.
[[nodiscard]] cell end_input(vm &v);

// Adds a primitive to the compilation word list (name copied); null when the dictionary is full.
word *add_primitive(system &sys, const char *name, primitive code, unsigned flags);
// Defines a numeric constant of the environment, visible to `environment?`.
bool set_env_constant(system &sys, const char *name, cell value);

// The parameter stack. fetch(v, 0) is the top item.
void push(vm &v, cell value);
cell pop(vm &v);
cell fetch(const vm &v, int depth);
cell stack_depth(const vm &v);
// True when the stack holds pops items and has room for pushes more after they are gone;
// otherwise it throws "Error: stack underflow" or "Error: stack overflow" and is false.
[[nodiscard]] bool check_stack(vm &v, int pops, int pushes);

// Prints message and a newline, then unwinds the running text with RESULT_ERROR_EXIT once the
// primitive returns.
void throw_error(vm &v, const char *message);
// Throws code once the primitive returns, as `throw` would.
void throw_code(vm &v, cell code);

// Text out through the VM's output hook.
void text_out(vm &v, const char *text, bool newline);
void type(vm &v, const char *text, std::size_t length);
void set_output(vm &v, output_hook hook, void *context);
void set_key(vm &v, key_hook hook, void *context);
void set_refill(vm &v, refill_hook hook, void *context);

// value as signed text in base (2 to 36) into buffer; returns buffer.
char *number_to_text(cell value, unsigned base, char *buffer, std::size_t size);

// Free cells of the dictionary's current area.
ucell free_cells(const system &sys);
// The two cells that steer dictionary growth: when a definition begins with fewer free cells
// than the threshold, the dictionary continues in a fresh area of `increase` cells.
ucell *dict_threshold(system &sys);
ucell *dict_increase(system &sys);

// Fields of the VM a host reads or writes.
cell &source_id(vm &v); // 0 user input device, -1 a string being evaluated, else the host's
input_buffer &input(vm &v);
bool compiling(const vm &v);
cell number_base(const vm &v);
char *pad(vm &v);
inline constexpr std::size_t PAD_SIZE = 256;
// The word whose primitive is running.
const word *running_word(const vm &v);
const char *word_name(const word &w, std::size_t *length);

} // namespace ldr::forth
