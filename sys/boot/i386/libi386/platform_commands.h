// The commands of start-up: the heap report and reboot.
#pragma once

#include "sys/boot/common/bootstrap.h"

namespace ldr {

extern const command_entry command_heap;
extern const command_entry command_reboot;

} // namespace ldr
