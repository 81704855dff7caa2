// The interpreter loop: the prompt, the line editor, and each line handed to Forth.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/boot.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/interp_forth.h"

namespace ldr {

namespace {

constexpr int INPUT_SIZE = 256;
// Room for the prompt with its variables replaced; a longer one is cut.
constexpr std::size_t PROMPT_SIZE = 1024;

char input[INPUT_SIZE];
char prompt_text[PROMPT_SIZE];

// The value of the variable named by the `length` characters at `name`, or null.
const char *lookup(const char *name, std::size_t length) {
    for (const env_var *v = environment; v != nullptr; v = v->next) {
        if (strncmp(v->name, name, length) == 0 && v->name[length] == '\0') {
            return v->value != nullptr ? v->value : "";
        }
    }
    return nullptr;
}

// Appends `length` characters of `text` to the prompt text, as many as fit.
void append(std::size_t &used, const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length && used < PROMPT_SIZE - 1; i++) {
        prompt_text[used++] = text[i];
    }
    prompt_text[used] = '\0';
}

// Makes the prompt text: `prompt` with each ${name} replaced by the variable's value (nothing
// when unknown; a reference without its closing brace takes the rest of the prompt as the
// name), then one space.
void make_prompt(const char *prompt) {
    std::size_t used = 0;
    prompt_text[0] = '\0';
    for (const char *p = prompt; *p != '\0';) {
        if (p[0] != '$' || p[1] != '{') {
            append(used, p++, 1);
            continue;
        }
        const char *name = p + 2;
        const char *end = strchr(name, '}');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - name) : strlen(name);
        if (const char *value = lookup(name, length); value != nullptr) {
            append(used, value, strlen(value));
        }
        p = end != nullptr ? end + 1 : name + length;
    }
    append(used, " ", 1);
}

} // namespace

void interact() {
    forth_start();
    if (run_script("/boot/loader.rc") != COMMAND_OK)
        (void)run_script("/boot/boot.conf");
    printf("\n");
    autoboot_maybe();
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
        make_prompt(prompt != nullptr ? prompt : ">");
        printf("%s", prompt_text);
        if (!line_edit(input, sizeof(input), prompt_text)) {
            continue;
        }
        line_history_add(input);
        forth_source_id() = 0;
        (void)forth_run_line(input);
    }
}

} // namespace ldr
