// The terminal keyboard.
#include "sim/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/key_stream.h"
#include "sim/output.h"
#include "sim/sim.h"
#include "sim/special_keys.h"

namespace sim {

namespace {

// Switches the terminal to raw input, collects its bytes in `unread` and decodes them into BIOS
// key words. terminal_keyboard must succeed first: it keeps the old settings for terminal_restore
// and makes reads return at once. terminal_quit_typed only looks at the collected bytes, while
// terminal_read_keys takes them; both hold `reading`.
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
    // With the default action back, raising the signal again ends the process by that same signal,
    // which its parent can see.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

bool terminal_keyboard() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return false;
    termios t = saved;
    t.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    // Without ISIG, Ctrl-C arrives as the byte 0x03 instead of raising a signal.
    t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    t.c_oflag &= ~OPOST; // the loader sends its own carriage returns
    // Zero for both makes read return 0 when nothing is typed, which ends the loop in
    // read_available.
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
    // The exchange lets one call restore the settings; later calls, or one without raw mode, do
    // nothing.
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
        // Taking the bytes here lets decoding, and end_run, go on without the lock.
        bytes.swap(unread);
    }
    std::vector<std::uint16_t> keys;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        auto c = static_cast<std::uint8_t>(bytes[i]);
        if (c == QUIT_KEY)
            end_run(0);
        std::size_t length;
        if (std::uint16_t key = key_of_terminal_bytes(std::string_view(bytes).substr(i), length)) {
            keys.push_back(key);
            // The loop adds the last step: three bytes for up advance `i` by 2 here, then by 1.
            i += length - 1;
            continue;
        }
        keys.push_back(c == 0x7F ? 0x0E08 : key_of_char(c));
    }
    return keys;
}

void terminal_wait_for_key(std::uint64_t microseconds) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // Rounds down to milliseconds: 1500 waits at most 1, and less than 1000 does not wait.
    poll(&p, 1, static_cast<int>(microseconds / 1000));
}

} // namespace sim
