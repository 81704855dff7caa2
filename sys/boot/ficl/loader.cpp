// The loader's own Forth words: files, keys, the clock, the environment, kernel memory, machine
// code, ports.
#include "sys/boot/ficl/loader.h"

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/interp_forth.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

namespace {

using forth::cell;
using forth::pop;
using forth::push;
using forth::vm;

constexpr int CCALL_ARGUMENTS = 10;
constexpr cell TRUE = -1;

void *pointer(cell addr) {
    return reinterpret_cast<void *>(addr);
}

// A NUL-terminated heap copy of the text addr u; null once it has thrown (out of memory, or a
// negative length or a null address, which cannot be a text).
char *copy_text(vm &v, cell addr, cell u) {
    if (u < 0 || (addr == 0 && u > 0)) {
        forth::throw_code(v, u < 0 ? forth::THROW_INVALID_NUMERIC_ARGUMENT
                                   : forth::THROW_INVALID_MEMORY_ADDRESS);
        return nullptr;
    }
    auto *copy = static_cast<char *>(malloc(static_cast<std::size_t>(u) + 1));
    if (copy == nullptr) {
        forth::throw_error(v, "Error: out of memory");
        return nullptr;
    }
    if (u > 0)
        memcpy(copy, pointer(addr), static_cast<std::size_t>(u));
    copy[u] = '\0';
    return copy;
}

// The text addr u on top of the stack, popped and copied as copy_text does.
char *pop_text(vm &v) {
    cell u = pop(v);
    cell addr = pop(v);
    return copy_text(v, addr, u);
}

// ( n -- )
void dot_number(vm &v) {
    if (!forth::check_stack(v, 1, 0))
        return;
    char *text = forth::pad(v);
    forth::number_to_text(pop(v), static_cast<unsigned>(forth::number_base(v)), text,
                          forth::PAD_SIZE);
    forth::text_out(v, text, false);
}

// ( addr u mode -- fd )
void word_fopen(vm &v) {
    if (!forth::check_stack(v, 3, 1))
        return;
    int mode = static_cast<int>(pop(v));
    cell u = pop(v);
    cell addr = pop(v);
    if (u < 0 || addr == 0) {
        push(v, -1);
        return;
    }
    char *path = copy_text(v, addr, u);
    if (path == nullptr)
        return;
    int fd = open(path, mode);
    free(path);
    push(v, fd);
}

// ( fd -- )
void word_fclose(vm &v) {
    if (!forth::check_stack(v, 1, 0))
        return;
    cell fd = pop(v);
    if (fd != -1)
        (void)close(static_cast<int>(fd));
}

// ( fd addr u -- n ) for fread and fwrite; -1 without a transfer for a bad argument.
template <bool WRITE>
void transfer(vm &v) {
    if (!forth::check_stack(v, 3, 1))
        return;
    cell u = pop(v);
    cell addr = pop(v);
    cell fd = pop(v);
    if (u <= 0 || addr == 0 || fd == -1) {
        push(v, -1);
        return;
    }
    auto size = static_cast<std::size_t>(u);
    ssize_t n = WRITE ? write(static_cast<int>(fd), pointer(addr), size)
                      : read(static_cast<int>(fd), pointer(addr), size);
    push(v, n);
}

// ( fd -- )
void word_fload(vm &v) {
    if (!forth::check_stack(v, 1, 0))
        return;
    cell fd = pop(v);
    if (fd != -1)
        (void)forth_exec_file(static_cast<int>(fd));
}

// ( fd -- c ), the byte sign-extended, or -1 when none was read.
void word_fkey(vm &v) {
    if (!forth::check_stack(v, 1, 1))
        return;
    auto fd = static_cast<int>(pop(v));
    signed char c;
    push(v, read(fd, &c, 1) == 1 ? c : -1);
}

// ( fd offset whence -- pos ), the low 32 bits of the new position, or -1 when the seek failed.
// A position from the start is never negative, so there the offset's 32 bits reach the whole
// first 4 GB; a move from the current position or the end is signed.
void word_fseek(vm &v) {
    if (!forth::check_stack(v, 3, 1))
        return;
    auto whence = static_cast<int>(pop(v));
    auto bits = static_cast<std::uint32_t>(pop(v));
    auto fd = static_cast<int>(pop(v));
    off_t offset = whence == SEEK_FROM_START ? off_t{bits} : off_t{static_cast<std::int32_t>(bits)};
    push(v, static_cast<std::int32_t>(lseek(fd, offset, whence)));
}

// ( -- c )
void word_key(vm &v) {
    if (forth::check_stack(v, 0, 1))
        push(v, getchar());
}

// ( -- flag )
void word_key_ready(vm &v) {
    if (forth::check_stack(v, 0, 1))
        push(v, ischar() ? TRUE : 0);
}

// ( n -- ); a wait too long for one call of the BIOS service is made in several.
void word_ms(vm &v) {
    if (!forth::check_stack(v, 1, 0))
        return;
    constexpr cell MOST_PER_CALL = 0xFFFFFFFF / 1000;
    for (cell n = pop(v); n > 0; n -= MOST_PER_CALL)
        delay(static_cast<std::uint32_t>(n < MOST_PER_CALL ? n : MOST_PER_CALL) * 1000);
}

// ( -- n )
void word_seconds(vm &v) {
    if (forth::check_stack(v, 0, 1))
        push(v, time(nullptr));
}

// ( -- n ), free cells of the dictionary.
void word_heap(vm &v) {
    if (forth::check_stack(v, 0, 1))
        push(v, static_cast<cell>(forth::free_cells(forth::system_of(v))));
}

// ( -- addr )
void word_dictthreshold(vm &v) {
    if (forth::check_stack(v, 0, 1))
        push(v, reinterpret_cast<cell>(forth::dict_threshold(forth::system_of(v))));
}

// ( -- addr )
void word_dictincrease(vm &v) {
    if (forth::check_stack(v, 0, 1))
        push(v, reinterpret_cast<cell>(forth::dict_increase(forth::system_of(v))));
}

// ( vaddr vu naddr nu overwrite -- ) once the flag is taken.
void set_variable(vm &v, int overwrite) {
    char *name = pop_text(v);
    if (name == nullptr)
        return;
    char *value = pop_text(v);
    if (value != nullptr)
        (void)setenv(name, value, overwrite);
    free(value);
    free(name);
}

// ( vaddr vu naddr nu -- )
void word_setenv(vm &v) {
    if (forth::check_stack(v, 4, 0))
        set_variable(v, 1);
}

// ( vaddr vu naddr nu flag -- )
void word_setenv_query(vm &v) {
    if (!forth::check_stack(v, 5, 0))
        return;
    set_variable(v, static_cast<int>(pop(v)));
}

// ( addr u -- vaddr vu ) or ( addr u -- -1 )
void word_getenv(vm &v) {
    if (!forth::check_stack(v, 2, 2))
        return;
    char *name = pop_text(v);
    if (name == nullptr)
        return;
    const char *value = getenv(name);
    free(name);
    if (value == nullptr) {
        push(v, -1);
        return;
    }
    push(v, reinterpret_cast<cell>(value));
    push(v, static_cast<cell>(strlen(value)));
}

// ( addr u -- )
void word_unsetenv(vm &v) {
    if (!forth::check_stack(v, 2, 0))
        return;
    char *name = pop_text(v);
    if (name == nullptr)
        return;
    (void)unsetenv(name);
    free(name);
}

// ( src dest len -- ), loader memory to kernel memory.
void word_copyin(vm &v) {
    if (!forth::check_stack(v, 3, 0))
        return;
    auto length = static_cast<std::size_t>(pop(v));
    auto destination = static_cast<std::uint32_t>(pop(v));
    void *source = pointer(pop(v));
    (void)platform_ops.copyin(source, destination, length);
}

// ( src dest len -- ), kernel memory to loader memory.
void word_copyout(vm &v) {
    if (!forth::check_stack(v, 3, 0))
        return;
    auto length = static_cast<std::size_t>(pop(v));
    void *destination = pointer(pop(v));
    auto source = static_cast<std::uint32_t>(pop(v));
    (void)platform_ops.copyout(source, destination, length);
}

// ( xn ... x1 n func -- result ): the function always gets ten argument words, x1 first; a
// count the ten cannot hold is refused.
void word_ccall(vm &v) {
    if (!forth::check_stack(v, 2, 1))
        return;
    cell n = forth::fetch(v, 1);
    if (n < 0 || n > CCALL_ARGUMENTS) {
        forth::throw_error(v, "Error: ccall takes at most 10 arguments");
        return;
    }
    if (!forth::check_stack(v, static_cast<int>(n) + 2, 1))
        return;
    using function = cell (*)(cell, cell, cell, cell, cell, cell, cell, cell, cell, cell);
    auto call = reinterpret_cast<function>(pop(v));
    pop(v);
    cell x[CCALL_ARGUMENTS] = {};
    for (cell i = 0; i < n; i++)
        x[i] = pop(v);
    push(v, call(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8], x[9]));
}

struct loader_word {
    const char *name;
    forth::primitive code;
};

// clang-format off
constexpr loader_word LOADER_WORDS[] = {
    {".#", dot_number},
    {"fopen", word_fopen},
    {"fclose", word_fclose},
    {"fread", transfer<false>},
    {"fload", word_fload},
    {"fkey", word_fkey},
    {"fseek", word_fseek},
    {"fwrite", transfer<true>},
    {"key", word_key},
    {"key?", word_key_ready},
    {"ms", word_ms},
    {"seconds", word_seconds},
    {"heap?", word_heap},
    {"dictthreshold", word_dictthreshold},
    {"dictincrease", word_dictincrease},
    {"setenv", word_setenv},
    {"setenv?", word_setenv_query},
    {"getenv", word_getenv},
    {"unsetenv", word_unsetenv},
    {"copyin", word_copyin},
    {"copyout", word_copyout},
    {"ccall", word_ccall},
    {"outb", word_outb},
    {"inb", word_inb},
};
// clang-format on

struct arch_constant {
    const char *name;
    cell value;
};

constexpr arch_constant ARCH_CONSTANTS[] = {
    {"arch-i386", TRUE},
    {"arch-ia64", 0},
    {"arch-powerpc", 0},
};

} // namespace

void compile_platform(forth::system &sys, void *) {
    for (const loader_word &w : LOADER_WORDS) {
        if (forth::add_primitive(sys, w.name, w.code, 0) == nullptr)
            panic("Forth: no room for the word %s", w.name);
    }
    for (const arch_constant &c : ARCH_CONSTANTS) {
        if (!forth::set_env_constant(sys, c.name, c.value))
            panic("Forth: no room for the constant %s", c.name);
    }
}

} // namespace ldr
