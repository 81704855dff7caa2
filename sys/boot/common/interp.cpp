// The interpreter loop: the prompt, the line editor, and each line handed to Forth.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/interp_forth.h"

namespace ldr {

namespace {

constexpr int INPUT_SIZE = 256;

char input[INPUT_SIZE];

// The value of the variable named by the `length` characters at `name`, or null.
const char *lookup(const char *name, std::size_t length) {
    for (const env_var *v = environment; v != nullptr; v = v->next) {
        if (strncmp(v->name, name, length) == 0 && v->name[length] == '\0') {
            return v->value != nullptr ? v->value : "";
        }
    }
    return nullptr;
}

// Prints `prompt` with each ${name} replaced by the variable's value (nothing when unknown); a
// reference without its closing brace takes the rest of the prompt as the name.
void print_prompt(const char *prompt) {
    for (const char *p = prompt; *p != '\0';) {
        if (p[0] != '$' || p[1] != '{') {
            putchar(*p++);
            continue;
        }
        const char *name = p + 2;
        const char *end = strchr(name, '}');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - name) : strlen(name);
        if (const char *value = lookup(name, length); value != nullptr) {
            printf("%s", value);
        }
        p = end != nullptr ? end + 1 : name + length;
    }
}

} // namespace

void interact() {
    forth_start();
    if (run_script("/boot/loader.rc") != COMMAND_OK)
        (void)run_script("/boot/boot.conf");
    printf("\n");
    printf("\nType '?' for a list of commands, 'help' for more detailed help.\n");
    if (getenv("prompt") == nullptr) {
        (void)setenv("prompt", "${interpret}", 1);
    }
    if (getenv("interpret") == nullptr) {
        (void)setenv("interpret", "OK", 1);
    }
    for (;;) {
        input[0] = '\0';
        const char *prompt = getenv("prompt");
        print_prompt(prompt != nullptr ? prompt : ">");
        putchar(' ');
        line_edit(input, sizeof(input));
        forth_source_id() = 0;
        (void)forth_run_line(input);
    }
}

} // namespace ldr
