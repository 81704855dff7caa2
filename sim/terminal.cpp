// The terminal keyboard.
#include "sim/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>

#include "sim/key_stream.h"
#include "sim/output.h"
#include "sim/sim.h"

namespace sim {

namespace {

// An escape sequence's number stops growing here; no key has a larger one.
constexpr int SEQUENCE_NUMBER_LIMIT = 1000;

termios saved;
std::atomic<bool> raw;
// Bytes read from the terminal and not yet decoded; the watchdog reads too.
std::mutex reading;
std::string unread;

// Appends what the terminal has to `unread`; `reading` is held.
void read_available() {
    char buf[64];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0)
        unread.append(buf, static_cast<std::size_t>(n));
}

void restore_and_die(int signal) {
    output_crash_flush();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Keys without an ASCII code: scan code in the high byte, 0 in the low one.
std::uint16_t special_key(char final, int number) {
    switch (final) {
    case 'A':
        return 0x4800; // up
    case 'B':
        return 0x5000; // down
    case 'C':
        return 0x4D00; // right
    case 'D':
        return 0x4B00; // left
    case 'H':
        return 0x4700; // home
    case 'F':
        return 0x4F00; // end
    case '~':
        switch (number) {
        case 1:
        case 7:
            return 0x4700;
        case 2:
            return 0x5200; // insert
        case 3:
            return 0x5300; // delete
        case 4:
        case 8:
            return 0x4F00;
        case 5:
            return 0x4900; // page up
        case 6:
            return 0x5100; // page down
        }
    }
    return 0;
}

} // namespace

bool terminal_keyboard() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return false;
    termios t = saved;
    t.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    t.c_oflag &= ~OPOST; // the loader sends its own carriage returns
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0)
        return false;
    raw = true;
    for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE})
        std::signal(s, restore_and_die);
    return true;
}

void terminal_restore() {
    if (raw.exchange(false))
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool terminal_quit_typed() {
    std::lock_guard<std::mutex> lock(reading);
    read_available();
    return unread.find(static_cast<char>(QUIT_KEY)) != std::string::npos;
}

std::vector<std::uint16_t> terminal_read_keys() {
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(reading);
        read_available();
        bytes.swap(unread);
    }
    std::vector<std::uint16_t> keys;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        auto c = static_cast<std::uint8_t>(bytes[i]);
        if (c == QUIT_KEY)
            end_run(0);
        if (c == 0x1B && i + 2 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
            std::size_t j = i + 2;
            int number = 0;
            for (; j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9'; j++)
                if (number < SEQUENCE_NUMBER_LIMIT)
                    number = number * 10 + (bytes[j] - '0');
            if (j < bytes.size()) {
                if (std::uint16_t key = special_key(bytes[j], number)) {
                    keys.push_back(key);
                    i = j;
                    continue;
                }
            }
        }
        keys.push_back(c == 0x7F ? 0x0E08 : key_of_char(c));
    }
    return keys;
}

void terminal_wait_for_key(std::uint64_t microseconds) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    poll(&p, 1, static_cast<int>(microseconds / 1000));
}

} // namespace sim
