// The keys typed at the machine, shared by the keyboard and the serial line: whichever device
// reads first takes the key. Scripted for tests (--input), the terminal for people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One step of a script: a key (ASCII in the low byte, scan code in the high byte), or the
// keyboard held idle for a time.
struct key_event {
    bool is_wait;
    std::uint16_t key;
    std::uint64_t wait_microseconds;
};

// Parses the --input format: each byte is a key, a line end is Enter; a line "@wait N" holds
// the keyboard idle N seconds, "@key 0xNN" types one key code (with a scan code in the high
// byte when above 0xFF), "@key NAME" a key without a character ("up", "home", "f1", ...),
// "@type TEXT" types the text without Enter, "@@..." types the line with its first '@'
// dropped. Returns false with a message in `error`.
[[nodiscard]] bool parse_key_script(std::string_view text, std::vector<key_event> &events,
                                    std::string &error);

// The BIOS key word of an ASCII character: its US-layout scan code in the high byte.
std::uint16_t key_of_char(std::uint8_t c);

// Starts the stream from the configured input (or the terminal); false with a message in
// `error` when the input cannot be read, is neither a regular file nor a pipe, or is too long.
// A file is read whole now, a pipe line by line as its keys come.
[[nodiscard]] bool key_stream_start(std::string &error);
void key_stream_append(const std::vector<key_event> &events);
// Whether the keys come from a person's terminal rather than a script.
bool key_stream_from_terminal();

// Whether a key is there to be read now. Scripted keys are typed only once the loader keeps
// finding the keyboard idle after the previous key and its output, as a person types when the
// prompt is shown.
bool key_ready();
// The key there is (key_ready() first), removed from the stream.
std::uint16_t key_take();
std::uint16_t key_peek();
// The loader wrote to the screen or the serial line: a scripted key waits for fresh polls.
void key_stream_saw_output();
// The loader found no key: time passes (10 ms). Once the script is used up and the keyboard
// stays idle past the idle limit, the run ends with EXIT_IDLE.
void key_idle_poll();
// The same for a loader that waits (the wait service) between its polls: that wait is the time
// that passes.
void key_paced_poll();

} // namespace sim
