// The command set, in the order `?` lists it, and the message a failing command leaves behind.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

// Gathers commands defined in other sources into one table of pointers, which is why each is
// declared here before its address is taken. The table's length is worked out from its size, so a
// new command needs only a declaration and an entry. The failure text lives in one static buffer
// that each call of command_fail overwrites.
extern const command_entry command_heap;
extern const command_entry command_reboot;
extern const command_entry command_read;
extern const command_entry command_echo;
extern const command_entry command_unset;
extern const command_entry command_set_variable;
extern const command_entry command_show;
extern const command_entry command_list_commands;
extern const command_entry command_include;
extern const command_entry command_lsdev;
extern const command_entry command_more;
extern const command_entry command_help;
extern const command_entry command_ls;
extern const command_entry command_bcachestat;
extern const command_entry command_smap;

// clang-format off
constexpr const command_entry *const command_set[] = {
    &command_heap,
    &command_reboot,
    &command_lsdev,
    &command_more,
    &command_read,
    &command_echo,
    &command_unset,
    &command_set_variable,
    &command_show,
    &command_list_commands,
    &command_help,
    &command_include,
    &command_ls,
    &command_bcachestat,
    &command_smap,
};
// clang-format on
constexpr std::size_t command_set_count = sizeof(command_set) / sizeof(command_set[0]);

char command_message_buffer[COMMAND_MESSAGE_SIZE];
const char *command_message = command_message_buffer;

int command_fail(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    vsnprintf(command_message_buffer, sizeof(command_message_buffer), fmt, ap);
    va_end(ap);
    // Callers may also point command_message straight at a literal, as the boot command does, so
    // it must be turned back to the buffer each time.
    command_message = command_message_buffer;
    return COMMAND_ERROR;
}

} // namespace ldr
