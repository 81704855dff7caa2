// The message a failing command leaves behind.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

// Formats a failure text into one shared buffer and points the message at it, so each failure
// replaces the text of the one before.
char command_message_buffer[COMMAND_MESSAGE_SIZE];
const char *command_message = command_message_buffer;

int command_fail(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    vsnprintf(command_message_buffer, sizeof(command_message_buffer), fmt, ap);
    va_end(ap);
    command_message = command_message_buffer;
    return COMMAND_ERROR;
}

} // namespace ldr
