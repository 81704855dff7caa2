// What every fuzz target shares: a fresh loader on a fresh simulated PC for each input, the ways
// a run may end, and which of them are findings. A target is one small file defining
// LLVMFuzzerTestOneInput with run(); libFuzzer drives it, or the replay program of the ordinary
// test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sim/sim.h"

namespace fuzz {

// What the input is to the loader.
enum class input_kind {
    medium,  // bytes of a disk: the loader must be done with them promptly
    program, // text the loader runs: it may loop for ever, as a person's program may
};

// Runs `body` on a fresh loader: the loader's variables as the program was loaded, a fresh PC
// with `disks` as its hard disks (the first partition of the first, disk0p1:, is the boot device)
// and, when `firmware_area` is not empty, those bytes as its BIOS area from 0xE0000, and the
// loader's start-up. A person answers every question with Enter.
//
// The run ends when `body` returns, when the loader ends it (reboot, bye), or, for a program,
// when it has used its time or touched memory the simulated PC does not have (its memory
// words reach any address, as on the PC). Anything else is a finding, reported on standard error
// before the process aborts: a panic, a report of the heap's guards, a firmware buffer outside the
// loader's low memory, a wait that no key answers, a medium still being read after its time.
// A loader read outside simulated memory faults on the guard pages around it.
void run(input_kind kind, std::initializer_list<sim::memory_disk> disks, void (*body)(void *),
         void *context = nullptr, std::string_view firmware_area = {});

// The same on a machine booted over the network: the PXE firmware on the scripted network of
// sim::pxe_script(), which the caller sets first, and no disks.
void run_network_boot(void (*body)(void *), void *context = nullptr);

// Whether a program keeps to the memory the loader gives it, as far as its text tells: it names
// no word that takes an address from the stack (the memory and string words, the loader's
// words for texts, files and memory, a lookup of a name made at run time), and no command if
// it compiles (a compiled command takes its texts as addresses). On the PC a program may reach
// any address; on a 32-bit host such an address may be the fuzzer's own memory, and a write
// there would be taken for the loader's fault or spoil the fuzzer, so those programs are not
// run.
bool keeps_to_its_memory(std::string_view program);
// Makes every program count as keeping to its memory: the replay of kept inputs, each a known
// text whose stray address (0, say) faults on any host.
void run_every_program();

// What the loader's consoles showed in the last run.
const std::string &last_console();

// Runs one command line as the loader's command set has it, without Forth: split by the
// loader's parser, then the command named by its first word. The command's result.
int command(const char *line);
// Runs each command line in turn, whatever the one before returned.
void commands(std::initializer_list<const char *> lines);

// The bytes of a file in the build's fixtures directory, read once and kept.
const std::string &fixture(const char *name);

// A fixture image that carries files for inputs: each file the image holds at a place its
// layout record gives, whose bytes and size an input replaces.
class file_carrier {
  public:
    // The image `name`.img and its layout `name`.layout (lines "PATH INODE_OFFSET DATA_OFFSET
    // CAPACITY"; offsets in bytes).
    explicit file_carrier(const char *name);
    // The image with the file at `path` holding `bytes` (cut to its capacity).
    std::string_view with(const char *path, std::string_view bytes);

  private:
    std::string image;
    std::string layout;
};

// A copy of the input with a NUL after it, in a block of its own so that a read past the NUL
// is seen.
class text {
  public:
    text(const std::uint8_t *data, std::size_t size);
    ~text();
    text(const text &) = delete;
    text &operator=(const text &) = delete;
    char *get() { return bytes; }

  private:
    char *bytes;
};

} // namespace fuzz
