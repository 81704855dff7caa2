// The loader's own Forth words and the glue between the Forth kit and the PC, shared by the
// bridge's start-up and the words.
#pragma once

#include <cstddef>

#include "lib/libforth/forth.h"

namespace ldr {

// The VM the bridge made; forth_start must have run.
forth::vm &forth_vm();

// Adds the loader words and the architecture constants; the kit calls it while it builds the
// system, after its own words.
void compile_platform(forth::system &sys, void *context);

// The kit's text output: each byte goes to the consoles.
void forth_text_output(void *context, const char *text, std::size_t length);

// The port words ( c port -- ) and ( port -- c ).
void word_outb(forth::vm &v);
void word_inb(forth::vm &v);

} // namespace ldr
