// The Forth bridge on the simulated PC: the loader words' stack effects and argument checks,
// the copy rule for their texts, the command words, the report of each line's outcome and
// running files from a disk as Forth source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/libforth/forth.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sim/sim.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/interp_forth.h"
#include "sys/boot/ficl/loader.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/console_drivers.h"

namespace {

namespace forth = ldr::forth;
using forth::cell;

constexpr std::uint32_t HIGH_HEAP = 0x200000;
// The heap covers physical 0x200000 up to 0x600000. Its 4 MiB must stay well below the 1000000000
// bytes that the refused texts ask for, or those cases would no longer run out of memory.
constexpr std::uint32_t HEAP_SIZE = 0x400000;
constexpr const char *DISK = LDR_FIXTURE_DIR "/forth-disk.img";

// SetUp starts the machine and the bridge before each test, so tests share no variables,
// definitions or stack items. Within one test they do carry over from line to line. Most tests run
// a line, then compare what output() and take_stack() return; both consume what they report, which
// keeps one case from showing up in the next.
class ForthBridge : public testing::Test {
  protected:
    // The machine as start-up leaves it (optionally with the Forth disk as drive 0x80 and
    // currdev on its partition), then the bridge's own start-up.
    void start(bool with_disk) {
        if (with_disk) {
            ASSERT_EQ(sim::start({"--disk", DISK}), 0);
        } else {
            ASSERT_EQ(sim::start({}), 0);
        }
        ldr::set_heap(ldr::ptr_of_phys(HIGH_HEAP), ldr::ptr_of_phys(HIGH_HEAP + HEAP_SIZE));
        ldr::vidconsole.flags = ldr::CONSOLE_PRESENT_INPUT | ldr::CONSOLE_PRESENT_OUTPUT |
                                ldr::CONSOLE_ACTIVE_INPUT | ldr::CONSOLE_ACTIVE_OUTPUT;
        ldr::vidconsole.init(1);
        // The disk has to be probed and currdev set before the bridge starts, because start-up
        // already runs the boot script from that disk.
        if (with_disk) {
            ASSERT_EQ(ldr::bd_probe(), 0);
            ASSERT_EQ(ldr::setenv("currdev", "disk0p1:", 1), 0);
        }
        ldr::forth_start();
        // Drops whatever start-up printed, so a test's first output() holds only its own text.
        output();
    }

    void SetUp() override { start(with_disk_); }

    // Runs a line as the prompt does; its result code.
    cell run(const char *line) {
        ldr::forth_source_id() = 0;
        return ldr::forth_run_line(line);
    }

    // What the screen showed since the last call, without the spinner: each of its steps is
    // a character taken back by a backspace or a carriage return.
    std::string output() {
        // The simulator hands back everything captured so far, so seen_ marks where the new part
        // begins. Taking back stops at a newline, so finished lines survive. For example, "ab\bc"
        // becomes "ac", while a backspace right after "a\n" changes nothing.
        std::string all = sim::captured_output();
        std::string text;
        for (char c : all.substr(seen_)) {
            if (c != '\b' && c != '\r')
                text += c;
            else if (!text.empty() && text.back() != '\n')
                text.pop_back();
        }
        // The mark counts raw characters, including those the filter removed; using the filtered
        // length would show old text again.
        seen_ = all.size();
        return text;
    }

    // The parameter stack, bottom first; emptied.
    std::vector<cell> take_stack() {
        forth::vm &v = ldr::forth_vm();
        std::vector<cell> items;
        // Depth 0 is the top of the stack, so counting down from the deepest item gives bottom
        // first: with 1 2 3 on the stack, i runs 2, 1, 0 and collects 1, 2, 3. An empty stack
        // starts i at -1 and skips the loop.
        for (cell i = forth::stack_depth(v) - 1; i >= 0; i--)
            items.push_back(forth::fetch(v, static_cast<int>(i)));
        while (forth::stack_depth(v) > 0)
            (void)forth::pop(v);
        return items;
    }

    // Read by SetUp, so a derived fixture must set it in its constructor; later is too late.
    bool with_disk_ = false;

  private:
    std::size_t seen_ = 0;
};

struct stack_case {
    const char *line;
    std::vector<cell> stack; // what the line leaves, bottom first
    const char *why;
};

// Several rows put a spare number beneath the arguments, such as the 7 in "7 -1 fclose", to show
// that the word takes its own arguments and nothing below them. In the row for outb, 0x41 is
// written to port 0x3FB and read back from it, which fails if value and port are swapped.
const stack_case STACK_CASES[] = {
    {"1 2 .#", {1}, ".# takes one number and leaves nothing"},
    {"s\" nosuch\" getenv", {-1}, "an unset variable leaves the single value -1"},
    {"s\" /boot\" drop -1 0 fopen", {-1}, "a negative length opens nothing"},
    {"0 5 0 fopen", {-1}, "a null address opens nothing"},
    {"s\" /nowhere\" 0 fopen", {-1}, "a file that cannot be opened"},
    {"3 pad 0 fread", {-1}, "fread of nothing"},
    {"3 pad -4 fread", {-1}, "fread of a negative length"},
    {"3 0 4 fread", {-1}, "fread into a null address"},
    {"-1 pad 4 fread", {-1}, "fread from descriptor -1"},
    {"40 pad 4 fread", {-1}, "fread from a descriptor that is not open"},
    {"3 pad 0 fwrite", {-1}, "fwrite of nothing"},
    {"-1 pad 4 fwrite", {-1}, "fwrite to descriptor -1"},
    {"-1 fkey", {-1}, "fkey with nothing read"},
    {"-1 0 0 fseek", {-1}, "fseek of descriptor -1"},
    {"7 -1 fclose", {7}, "fclose of -1 does nothing"},
    {"7 -1 fload", {7}, "fload of -1 does nothing"},
    {"key?", {0}, "no key waiting"},
    {"dictthreshold @ dictincrease @", {0, 0}, "both growth cells start at 0"},
    {"s\" v\" s\" n\" setenv", {}, "setenv leaves nothing"},
    {"s\" v\" s\" n\" -1 setenv?", {}, "setenv? leaves nothing"},
    {"s\" n\" unsetenv", {}, "unsetenv leaves nothing, even for an unknown name"},
    {"pad 1048576 3 copyin 1048576 pad 3 copyout", {}, "copies leave nothing"},
    {"0 ms", {}, "ms leaves nothing"},
    {"hex 41 3FB outb 3FB inb decimal", {0x41}, "outb takes the port from the top"},
    {"echo", {}, "a command that succeeds leaves nothing"},
    {": t 0 echo ; t", {}, "a count of 0 runs the command alone"},
    {"echo left\n7", {7}, "the command's text ends at a newline; Forth goes on after it"},
};

TEST_F(ForthBridge, LoaderWordsLeaveWhatTheirStackEffectsSay) {
    // The rows run in one interpreter, so order matters: the row that switches to hex returns to
    // decimal itself, and take_stack() empties the stack for the next row.
    for (const stack_case &c : STACK_CASES) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), forth::RESULT_OUT_OF_TEXT) << c.why << "\n" << output();
        EXPECT_EQ(take_stack(), c.stack) << c.why;
    }
}

// The growth is the net change in depth, results minus arguments. For example, fopen takes 3 and
// leaves 1, so its growth is -2. Only a word with positive growth can overflow a full stack.
struct check_case {
    const char *word;
    int takes;  // items the word pops
    int growth; // items it adds beyond those
};

// Every loader word with what it takes and leaves; findfile waits for the loaded-file registry.
const check_case CHECK_CASES[] = {
    {".#", 1, -1},      {"fopen", 3, -2},        {"fclose", 1, -1},      {"fread", 3, -2},
    {"fload", 1, -1},   {"fkey", 1, 0},          {"fseek", 3, -2},       {"fwrite", 3, -2},
    {"key", 0, 1},      {"key?", 0, 1},          {"ms", 1, -1},          {"seconds", 0, 1},
    {"heap?", 0, 1},    {"dictthreshold", 0, 1}, {"dictincrease", 0, 1}, {"setenv", 4, -4},
    {"setenv?", 5, -5}, {"getenv", 2, 0},        {"unsetenv", 2, -2},    {"copyin", 3, -3},
    {"copyout", 3, -3}, {"ccall", 2, -1},        {"outb", 2, -2},        {"inb", 1, 0},
};

TEST_F(ForthBridge, LoaderWordsCheckTheStackFirst) {
    forth::vm &v = ldr::forth_vm();
    // The query leaves the stack's capacity with a true flag on top, and drop removes the flag.
    ASSERT_EQ(forth::exec(v, "s\" STACK-CELLS\" environment? drop"), forth::RESULT_OUT_OF_TEXT);
    cell capacity = take_stack().at(0);
    for (const check_case &c : CHECK_CASES) {
        SCOPED_TRACE(c.word);
        if (c.takes > 0) {
            // Pushes one item fewer than the word needs, so setenv meets three instead of four.
            // This is the nearest miss, and a check for an empty stack alone would not catch it.
            for (int i = 0; i + 1 < c.takes; i++)
                forth::push(v, 0);
            EXPECT_EQ(run(c.word), forth::RESULT_ERROR_EXIT);
            EXPECT_EQ(output(), "Error: stack underflow\n");
            // The error must have emptied the stack, including the items pushed here.
            EXPECT_EQ(take_stack(), std::vector<cell>{});
        }
        if (c.growth <= 0)
            continue;
        // Fills the stack to its exact capacity, so a single extra item is too much. No key is
        // typed in this test, so key has to be refused before it starts waiting.
        for (cell i = 0; i < capacity; i++)
            forth::push(v, 0);
        EXPECT_EQ(run(c.word), forth::RESULT_ERROR_EXIT);
        EXPECT_EQ(output(), "Error: stack overflow\n");
        take_stack();
    }
}

TEST_F(ForthBridge, TextsAreCopiedWithTheirLengthOnly) {
    // Each drop removes the length that s" gave and a shorter one replaces it. The extra XX and ZZ
    // would turn up in the name or value if a word read on past the given length.
    EXPECT_EQ(run("s\" valueXX\" drop 5 s\" nameZZ\" drop 4 setenv"), forth::RESULT_OUT_OF_TEXT);
    ASSERT_NE(ldr::getenv("name"), nullptr);
    EXPECT_STREQ(ldr::getenv("name"), "value");
    EXPECT_EQ(run("s\" nameZZ\" drop 4 getenv"), forth::RESULT_OUT_OF_TEXT);
    const char *value = ldr::getenv("name");
    // The address lies beneath the length, and comparing it with the pointer from ldr::getenv
    // shows that no second copy was made.
    EXPECT_EQ(take_stack(), (std::vector<cell>{reinterpret_cast<cell>(value), 5}))
        << "getenv gives the environment's own copy";
    EXPECT_EQ(run("s\" nameZZ\" drop 4 unsetenv"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(ldr::getenv("name"), nullptr);
}

struct refused_text_case {
    const char *line;
    const char *message;
};

// The oversized length is tried both as the name and as the value of setenv, since each text is
// copied on its own. A negative length and a null address have messages of their own.
const refused_text_case REFUSED_TEXT_CASES[] = {
    {"s\" x\" drop 1000000000 getenv", "Error: out of memory"},
    {"s\" v\" s\" x\" drop 1000000000 setenv", "Error: out of memory"},
    {"s\" x\" drop 1000000000 s\" n\" setenv", "Error: out of memory"},
    {"s\" x\" drop 1000000000 0 fopen", "Error: out of memory"},
    {"s\" x\" drop -1 unsetenv", "Error: invalid numeric argument"},
    {"0 3 getenv", "Error: invalid memory address"},
};

TEST_F(ForthBridge, TextsThatCannotBeCopiedThrow) {
    for (const refused_text_case &c : REFUSED_TEXT_CASES) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), forth::RESULT_ERROR_EXIT);
        EXPECT_EQ(output(), std::string(c.message) + "\n");
        // Matters for the row with the good name "n" and an oversized value: the failure must come
        // before anything is set.
        EXPECT_EQ(ldr::getenv("n"), nullptr);
    }
}

struct report_case {
    const char *line;
    int code;
    const char *output;
};

// A positive throw code comes back unchanged as the line's result. The ccall rows fix the order of
// its checks: a count of 11 with no arguments beneath reports the limit, while 3 reports the
// underflow. The function address is 0 in these rows, so the refusal must come before the call.
const report_case REPORT_CASES[] = {
    {"echo hello", forth::RESULT_OUT_OF_TEXT, "hello\n"},
    {"42 throw", 42, "\n"},
    {"abort", forth::THROW_ABORT, "Aborted!\n"},
    {"echo ${x", ldr::PARSE_FAILED, "fail at line 140\nParse error!\n"},
    {"unset nosuch", ldr::COMMAND_ERROR, "no such file or directory\n"},
    {"quit", forth::THROW_QUIT, ""},
    {"-2 throw", forth::THROW_ABORT_QUOTE, ""},
    {"drop", forth::RESULT_ERROR_EXIT, "Error: stack underflow\n"},
    {": t 3 echo ; t", forth::RESULT_ERROR_EXIT, "Error: stack underflow\n"},
    {": t s\" a\" drop -1 1 echo ; t", forth::RESULT_ERROR_EXIT,
     "Error: invalid numeric argument\n"},
    {"3 0 ccall", forth::RESULT_ERROR_EXIT, "Error: stack underflow\n"},
    {"11 0 ccall", forth::RESULT_ERROR_EXIT, "Error: ccall takes at most 10 arguments\n"},
    {"-1 0 ccall", forth::RESULT_ERROR_EXIT, "Error: ccall takes at most 10 arguments\n"},
};

TEST_F(ForthBridge, EachLineReportsItsOutcome) {
    for (const report_case &c : REPORT_CASES) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.code);
        EXPECT_EQ(output(), c.output);
        // Removes whatever a row left, so the later underflow rows really start from an empty
        // stack.
        take_stack();
    }
}

TEST_F(ForthBridge, InterpretIsEmptyWhileADefinitionIsOpen) {
    // The definition is spread over two separate lines, so the compiling state has to survive from
    // one run to the next.
    EXPECT_EQ(run(": open-ended 1"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_STREQ(ldr::getenv("interpret"), "");
    EXPECT_EQ(run("2 ;"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_STREQ(ldr::getenv("interpret"), "OK");
}

// The first three arguments get decimal places of their own, which makes their order readable in
// the result. The other seven are scaled by 1000, so a nonzero sum of them shows up as well.
cell ten_arguments(cell a, cell b, cell c, cell d, cell e, cell f, cell g, cell h, cell i, cell j) {
    return a + 10 * b + 100 * c + 1000 * (d + e + f + g + h + i + j);
}

TEST_F(ForthBridge, CcallPassesTheValueBeneathTheCountFirst) {
    forth::vm &v = ldr::forth_vm();
    // Pushes the arguments 1 2 3 and then their count, 3; the function's address goes on top. The
    // value just beneath the count becomes a, so a = 3, b = 2 and c = 1 give 3 + 20 + 100 = 123,
    // with the unused arguments passed as 0.
    for (cell x : {1, 2, 3, 3})
        forth::push(v, x);
    forth::push(v, reinterpret_cast<cell>(&ten_arguments));
    EXPECT_EQ(run("ccall"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(take_stack(), std::vector<cell>{123});
}

TEST_F(ForthBridge, HeapAndGrowthWordsShowTheDictionary) {
    forth::system &sys = forth::system_of(ldr::forth_vm());
    EXPECT_EQ(run("heap? dictthreshold dictincrease"), forth::RESULT_OUT_OF_TEXT);
    std::vector<cell> stack = take_stack();
    ASSERT_EQ(stack.size(), 3u);
    // The line defines nothing, so the free space read here afterwards still equals what heap?
    // saw.
    EXPECT_EQ(stack[0], static_cast<cell>(forth::free_cells(sys)));
    // The growth words leave the addresses of their cells, not the contents, so Forth code can
    // fetch from them and store to them.
    EXPECT_EQ(stack[1], reinterpret_cast<cell>(forth::dict_threshold(sys)));
    EXPECT_EQ(stack[2], reinterpret_cast<cell>(forth::dict_increase(sys)));
}

TEST_F(ForthBridge, KeyWaitsForTheNextKey) {
    // The text up to the newline is an instruction to the simulator and not typed input: the word
    // receives z.
    sim::type_keys("@wait 1\nz");
    EXPECT_EQ(run("key"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(take_stack(), std::vector<cell>{'z'});
}

class ForthBridgeOnDisk : public ForthBridge {
  protected:
    // The base constructor has already run and SetUp has not, so the flag is in place when the
    // machine starts.
    ForthBridgeOnDisk() { with_disk_ = true; }

    // Runs the file as Forth source; its result, and the source identifier kept around it.
    cell exec_file(const char *path) {
        int fd = ldr::open(path, ldr::OPEN_READ);
        EXPECT_GE(fd, 0) << path;
        // Sets a known value, so that the check after the run can tell whether the file's
        // descriptor was left behind as the source.
        ldr::forth_source_id() = 0;
        cell result = ldr::forth_exec_file(fd);
        EXPECT_EQ(ldr::forth_source_id(), 0) << "the source identifier is restored";
        (void)ldr::close(fd);
        return result;
    }
};

TEST_F(ForthBridgeOnDisk, BootScriptRanAtStartUp) {
    // The script ran inside SetUp, whose output was discarded, so its effect is seen through the
    // variable it set and the word it defined.
    EXPECT_STREQ(ldr::getenv("remembered"), "at start-up");
    EXPECT_EQ(run("greet"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "Hello from boot.4th\n");
}

struct file_case {
    const char *path;
    int code;
    const char *output;
    const char *why;
};

// Output from lines before a failure is kept: the long file prints "first" before its second line
// is refused.
const file_case FILE_CASES[] = {
    {"/boot/words.4th", forth::RESULT_OUT_OF_TEXT, "21\nlast line",
     "blank lines skipped, a last line without newline run"},
    {"/boot/bye.4th", forth::RESULT_OUT_OF_TEXT, "after bye", "bye in a file goes on"},
    {"/boot/throws.rc", forth::RESULT_ERROR_EXIT, "before\nError: unknown word: no-such-word\n",
     "an error stops the file at once"},
    {"/boot/unclosed.4th", forth::RESULT_ERROR_EXIT, "Error: unterminated definition\n",
     "a definition left open is closed at the end"},
    {"/boot/long.4th", forth::RESULT_ERROR_EXIT,
     "first\nError: line 2 is longer than 255 characters\n", "a long line is refused"},
};

TEST_F(ForthBridgeOnDisk, FilesRunLineByLine) {
    for (const file_case &c : FILE_CASES) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(exec_file(c.path), c.code) << c.why;
        EXPECT_EQ(output(), c.output) << c.why;
        // An open definition would swallow the lines of the next file, so the interpreter must be
        // back to interpreting after failures too.
        EXPECT_FALSE(forth::compiling(ldr::forth_vm()));
    }
}

TEST_F(ForthBridgeOnDisk, AFileRunsWithItsDescriptorAsSource) {
    int fd = ldr::open("/boot/source.4th", ldr::OPEN_READ);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ldr::forth_exec_file(fd), forth::RESULT_OUT_OF_TEXT);
    // The script leaves one number, which must equal the descriptor passed in.
    EXPECT_EQ(take_stack(), std::vector<cell>{fd});
    (void)ldr::close(fd);
}

TEST_F(ForthBridgeOnDisk, FileWordsReadSeekAndSignExtend) {
    EXPECT_EQ(run("s\" /boot/bytes.bin\" 0 fopen"), forth::RESULT_OUT_OF_TEXT);
    std::vector<cell> fd = take_stack();
    ASSERT_EQ(fd.size(), 1u);
    ASSERT_GE(fd[0], 0);
    forth::vm &v = ldr::forth_vm();
    // Pushes the descriptor as a number first, so each line finds it on top of the stack and need
    // not name it.
    auto with_fd = [&](const char *line) {
        forth::push(v, fd[0]);
        EXPECT_EQ(run(line), forth::RESULT_OUT_OF_TEXT) << line;
        return take_stack();
    };
    // Each dup and swap keeps the descriptor above the bytes already read, so the results end up
    // in reading order: 65, then the byte 0xFF, then the end of the file.
    EXPECT_EQ(with_fd("dup fkey swap dup fkey swap fkey"), (std::vector<cell>{65, -1, -1}))
        << "0xFF reads as -1, like the end of the file";
    EXPECT_EQ(with_fd("1 0 fseek"), std::vector<cell>{1});
    // After the seek to offset 1 only one byte is left, so asking for 10 returns 1. Fetched with
    // c@ from pad, that byte is 0xFF without sign extension, unlike the -1 from fkey.
    EXPECT_EQ(with_fd("pad 10 fread pad c@"), (std::vector<cell>{1, 0xFF}));
    EXPECT_EQ(with_fd("fclose"), std::vector<cell>{});
}

} // namespace
