// The programs' command set, in the order `?` lists it: the commands of the command
// environment, of module loading and of the PC platform.
#include "sys/boot/common/bootstrap.h"

namespace ldr {

// Gathers command entries defined elsewhere into one constant table of pointers, with its length
// beside it. The declarations say extern because a const object at namespace scope would otherwise
// be local to this file and need its own initialiser. Their order has no effect; only the table's
// order counts. A new command needs both a declaration and a table line, and the count then
// follows from the array's size. The table has no null entry at its end, so a walk over it must
// stop at command_set_count.
extern const command_entry command_heap;
extern const command_entry command_reboot;
extern const command_entry command_autoboot;
extern const command_entry command_boot;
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
extern const command_entry command_lsmod;
extern const command_entry command_unload;
extern const command_entry command_load_volcrypt;
extern const command_entry command_load;
extern const command_entry command_bcachestat;
extern const command_entry command_pnpscan;
extern const command_entry command_smap;

// clang-format off
constexpr const command_entry *const command_set[] = {
    &command_heap,
    &command_reboot,
    &command_autoboot,
    &command_boot,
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
    &command_lsmod,
    &command_unload,
    &command_load_volcrypt,
    &command_load,
    &command_bcachestat,
    &command_pnpscan,
    &command_smap,
};
// clang-format on
constexpr std::size_t command_set_count = sizeof(command_set) / sizeof(command_set[0]);

} // namespace ldr
