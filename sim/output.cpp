// The consoles' output streams.
#include "sim/output.h"

#include "sim/key_stream.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "sim/config.h"
#include "sim/terminal.h"
#include "sim/video.h"

namespace sim {

namespace {

struct sink {
    std::FILE *file; // nullptr: the captured text
};

struct channel {
    sink *to;
    std::string pending; // a partial line, while another channel shares the sink
};

sink standard_output{stdout};
sink captured{nullptr};
sink video_file{nullptr};
sink serial_file{nullptr};
std::string captured_text;
channel video;
channel serial;
bool shared;
bool video_terminal;
bool live; // a person is watching: show partial lines whenever the loader waits

void put(sink *s, std::string_view bytes) {
    if (s->file == nullptr)
        captured_text.append(bytes);
    else
        std::fwrite(bytes.data(), 1, bytes.size(), s->file);
}

void emit(channel &c, std::string_view bytes) {
    if (!shared) {
        put(c.to, bytes);
        return;
    }
    // Only the new bytes are looked at: what was pending holds no line end, and a long line
    // (a spinner's) searched whole at each byte would take time growing with its square.
    std::size_t before = c.pending.size();
    c.pending.append(bytes);
    std::size_t eol = bytes.rfind('\n');
    if (eol != std::string::npos) {
        put(c.to, std::string_view(c.pending).substr(0, before + eol + 1));
        c.pending.erase(0, before + eol + 1);
    }
}

bool open_sink(const std::string &name, sink &file_sink, sink *&to, std::string &error) {
    if (file_sink.file != nullptr)
        std::fclose(file_sink.file);
    file_sink.file = nullptr;
    if (name.empty())
        return true;
    file_sink.file = std::fopen(name.c_str(), "wb");
    if (file_sink.file == nullptr) {
        error = "cannot open '" + name + "' for writing: " + std::strerror(errno);
        return false;
    }
    to = &file_sink;
    return true;
}

// A crash of the loader (a bug) still shows what it printed before, and says what happened.
void flush_and_die(int signal) {
    output_crash_flush();
    std::fprintf(stderr, "sim: the loader crashed (signal %d)\n", signal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Installs the crash report where nothing else (a sanitizer, say) handles the signal.
void catch_crashes() {
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            std::signal(s, flush_and_die);
    }
}

} // namespace

void output_crash_flush() {
    video_idle();
    output_flush();
    terminal_restore();
}

bool output_start(std::string &error) {
    catch_crashes();
    const machine_config &c = config();
    captured_text.clear();
    sink *fallback = c.capture ? &captured : &standard_output;
    video = {fallback, {}};
    serial = {fallback, {}};
    if (!open_sink(c.video_out, video_file, video.to, error) ||
        !open_sink(c.serial_out, serial_file, serial.to, error))
        return false;
    video_terminal = video.to == &standard_output && isatty(STDOUT_FILENO);
    shared = video.to == serial.to && !video_terminal;
    live = !c.capture && (isatty(STDOUT_FILENO) || (!c.input && isatty(STDIN_FILENO)));
    return true;
}

bool output_video_is_terminal() {
    return video_terminal;
}

void output_video(std::string_view bytes) {
    key_stream_saw_output();
    emit(video, bytes);
}

void output_serial(std::uint8_t byte) {
    if (video_terminal && serial.to == video.to)
        terminal_view_cursor_lost();
    key_stream_saw_output();
    char c = static_cast<char>(byte);
    emit(serial, std::string_view(&c, 1));
}

void output_flush() {
    for (channel *c : {&video, &serial}) {
        put(c->to, c->pending);
        c->pending.clear();
    }
    for (sink *s : {&standard_output, &video_file, &serial_file})
        if (s->file != nullptr)
            std::fflush(s->file);
}

void output_idle() {
    if (!live)
        return;
    video_idle();
    output_flush();
}

void output_input_taken() {
    output_idle();
}

std::string output_captured() {
    return captured_text;
}

} // namespace sim
