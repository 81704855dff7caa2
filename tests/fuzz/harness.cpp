// The fresh loader of each input and the findings of its run.
//
// Every loader variable is constant-initialised (the loader has no constructors), so the loader
// as loaded is its data as the program image holds it. The link gathers that data between two
// symbols (loader_state.ld); it is copied once before the first input and put back before each
// one. The simulated PC starts anew, and start-up runs as on a machine just switched on.
#include "tests/fuzz/harness.h"

#include <sys/time.h>

#include <cctype>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "lib/libstand/stand.h"
#include "sim/watchdog.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/i386/libi386/doors.h"

extern "C" char __ldr_state_start[];
extern "C" char __ldr_state_end[];

namespace fuzz {

namespace {

// Processor time a run may take: a program is then ended as a person would end it; a medium
// still being read is a finding (libFuzzer's own limit, far longer, stays behind both).
constexpr long PROGRAM_MICROSECONDS = 200000;
constexpr long MEDIUM_MICROSECONDS = 2000000;
// How soon to look again when time runs out while the loader is inside a door.
constexpr long RETRY_MICROSECONDS = 1000;

constexpr int ENDED_BY_LOADER = 1;
constexpr int TIME_USED = 2;
constexpr int WILD_ACCESS = 3;

sigjmp_buf run_end;
volatile std::sig_atomic_t in_loader;
volatile std::sig_atomic_t running_program;
int end_status;
char *saved_state;
std::size_t state_size;

// Copies the loader's data word by word: it holds the sanitizer's guard zones around each
// variable, which a checked copy would refuse to touch.
__attribute__((no_sanitize("address"))) void copy_state(char *to, const char *from) {
    auto *t = reinterpret_cast<volatile std::uint64_t *>(to);
    auto *f = reinterpret_cast<const volatile std::uint64_t *>(from);
    for (std::size_t i = 0; i < state_size / sizeof(std::uint64_t); i++)
        t[i] = f[i];
}

void fresh_loader_state() {
    if (saved_state == nullptr) {
        state_size = static_cast<std::size_t>(__ldr_state_end - __ldr_state_start);
        saved_state = static_cast<char *>(std::malloc(state_size));
        copy_state(saved_state, __ldr_state_start);
        return;
    }
    copy_state(__ldr_state_start, saved_state);
}

void set_timer(long microseconds) {
    itimerval t{};
    t.it_value.tv_sec = microseconds / 1000000;
    t.it_value.tv_usec = microseconds % 1000000;
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

void time_used(int) {
    if (in_loader == 0)
        return;
    if (sim::inside_door()) {
        set_timer(RETRY_MICROSECONDS);
        return;
    }
    in_loader = 0;
    siglongjmp(run_end, TIME_USED);
}

// A program's memory words reach any address it gives, as on the PC; where the simulated PC has
// no memory there the host faults, and the program has crashed its machine. Any other fault
// goes on to the handler that was there before (the sanitizer's, libFuzzer's): a finding.
struct sigaction fault_handlers_before[2];
constexpr int FAULTS[2] = {SIGSEGV, SIGBUS};

void fault(int signal) {
    if (in_loader != 0 && running_program != 0 && !sim::inside_door()) {
        in_loader = 0;
        siglongjmp(run_end, WILD_ACCESS);
    }
    // Returning repeats the fault, now met by the earlier handler.
    sigaction(signal, &fault_handlers_before[signal == SIGSEGV ? 0 : 1], nullptr);
}

void set_handlers() {
    static bool set;
    if (set)
        return;
    set = true;
    struct sigaction action {};
    action.sa_handler = time_used;
    sigaction(SIGVTALRM, &action, nullptr);
    // On a stack of its own, so that a fault of an exhausted stack is still seen.
    static char stack[64 * 1024];
    stack_t s{};
    s.ss_sp = stack;
    s.ss_size = sizeof stack;
    sigaltstack(&s, nullptr);
    action.sa_handler = fault;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (int i = 0; i < 2; i++)
        sigaction(FAULTS[i], &action, &fault_handlers_before[i]);
}

[[noreturn]] void loader_ended(int status) {
    in_loader = 0;
    end_status = status;
    siglongjmp(run_end, ENDED_BY_LOADER);
}

[[noreturn]] void finding(const char *what) {
    std::string shown = sim::captured_output();
    constexpr std::size_t TAIL = 3000;
    if (shown.size() > TAIL)
        shown = "..." + shown.substr(shown.size() - TAIL);
    std::fprintf(stderr, "\nfuzz: FINDING: %s\n--- the loader's console ---\n%s\n---\n", what,
                 shown.c_str());
    std::abort();
}

// Where `pattern` last starts in `text` before `end`, or npos. A loop of its own: the library's
// searches reach libFuzzer's comparison hooks, which would teach it to print the very texts
// looked for here.
std::size_t last_at(const std::string &text, const char *pattern, std::size_t end) {
    std::size_t length = 0;
    while (pattern[length] != '\0')
        length++;
    for (std::size_t at = end < text.size() ? end : text.size(); at-- > 0;) {
        std::size_t i = 0;
        while (i < length && at + i < text.size() && text[at + i] == pattern[i])
            i++;
        if (i == length)
            return at;
    }
    return std::string::npos;
}

// The text of the last panic, when the run ended in one.
std::string last_panic(const std::string &shown) {
    std::size_t at = last_at(shown, "--> Press a key on the console to reboot <--", shown.size());
    if (at == std::string::npos)
        return "";
    std::size_t start = last_at(shown, "panic: ", at);
    return start == std::string::npos ? "" : shown.substr(start, at - start);
}

std::string console;

void judge(input_kind kind, int how) {
    console = sim::captured_output();
    const std::string &shown = console;
    // To see what an input does: FUZZ_SHOW_CONSOLE=1 and the input replayed.
    if (std::getenv("FUZZ_SHOW_CONSOLE") != nullptr)
        std::fprintf(stderr, "%s\n", shown.c_str());
    if (last_at(shown, "free: duplicate", shown.size()) != std::string::npos)
        finding("the heap saw a block freed twice");
    if (how == TIME_USED) {
        if (kind == input_kind::medium)
            finding("the loader was still busy with the medium when its time ran out");
        return;
    }
    if (how != ENDED_BY_LOADER)
        return;
    // Reboot ends a run with 0, a panic with 1; the simulator's own statuses are findings.
    if (end_status == 0)
        return;
    if (end_status == 1) {
        std::string panic = last_panic(shown);
        if (last_at(panic, "panic: interpreter exit", 1) == 0) // bye
            return;
        finding(("the loader panicked: " + panic).c_str());
    }
    if (end_status == sim::EXIT_IDLE)
        finding("the loader waited for a key that nobody will type");
    if (end_status == sim::EXIT_FIRMWARE_MISUSE)
        finding("the loader handed the firmware an impossible buffer");
    finding(("the simulated PC ended the run with status " + std::to_string(end_status)).c_str());
}

} // namespace

namespace {

// The run on a machine started already.
void run_started(input_kind kind, void (*body)(void *), void *context) {
    sim::on_run_end(loader_ended);
    set_handlers();
    running_program = kind == input_kind::program;
    int how = sigsetjmp(run_end, 1);
    if (how == 0) {
        set_timer(kind == input_kind::program ? PROGRAM_MICROSECONDS : MEDIUM_MICROSECONDS);
        in_loader = 1;
        ldr::start_up(sim::handover_block());
        body(context);
        in_loader = 0;
    }
    set_timer(0);
    sim::on_run_end(nullptr);
    judge(kind, how);
}

} // namespace

void run(input_kind kind, std::initializer_list<sim::memory_disk> disks, void (*body)(void *),
         void *context, std::string_view firmware_area) {
    fresh_loader_state();
    // The earlier stage hands over the first partition of the first hard disk (disk0p1:).
    if (sim::start(
            {"--memory", "64M", "--endless-enter", "--bootdev", "0xA020FF00", "--bootinfo", "0x80"},
            disks, firmware_area) != 0)
        finding("the simulated PC did not start");
    run_started(kind, body, context);
}

void run_network_boot(void (*body)(void *), void *context) {
    fresh_loader_state();
    if (sim::start({"--memory", "64M", "--endless-enter", "--pxe-scripted"}) != 0)
        finding("the simulated PC did not start");
    run_started(input_kind::medium, body, context);
}

namespace {
bool every_program;
} // namespace

void run_every_program() {
    every_program = true;
}

bool keeps_to_its_memory(std::string_view program) {
    if (every_program)
        return true;
    static constexpr std::string_view ADDRESS_WORDS[] = {"@",
                                                         "!",
                                                         "+!",
                                                         "2@",
                                                         "2!",
                                                         "c@",
                                                         "c!",
                                                         "?",
                                                         "move",
                                                         "cmove",
                                                         "cmove>",
                                                         "fill",
                                                         "erase",
                                                         "blank",
                                                         "count",
                                                         "type",
                                                         "compare",
                                                         "search",
                                                         "-trailing",
                                                         ">number",
                                                         "accept",
                                                         "evaluate",
                                                         "environment?",
                                                         "find",
                                                         "search-wordlist",
                                                         "sliteral",
                                                         "holds",
                                                         "dump",
                                                         "setenv",
                                                         "setenv?",
                                                         "getenv",
                                                         "unsetenv",
                                                         "fopen",
                                                         "fread",
                                                         "fwrite",
                                                         "copyin",
                                                         "copyout",
                                                         "ccall",
                                                         "builtins",
                                                         "builtin:"};
    static constexpr std::string_view COMPILING_WORDS[] = {
        ":", ":noname", "]", "postpone", "[compile]", "compile,", "does>"};
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); i++)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    auto names = [&](std::string_view name) {
        for (std::size_t at = 0; at < program.size();) {
            while (at < program.size() && static_cast<unsigned char>(program[at]) <= ' ')
                at++;
            std::size_t end = at;
            while (end < program.size() && static_cast<unsigned char>(program[end]) > ' ')
                end++;
            if (end > at && same(program.substr(at, end - at), name))
                return true;
            at = end;
        }
        return false;
    };
    for (std::string_view word : ADDRESS_WORDS)
        if (names(word))
            return false;
    bool compiles = false;
    for (std::string_view word : COMPILING_WORDS)
        compiles = compiles || names(word);
    for (std::size_t i = 0; compiles && i < ldr::command_set_count; i++)
        if (names(ldr::command_set[i]->name))
            return false;
    return true;
}

const std::string &last_console() {
    return console;
}

int command(const char *line) {
    int argc;
    char **argv;
    if (ldr::parse(&argc, &argv, line) != 0)
        return ldr::PARSE_FAILED;
    ldr::command_message = ldr::command_message_buffer;
    ldr::command_message_buffer[0] = '\0';
    int result = ldr::COMMAND_ERROR;
    for (std::size_t i = 0; i < ldr::command_set_count && argc > 0; i++)
        if (std::strcmp(ldr::command_set[i]->name, argv[0]) == 0)
            result = ldr::command_set[i]->handler(argc, argv);
    ldr::free(argv);
    // As the prompt reports a failure.
    if (result == ldr::COMMAND_ERROR)
        ldr::printf("%s\n", ldr::command_message);
    return result;
}

void commands(std::initializer_list<const char *> lines) {
    for (const char *line : lines)
        (void)command(line);
}

const std::string &fixture(const char *name) {
    static std::map<std::string, std::string> read;
    auto [it, fresh] = read.try_emplace(name);
    if (fresh) {
        std::ifstream in(std::string(LDR_FIXTURE_DIR) + "/" + name, std::ios::binary);
        if (!in)
            finding((std::string("no fixture ") + name + " in " + LDR_FIXTURE_DIR).c_str());
        std::ostringstream bytes;
        bytes << in.rdbuf();
        it->second = bytes.str();
    }
    return it->second;
}

file_carrier::file_carrier(const char *name)
    : image(fixture((std::string(name) + ".img").c_str())),
      layout(fixture((std::string(name) + ".layout").c_str())) {}

std::string_view file_carrier::with(const char *path, std::string_view bytes) {
    std::istringstream lines(layout);
    std::string name;
    std::size_t inode, data, capacity;
    while (lines >> name >> inode >> data >> capacity) {
        if (name != path)
            continue;
        bytes = bytes.substr(0, capacity);
        std::memset(&image[data], 0, capacity);
        std::memcpy(&image[data], bytes.data(), bytes.size());
        // i_size, little-endian, at 4 in the inode.
        for (int i = 0; i < 4; i++)
            image[inode + 4 + i] = static_cast<char>(bytes.size() >> (8 * i));
        return image;
    }
    finding((std::string("no file ") + path + " in the carrier image").c_str());
}

text::text(const std::uint8_t *data, std::size_t size)
    : bytes(static_cast<char *>(std::malloc(size + 1))) {
    std::memcpy(bytes, data, size);
    bytes[size] = '\0';
}

text::~text() {
    std::free(bytes);
}

} // namespace fuzz
