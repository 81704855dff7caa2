// `?`: the one-line list of every command.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

namespace {

// Prints one line per command through the pager, passing over entries that lack a name or
// description; a nonzero result from pager_output ends the listing early, and the pager is closed
// on every path.
int list_commands(int, char *[]) {
    pager_open();
    if (pager_output("Available commands:\n") == 0) {
        for (std::size_t i = 0; i < command_set_count; i++) {
            const command_entry *c = command_set[i];
            if (c->name == nullptr || c->description == nullptr) {
                continue;
            }
            char name[64];
            // Names shorter than 15 characters are padded so that the descriptions line up.
            snprintf(name, sizeof(name), "  %-15s  ", c->name);
            if (pager_output(name) != 0 || pager_output(c->description) != 0 ||
                pager_output("\n") != 0) {
                break;
            }
        }
    }
    pager_close();
    return COMMAND_OK;
}

} // namespace

extern constinit const command_entry command_list_commands = {"?", "list commands", list_commands};

} // namespace ldr
