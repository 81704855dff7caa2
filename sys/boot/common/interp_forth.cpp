// The loader's bridge to Forth: start-up of the one system and VM, the word behind every
// command, running a line with the report of its outcome, and running a file line by line.
#include "sys/boot/common/interp_forth.h"

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/build_info.h"
#include "sys/boot/common/script_reader.h"
#include "sys/boot/ficl/loader.h"

namespace ldr {

namespace {

using forth::cell;

constexpr std::size_t DICTIONARY_CELLS = 10000;
constexpr std::size_t BUILTIN_TEXT_SIZE = 41;
constexpr cell BRANTIX_VERSION = 900044;

// Makes the immediate wrapper of a raw command word: while interpreting it runs the raw word
// with the flag 0 and throws its result; while compiling it compiles 1, the raw word and throw.
constexpr const char *BUILTIN_DEFINITION =
    ": builtin: >in @ ' swap >in ! create , immediate does> state @ if 1 postpone literal @ "
    "compile, postpone throw else 0 swap @ execute throw then ; ";

constinit forth::vm *bridge_vm = nullptr;

// 10 times the first digit of the revision plus its third character's digit: "1.1" gives 11.
constexpr cell loader_version() {
    return 10 * (REVISION[0] - '0') + (REVISION[2] - '0');
}

void run_startup_text(const char *text) {
    if (forth::exec(*bridge_vm, text) != forth::RESULT_OUT_OF_TEXT)
        panic("Forth start-up failed at: %s", text);
}

// The command of the running word's name; the last of the set when several share it.
const command_entry *running_command(forth::vm &v) {
    std::size_t length;
    const char *name = forth::word_name(*forth::running_word(v), &length);
    const command_entry *found = nullptr;
    for (std::size_t i = 0; i < command_set_count; i++) {
        const char *candidate = command_set[i]->name;
        if (strlen(candidate) == length && strncmp(candidate, name, length) == 0)
            found = command_set[i];
    }
    if (found == nullptr)
        panic("callout for unknown command '%.*s'", static_cast<int>(length), name);
    return found;
}

// Interpreted use: the name, a blank and the rest of the input line up to its end, a NUL or a
// newline; the VM's input moves past what was taken. Null once it has thrown.
char *interpreted_line(forth::vm &v, const char *name) {
    forth::input_buffer &in = forth::input(v);
    cell start = in.in < 0 ? 0 : in.in < in.length ? in.in : in.length;
    cell end = start;
    while (end < in.length && in.text[end] != '\0' && in.text[end] != '\n')
        end++;
    std::size_t name_length = strlen(name);
    auto rest = static_cast<std::size_t>(end - start);
    auto *line = static_cast<char *>(malloc(name_length + 1 + rest + 1));
    if (line == nullptr) {
        forth::throw_error(v, "Error: out of memory");
        return nullptr;
    }
    strcpy(line, name);
    if (rest > 0) {
        line[name_length] = ' ';
        memcpy(line + name_length + 1, in.text + start, rest);
        line[name_length + 1 + rest] = '\0';
        in.in = end;
    }
    return line;
}

// Compiled use: ( addr1 u1 ... addrn un n -- ), the name and the n texts, the topmost first,
// each after a blank. Null once it has thrown.
char *compiled_line(forth::vm &v, const char *name) {
    if (!forth::check_stack(v, 1, 1))
        return nullptr;
    cell n = forth::pop(v);
    if (n < 0)
        n = 0;
    cell depth = forth::stack_depth(v);
    if (!forth::check_stack(v, n > depth ? static_cast<int>(depth) + 1 : static_cast<int>(2 * n),
                            1))
        return nullptr;
    std::size_t size = strlen(name) + 1;
    for (cell i = 0; i < n; i++) {
        cell u = forth::fetch(v, static_cast<int>(2 * i));
        cell addr = forth::fetch(v, static_cast<int>(2 * i + 1));
        if (u < 0 || (addr == 0 && u > 0)) {
            forth::throw_code(v, u < 0 ? forth::THROW_INVALID_NUMERIC_ARGUMENT
                                       : forth::THROW_INVALID_MEMORY_ADDRESS);
            return nullptr;
        }
        if (__builtin_add_overflow(size, static_cast<std::size_t>(u) + 1, &size)) {
            forth::throw_error(v, "Error: out of memory");
            return nullptr;
        }
    }
    auto *line = static_cast<char *>(malloc(size));
    if (line == nullptr) {
        forth::throw_error(v, "Error: out of memory");
        return nullptr;
    }
    std::size_t used = strlen(name);
    memcpy(line, name, used);
    for (cell i = 0; i < n; i++) {
        auto u = static_cast<std::size_t>(forth::pop(v));
        const auto *text = reinterpret_cast<const char *>(forth::pop(v));
        line[used++] = ' ';
        if (u > 0)
            memcpy(line + used, text, u);
        used += u;
    }
    line[used] = '\0';
    return line;
}

// ( flag -- result ), while interpreting; ( addr1 u1 ... addrn un n flag -- result ) compiled.
void command_word(forth::vm &v) {
    const command_entry *command = running_command(v);
    if (!forth::check_stack(v, 1, 1))
        return;
    char *line =
        forth::pop(v) != 0 ? compiled_line(v, command->name) : interpreted_line(v, command->name);
    if (line == nullptr)
        return;
    command_message = command_message_buffer;
    command_message_buffer[0] = '\0';
    int argc;
    char **argv;
    int result = PARSE_FAILED;
    if (parse(&argc, &argv, line) == 0) {
        result = command->handler(argc, argv);
        free(argv);
    }
    free(line);
    forth::push(v, result);
}

} // namespace

forth::vm &forth_vm() {
    return *bridge_vm;
}

forth::cell &forth_source_id() {
    return forth::source_id(*bridge_vm);
}

void forth_start() {
    forth::system_info info = {};
    info.dictionary_cells = DICTIONARY_CELLS;
    info.output = forth_text_output;
    info.compile_platform = compile_platform;
    forth::system *sys = forth::create_system(info);
    bridge_vm = sys != nullptr ? forth::create_vm(*sys) : nullptr;
    if (bridge_vm == nullptr)
        panic("Forth: out of memory");

    run_startup_text("vocabulary builtins also builtins definitions");
    run_startup_text(BUILTIN_DEFINITION);
    for (std::size_t i = 0; i < command_set_count; i++) {
        const char *name = command_set[i]->name;
        if (forth::add_primitive(*sys, name, command_word, 0) == nullptr)
            panic("Forth: no room for the command %s", name);
        run_startup_text("forth definitions builtins");
        char text[BUILTIN_TEXT_SIZE];
        snprintf(text, sizeof(text), "builtin: %s", name);
        run_startup_text(text);
        run_startup_text("builtins definitions");
    }
    run_startup_text("only forth definitions");
    if (!forth::set_env_constant(*sys, "Brantix_version", BRANTIX_VERSION) ||
        !forth::set_env_constant(*sys, "loader_version", loader_version()))
        panic("Forth: out of memory");

    int fd = open("/boot/boot.4th", OPEN_READ);
    if (fd >= 0) {
        (void)forth_exec_file(fd);
        (void)close(fd);
    }
}

cell forth_run_line(const char *text) {
    // A value thrown by the line itself, not by a command, must not report a message that a
    // command of an earlier line left behind.
    command_message = command_message_buffer;
    command_message_buffer[0] = '\0';
    cell result = forth::exec(*bridge_vm, text);
    switch (result) {
    case forth::THROW_QUIT:
    case forth::THROW_ABORT_QUOTE:
    case forth::RESULT_OUT_OF_TEXT:
    case forth::RESULT_ERROR_EXIT:
        break;
    case forth::RESULT_BYE:
        printf("No where to leave to!\n");
        panic("interpreter exit");
    case forth::THROW_ABORT:
        printf("Aborted!\n");
        break;
    case PARSE_FAILED:
        printf("Parse error!\n");
        break;
    default:
        printf("%s\n", command_message);
        break;
    }
    (void)setenv("interpret", forth::compiling(*bridge_vm) ? "" : "OK", 1);
    return result;
}

// A line too long is refused and the file stops there. At the end of the file a definition or
// [if] left open is reported and closed, so that it cannot swallow the next input source.
cell forth_exec_file(int fd) {
    forth::vm &v = *bridge_vm;
    cell &source = forth::source_id(v);
    cell saved_source = source;
    source = fd;
    cell result = forth::RESULT_OUT_OF_TEXT;
    char line[SCRIPT_LINE_SIZE];
    for (int number = 1;; number++) {
        int length = read_script_line(fd, line);
        if (length == -1)
            break;
        if (length == SCRIPT_LINE_TOO_LONG) {
            format_long_line(line, sizeof(line), number);
            printf("%s\n", line);
            (void)forth::end_input(v);
            source = saved_source;
            return forth::RESULT_ERROR_EXIT;
        }
        if (length == 0)
            continue;
        result = forth::exec_buffer(v, line, static_cast<std::size_t>(length));
        if (result != forth::THROW_QUIT && result != forth::RESULT_BYE &&
            result != forth::RESULT_OUT_OF_TEXT) {
            source = saved_source;
            return result;
        }
    }
    source = -1;
    (void)forth::exec(v, "");
    if (forth::end_input(v) != forth::RESULT_OUT_OF_TEXT)
        result = forth::RESULT_ERROR_EXIT;
    source = saved_source;
    return result;
}

} // namespace ldr
