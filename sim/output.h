// Where the consoles' output goes: standard output (both devices, in order), separate files,
// or memory for unit tests. When video and serial share a stream they interleave by lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// Opens the configured outputs; false with a message in `error`.
[[nodiscard]] bool output_start(std::string &error);
// Whether the video output is a terminal, to be drawn as a screen rather than as a transcript.
bool output_video_is_terminal();

void output_video(std::string_view bytes);
void output_serial(std::uint8_t byte);

// The loader is waiting for a key, or took one: a person watching must see everything so far.
void output_idle();
void output_input_taken();
// Everything written, partial lines too (the run ends).
void output_flush();
// Everything pending out, and the terminal restored: the last act of a crashing run.
void output_crash_flush();

std::string output_captured();

} // namespace sim
