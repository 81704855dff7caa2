// `heap` shows where start-up placed the heap and how it is used; `reboot` restarts the machine.
#include "sys/boot/i386/libi386/platform_commands.h"

#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/startup_state.h"

namespace ldr {

namespace {

constexpr std::uint32_t REBOOT_PAUSE = 1000000; // microseconds

int command_heap_handler(int, char *[]) {
    heap_print_stats();
    printf("heap base at %p, top at %p, upper limit at %p\n", startup.heap_bottom, heap_break(),
           startup.heap_top);
    return COMMAND_OK;
}

int command_reboot_handler(int, char *[]) {
    cleanup_drivers();
    printf("Rebooting...\n");
    delay(REBOOT_PAUSE);
    exit(0);
}

} // namespace

constinit const command_entry command_heap = {"heap", "show heap usage", command_heap_handler};
constinit const command_entry command_reboot = {"reboot", "reboot the system",
                                                command_reboot_handler};

} // namespace ldr
