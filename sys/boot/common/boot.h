// Booting the loaded kernel: the commands boot and autoboot and the start-up offer.
#pragma once

#include "sys/boot/common/bootstrap.h"

namespace ldr {

// The countdown of `delay` seconds (-1: "autoboot_delay", default 10) with `prompt` (null: the
// standard one), then boot; a key other than Enter ends it with COMMAND_OK.
[[nodiscard]] int countdown(long delay, const char *prompt);

// The automatic boot the interpreter loop offers once, unless "autoboot_delay" is "NO".
void autoboot_maybe();

extern const command_entry command_autoboot;
extern const command_entry command_boot;

} // namespace ldr
