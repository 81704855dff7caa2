// The PC's console drivers, one file each, gathered by the console table.
#pragma once

#include "sys/boot/common/console.h"

namespace ldr {

extern console_driver vidconsole;
extern console_driver comconsole;
extern console_driver nullconsole;
extern console_driver spinconsole;

} // namespace ldr
