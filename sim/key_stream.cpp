// The shared key stream: script parsing, typing pace and the idle limit.
#include "sim/key_stream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "sim/clock.h"
#include "sim/config.h"
#include "sim/input_file.h"
#include "sim/output.h"
#include "sim/sim.h"
#include "sim/special_keys.h"
#include "sim/terminal.h"

namespace sim {

namespace {

std::deque<key_event> events;
std::uint64_t head_since; // when the first event became the next one
std::uint64_t idle_since; // when the last event was used up
// Idle polls since the last key or the last output. A scripted key waits for two in a row, so
// that start-up's single checks while it clears type-ahead (the keyboard, then the serial
// line) never take one: only a loader that keeps polling, as at a prompt, does.
int idle_polls;
constexpr int POLLS_BEFORE_KEY = 2;
bool from_terminal;
// A script file is at most this long; so is a line that a pipe has not ended yet.
constexpr std::size_t KEY_SCRIPT_LIMIT = 1 << 20;

// A script that comes through a pipe is read as it arrives, whole lines at a time, so that keys
// typed into the pipe reach the loader at once instead of when the pipe closes.
struct script_pipe {
    input_file file;
    std::string partial; // the start of a line not ended yet
    int lines = 0;       // lines parsed so far, for messages
};
script_pipe pipe_in;

bool parse_directive(std::string_view line, int number, std::vector<key_event> &out,
                     std::string &error) {
    std::string text(line);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    char *end = nullptr;
    if (text.rfind("@wait ", 0) == 0) {
        double seconds = std::strtod(text.c_str() + 6, &end);
        if (end != text.c_str() + 6 && *end == '\0' && std::isfinite(seconds) && seconds >= 0 &&
            seconds < 1e6) {
            out.push_back({true, 0, static_cast<std::uint64_t>(seconds * 1e6)});
            return true;
        }
    } else if (line.rfind("@type ", 0) == 0) {
        for (char c : line.substr(6))
            out.push_back({false, key_of_char(static_cast<std::uint8_t>(c)), 0});
        return true;
    } else if (text.rfind("@key ", 0) == 0) {
        if (std::uint16_t key = key_of_name(text.substr(5))) {
            out.push_back({false, key, 0});
            return true;
        }
        unsigned long code = std::strtoul(text.c_str() + 5, &end, 0);
        if (end != text.c_str() + 5 && *end == '\0' && code <= 0xFFFF) {
            out.push_back(
                {false, static_cast<std::uint16_t>(code <= 0xFF ? key_of_char(code) : code), 0});
            return true;
        }
    }
    error = "--input: line " + std::to_string(number) + ": not a key script directive: " + text +
            " (@wait SECONDS, @key CODE or @key NAME: " + key_names() +
            ", @type TEXT; @@ for a line starting with @)";
    return false;
}

// The lines of text, numbered on from `lines_before` in messages.
bool parse_script(std::string_view text, int lines_before, std::vector<key_event> &out,
                  std::string &error) {
    int number = lines_before;
    while (!text.empty()) {
        number++;
        std::size_t eol = text.find('\n');
        bool has_end = eol != std::string_view::npos;
        std::string_view line = text.substr(0, has_end ? eol : text.size());
        text.remove_prefix(has_end ? eol + 1 : text.size());
        if (has_end && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.rfind("@@", 0) == 0) {
            line.remove_prefix(1);
        } else if (!line.empty() && line[0] == '@') {
            if (!parse_directive(line, number, out, error))
                return false;
            continue;
        }
        for (char c : line)
            out.push_back({false, key_of_char(static_cast<std::uint8_t>(c)), 0});
        if (has_end)
            out.push_back({false, key_of_char(0x0D), 0});
    }
    return true;
}

[[noreturn]] void script_failed(const std::string &error) {
    output_flush();
    std::fprintf(stderr, "sim: %s\n", error.c_str());
    end_run(EXIT_USAGE);
}

// Takes what the pipe holds, waiting for it at most `timeout_ms` of real time: its whole lines
// join the stream, and at its end the rest too. A bad line ends the run as a bad script file
// ends it at the start.
void read_pipe(int timeout_ms) {
    script_pipe &p = pipe_in;
    pollfd ready = {p.file.fd, POLLIN, 0};
    if (p.file.fd < 0 || poll(&ready, 1, timeout_ms) <= 0)
        return;
    char buf[4096];
    ssize_t n = ::read(p.file.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n < 0)
        script_failed("--input: cannot read " + p.file.shown + ": " + std::strerror(errno));
    std::size_t take = p.partial.size();
    if (n > 0) {
        p.partial.append(buf, static_cast<std::size_t>(n));
        std::size_t last = p.partial.rfind('\n');
        take = last == std::string::npos ? 0 : last + 1;
        if (p.partial.size() - take > KEY_SCRIPT_LIMIT)
            script_failed("--input: " + p.file.shown + " sends a line longer than the " +
                          std::to_string(KEY_SCRIPT_LIMIT) + " bytes allowed");
    } else {
        close_input(p.file);
        idle_since = clock_now();
    }
    std::string_view text(p.partial.data(), take);
    std::vector<key_event> parsed;
    std::string error;
    if (!parse_script(text, p.lines, parsed, error))
        script_failed(error);
    p.lines += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    p.partial.erase(0, take);
    key_stream_append(parsed);
}

} // namespace

std::uint16_t key_of_char(std::uint8_t c) {
    // Scan codes of the US layout, by rows of the keyboard.
    static constexpr struct {
        const char *keys;
        const char *shifted;
        std::uint8_t first_scan;
    } rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 0x02},
        {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
    };
    std::uint8_t scan = 0;
    if (c == 0x0D || c == 0x0A) // Enter, Ctrl-Enter
        return static_cast<std::uint16_t>(0x1C00 | c);
    if (c == 0x08)
        scan = 0x0E;
    else if (c == 0x09)
        scan = 0x0F;
    else if (c == 0x1B)
        scan = 0x01;
    else if (c == ' ')
        scan = 0x39;
    else if (c >= 1 && c <= 26) // control letters share the letter's key
        return static_cast<std::uint16_t>((key_of_char('a' + c - 1) & 0xFF00) | c);
    for (const auto &row : rows)
        for (int i = 0; row.keys[i] != '\0'; i++)
            if (row.keys[i] == c || row.shifted[i] == c)
                scan = static_cast<std::uint8_t>(row.first_scan + i);
    return static_cast<std::uint16_t>(scan << 8 | c);
}

bool parse_key_script(std::string_view text, std::vector<key_event> &out, std::string &error) {
    return parse_script(text, 0, out, error);
}

bool key_stream_start(std::string &error) {
    close_input(pipe_in.file);
    pipe_in = {};
    events.clear();
    head_since = idle_since = 0;
    idle_polls = 0;
    from_terminal = false;
    const machine_config &c = config();
    if (!c.input) {
        from_terminal = terminal_keyboard();
        return true;
    }
    input_file file;
    if (!(*c.input == "-" ? open_stdin_input("--input", file, error)
                          : open_input(*c.input, "--input", file, error)))
        return false;
    if (file.is_pipe) {
        pipe_in.file = file;
        return true;
    }
    std::string text;
    bool read = read_input(file, "--input", KEY_SCRIPT_LIMIT, text, error);
    close_input(file);
    std::vector<key_event> parsed;
    if (!read || !parse_key_script(text, parsed, error))
        return false;
    key_stream_append(parsed);
    return true;
}

void key_stream_append(const std::vector<key_event> &more) {
    if (events.empty())
        head_since = clock_now();
    events.insert(events.end(), more.begin(), more.end());
}

bool key_stream_from_terminal() {
    return from_terminal;
}

bool key_ready() {
    if (from_terminal) {
        for (std::uint16_t key : terminal_read_keys())
            events.push_back({false, key, 0});
        return !events.empty();
    }
    for (;;) {
        if (events.empty())
            read_pipe(0);
        if (events.empty() || !events.front().is_wait)
            break;
        if (clock_now() - head_since < events.front().wait_microseconds)
            return false;
        events.pop_front();
        head_since = idle_since = clock_now();
    }
    if (events.empty() && config().endless_enter)
        events.push_back({false, key_of_char(0x0D), 0});
    return !events.empty() && idle_polls >= POLLS_BEFORE_KEY;
}

void key_stream_saw_output() {
    idle_polls = 0;
}

std::uint16_t key_peek() {
    return events.empty() || events.front().is_wait ? 0 : events.front().key;
}

std::uint16_t key_take() {
    std::uint16_t key = key_peek();
    if (!events.empty())
        events.pop_front();
    idle_polls = 0;
    head_since = idle_since = clock_now();
    output_input_taken();
    return key;
}

void key_idle_poll() {
    if (from_terminal) {
        key_paced_poll();
        terminal_wait_for_key(IDLE_POLL_MICROSECONDS);
        return;
    }
    // Keys still to come through a pipe are waited for as a person's are at a terminal, and
    // until the pipe closes the script is not used up.
    if (events.empty())
        read_pipe(static_cast<int>(IDLE_POLL_MICROSECONDS / 1000));
    clock_wait(IDLE_POLL_MICROSECONDS);
    key_paced_poll();
}

void key_paced_poll() {
    idle_polls++;
    if (from_terminal) {
        output_idle();
        return;
    }
    if (events.empty())
        read_pipe(0);
    double idle = (clock_now() - idle_since) / 1e6;
    if (events.empty() && pipe_in.file.fd < 0 && idle > config().idle_limit_seconds) {
        output_flush();
        std::fprintf(stderr,
                     config().input_is_piped
                         ? "sim: standard input ended, and the loader has waited %.0f s for "
                           "another key (--idle-limit); ending the run\n"
                         : "sim: the scripted keys are used up and the keyboard has been idle "
                           "for %.0f s (--idle-limit); ending the run\n",
                     config().idle_limit_seconds);
        end_run(EXIT_IDLE);
    }
}

} // namespace sim
