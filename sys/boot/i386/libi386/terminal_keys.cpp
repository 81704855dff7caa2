// Decoding the terminal's key sequences: CSI (ESC "[", parameters, a final byte) and SS3 (ESC
// "O" and one byte), as VT100, xterm and their followers send them.
#include "sys/boot/i386/libi386/terminal_keys.h"

#include "lib/libstand/stand.h"
#include "sys/boot/common/keys.h"

namespace ldr {

namespace {

constexpr int ESC = 0x1B;
// How long the rest of a sequence may take to come, about 100 ms: a terminal sends a key's
// sequence at once, and even a slow line carries the next byte within a few milliseconds. The
// wait is counted in steps of 1 ms, since a BIOS wait service may take a millisecond or more
// however little is asked of it; the UART's FIFO holds the bytes that come in between.
constexpr int SEQUENCE_WAIT_STEPS = 100;
constexpr std::uint32_t SEQUENCE_WAIT_STEP_MICROSECONDS = 1000;
// A sequence's parameter stops growing here; no key has a larger one.
constexpr int PARAMETER_LIMIT = 1000;

struct line_state {
    int pending; // a byte read past the last key, or -1
};

constinit line_state line = {.pending = -1};

// The next byte, waiting a short while for it; -1 when none came.
int byte_within_wait(int (*read_byte)()) {
    for (int i = 0; i < SEQUENCE_WAIT_STEPS; i++) {
        int c = read_byte();
        if (c >= 0)
            return c;
        delay(SEQUENCE_WAIT_STEP_MICROSECONDS);
    }
    return -1;
}

// The key of a sequence's final byte and first parameter (0 when none was given).
int final_key(int final, int parameter) {
    switch (final) {
    case 'A':
        return KEY_UP;
    case 'B':
        return KEY_DOWN;
    case 'C':
        return KEY_RIGHT;
    case 'D':
        return KEY_LEFT;
    case 'H':
        return KEY_HOME;
    case 'F':
        return KEY_END;
    case '~':
        switch (parameter) {
        case 1:
        case 7:
            return KEY_HOME;
        case 3:
            return KEY_DELETE;
        case 4:
        case 8:
            return KEY_END;
        }
        return KEY_OTHER;
    }
    return KEY_OTHER;
}

// The rest of a CSI sequence after ESC "[": parameter and intermediate bytes up to the final
// byte. A byte that belongs to no sequence ends it and is kept as the next key.
int control_sequence(int (*read_byte)()) {
    int parameter = 0;
    bool first = true;
    for (;;) {
        int c = byte_within_wait(read_byte);
        if (c < 0)
            return KEY_OTHER;
        if (c >= '0' && c <= '9') {
            if (first && parameter < PARAMETER_LIMIT)
                parameter = parameter * 10 + (c - '0');
        } else if (c >= 0x20 && c <= 0x3F) {
            first = false; // ';' and the rest: later parameters (modifiers) do not change the key
        } else if (c >= 0x40 && c <= 0x7E) {
            return final_key(c, parameter);
        } else {
            line.pending = c;
            return KEY_OTHER;
        }
    }
}

} // namespace

int terminal_key_read(int (*read_byte)()) {
    int c = line.pending;
    line.pending = -1;
    if (c < 0)
        c = read_byte();
    if (c != ESC)
        return c;
    int next = byte_within_wait(read_byte);
    if (next == '[')
        return control_sequence(read_byte);
    if (next == 'O') {
        int final = byte_within_wait(read_byte);
        return final < 0 ? KEY_OTHER : final_key(final, 0);
    }
    line.pending = next;
    return ESC;
}

bool terminal_key_pending() {
    return line.pending >= 0;
}

} // namespace ldr
