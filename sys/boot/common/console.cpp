// The console layer: the multiplexing of the console table, console lists and the "console"
// variable with its hook.
#include "sys/boot/common/console.h"

#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

// Spreads character input and output over the drivers in console_table, whose flags say which are
// present and which are active. console_probe_all comes first: it clears the flags, probes,
// activates the consoles to use and installs console_set_hook on the "console" variable. From then
// on, setting that variable changes the active set, and putchar, getchar and ischar test the
// active bits on each call, so a change takes effect with the next character.
constexpr std::uint32_t PRESENT_BOTH = CONSOLE_PRESENT_INPUT | CONSOLE_PRESENT_OUTPUT;
constexpr std::uint32_t ACTIVE_BOTH = CONSOLE_ACTIVE_INPUT | CONSOLE_ACTIVE_OUTPUT;

bool is_separator(char c) {
    return c == ' ' || c == ',';
}

// Steps over one name of a console list: returns its start and length, and moves `list` past
// it; a length of 0 means the list has ended.
const char *next_name(const char *&list, std::size_t &length) {
    // Runs of separators count as one, so "a, b" gives a and b; at the end of the list, start
    // meets the NUL and the length is 0.
    while (is_separator(*list))
        list++;
    const char *start = list;
    while (*list != '\0' && !is_separator(*list))
        list++;
    length = static_cast<std::size_t>(list - start);
    return start;
}

int find_name(const char *name, std::size_t length) {
    for (std::size_t i = 0; i < console_count; i++) {
        const char *candidate = console_table[i]->name;
        // The name may be part of a list with no NUL of its own, so the length limits the
        // comparison; the check of candidate[length] keeps "ab" from matching a console called
        // "abc".
        if (strncmp(candidate, name, length) == 0 && candidate[length] == '\0')
            return static_cast<int>(i);
    }
    return -1;
}

// True when the list names at least one console and every name in it is a console.
bool list_is_valid(const char *list) {
    // Stays false for an empty list or one of separators alone, which would otherwise leave no
    // console active.
    bool any = false;
    std::size_t length;
    for (const char *name = next_name(list, length); length != 0; name = next_name(list, length)) {
        if (find_name(name, length) < 0)
            return false;
        any = true;
    }
    return any;
}

// Makes exactly the consoles of the list active; unknown names are skipped.
void change_to_list(const char *list) {
    for (std::size_t i = 0; i < console_count; i++)
        console_table[i]->flags &= ~ACTIVE_BOTH;
    std::size_t length;
    for (const char *name = next_name(list, length); length != 0; name = next_name(list, length)) {
        int index = find_name(name, length);
        if (index < 0)
            continue;
        console_driver *console = console_table[index];
        console->flags |= ACTIVE_BOTH;
        console->init(0);
    }
}

int console_set_hook(env_var *, int flags, const void *value) {
    const char *list = static_cast<const char *>(value);
    // The whole list is checked before a flag is touched, so one bad name leaves the active
    // consoles as they were. A null value just prints the choices and is refused too.
    if (list == nullptr || !list_is_valid(list)) {
        if (list != nullptr)
            printf("no such console!\n");
        printf("Available consoles:\n");
        for (std::size_t i = 0; i < console_count; i++)
            printf("    %s\n", console_table[i]->name);
        return ERR_PERM;
    }
    change_to_list(list);
    return env_set("console", flags | ENV_SKIP_HOOK, value, nullptr, nullptr);
}

} // namespace

void console_always_present(console_driver *console) {
    console->flags |= PRESENT_BOTH;
}

int console_find(const char *name) {
    return find_name(name, strlen(name));
}

void console_probe_all() {
    for (std::size_t i = 0; i < console_count; i++) {
        console_table[i]->flags = 0;
        console_table[i]->probe(console_table[i]);
    }
    console_driver *chosen = console_table[0];
    for (std::size_t i = 0; i < console_count; i++) {
        console_driver *console = console_table[i];
        console->flags = 0;
        console->probe(console);
        if (console->flags == PRESENT_BOTH) {
            chosen = console;
            break;
        }
    }

    char *list;
    const char *wanted = getenv("console");
    if (wanted != nullptr) {
        // Copied before the variable is removed, because the list is still needed below, where
        // "console" is created again with its hooks.
        list = strdup(wanted);
        (void)unsetenv("console");
        change_to_list(list != nullptr ? list : "");
    } else {
        chosen->flags |= ACTIVE_BOTH;
        chosen->init(0);
        list = strdup(chosen->name);
    }

    printf("Consoles: ");
    for (std::size_t i = 0; i < console_count; i++)
        if (console_table[i]->flags & ACTIVE_BOTH)
            printf("%s  ", console_table[i]->description);
    printf("\n");

    (void)env_set("console", ENV_VALUE_COPY, list, console_set_hook, env_refuse_unset);
    free(list);
}

int getchar() {
    // Polls the active inputs in table order and returns only once one of them has a key.
    for (;;) {
        for (std::size_t i = 0; i < console_count; i++) {
            console_driver *console = console_table[i];
            if (!(console->flags & CONSOLE_ACTIVE_INPUT))
                continue;
            int c = console->in();
            if (c != -1)
                return c;
        }
    }
}

int ischar() {
    for (std::size_t i = 0; i < console_count; i++) {
        console_driver *console = console_table[i];
        if ((console->flags & CONSOLE_ACTIVE_INPUT) && console->ready())
            return 1;
    }
    return 0;
}

int putchar(int c) {
    // A newline goes out as a carriage return, then a line feed, on the active consoles; the
    // nested call does not recurse further.
    if (c == '\n')
        putchar('\r');
    for (std::size_t i = 0; i < console_count; i++) {
        console_driver *console = console_table[i];
        if (console->flags & CONSOLE_ACTIVE_OUTPUT)
            console->out(c);
    }
    return c;
}

} // namespace ldr
