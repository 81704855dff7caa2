// The environment commands: show, set and unset.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

namespace {

// Prints, sets and removes variables of the loader's environment. With a name, show prints that
// value directly; without one it walks the linked list through the pager and stops when the user
// quits. A null value is replaced before it reaches the pager. The functions that change the
// environment return an error code, which becomes the command's failure text.
int show_variables(int argc, char *argv[]) {
    if (argc > 1) {
        const char *value = getenv(argv[1]);
        if (value == nullptr) {
            return command_fail("variable '%s' not found", argv[1]);
        }
        printf("%s\n", value);
        return COMMAND_OK;
    }
    pager_open();
    for (const env_var *v = environment; v != nullptr; v = v->next) {
        if (pager_output(v->name) != 0 || pager_output("=") != 0 ||
            pager_output(v->value != nullptr ? v->value : "") != 0 || pager_output("\n") != 0) {
            break;
        }
    }
    pager_close();
    return COMMAND_OK;
}

int set_variable(int argc, char *argv[]) {
    if (argc != 2) {
        return command_fail("wrong number of arguments");
    }
    // The name and value arrive as one argument, such as "a=b"; "a = b" split into three words
    // fails the count above.
    if (int error = putenv(argv[1]); error != 0) {
        return command_fail("%s", strerror(error));
    }
    return COMMAND_OK;
}

int unset_variable(int argc, char *argv[]) {
    if (argc != 2) {
        return command_fail("wrong number of arguments");
    }
    if (int error = unsetenv(argv[1]); error != 0) {
        return command_fail("%s", strerror(error));
    }
    return COMMAND_OK;
}

} // namespace

extern constinit const command_entry command_show = {"show", "show variable(s)", show_variables};
extern constinit const command_entry command_set_variable = {"set", "set a variable", set_variable};
extern constinit const command_entry command_unset = {"unset", "unset a variable", unset_variable};

} // namespace ldr
