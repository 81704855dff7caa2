// The interpreter loop: the prompt, the line editor, and running each line as a command.
#include "sys/boot/common/interp.h"

#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

namespace {

constexpr int INPUT_SIZE = 256;

char input[INPUT_SIZE];

const command_entry *find_command(const char *name) {
    for (std::size_t i = 0; i < command_set_count; i++) {
        if (command_set[i]->name != nullptr && strcmp(command_set[i]->name, name) == 0) {
            return command_set[i];
        }
    }
    return nullptr;
}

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

int run_line(const char *line) {
    int argc;
    char **argv;
    int result = COMMAND_OK;
    if (parse(&argc, &argv, line) != 0) {
        printf("Parse error!\n");
        result = PARSE_FAILED;
    } else {
        if (argc > 0) {
            const command_entry *command = find_command(argv[0]);
            if (command == nullptr) {
                printf("'%s' not found\n", argv[0]);
                result = COMMAND_ERROR;
            } else {
                command_message = command_message_buffer;
                command_message_buffer[0] = '\0';
                result = command->handler(argc, argv);
                if (result != COMMAND_OK) {
                    printf("%s\n", command_message);
                }
            }
        }
        free(argv);
    }
    setenv("interpret", "OK", 1);
    return result;
}

void interact() {
    printf("\n");
    printf("\nType '?' for a list of commands, 'help' for more detailed help.\n");
    if (getenv("prompt") == nullptr) {
        setenv("prompt", "${interpret}", 1);
    }
    if (getenv("interpret") == nullptr) {
        setenv("interpret", "OK", 1);
    }
    for (;;) {
        input[0] = '\0';
        const char *prompt = getenv("prompt");
        print_prompt(prompt != nullptr ? prompt : ">");
        putchar(' ');
        line_edit(input, sizeof(input));
        run_line(input);
    }
}

} // namespace ldr
