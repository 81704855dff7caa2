// The commands that talk to the user directly: echo and read.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

namespace {

// Prints its arguments for echo, and reads one edited line for read, storing it in a variable if
// one is named. Both scan their options with getopt, whose position is global, so each resets
// optind and optreset first or it would go on from the previous command's arguments.
constexpr int READ_BUFFER_SIZE = 256;

int echo_arguments(int argc, char *argv[]) {
    bool newline = true;
    optind = 1;
    optreset = 1;
    for (int c; (c = getopt(argc, argv, "n")) != -1;) {
        if (c != 'n') {
            return COMMAND_OK;
        }
        newline = false;
    }
    argc -= optind;
    argv += optind;
    char *text = join_arguments(argc, argv);
    // join_arguments also gives null when there is nothing to join, so null means a failed
    // allocation only if arguments were left.
    if (text == nullptr && argc > 0) {
        return command_fail("%s", strerror(ERR_NOMEM));
    }
    if (text != nullptr) {
        printf("%s", text);
        free(text);
    }
    if (newline) {
        printf("\n");
    }
    return COMMAND_OK;
}

// Waits until a key is waiting (true) or `seconds` have passed on the clock (false).
bool key_within(long seconds) {
    // Elapsed time is compared, not a deadline, so a huge timeout cannot overflow.
    std::int64_t start = time(nullptr);
    // The key is only looked for, not taken, so it is still there for the line editor to read.
    while (ischar() == 0) {
        if (time(nullptr) - start >= seconds) {
            return false;
        }
    }
    return true;
}

int read_variable(int argc, char *argv[]) {
    const char *prompt = nullptr;
    // A negative timeout means waiting without limit; 0 goes on only if a key is already waiting.
    long timeout = -1;
    optind = 1;
    optreset = 1;
    for (int c; (c = getopt(argc, argv, "p:t:")) != -1;) {
        switch (c) {
        case 'p':
            prompt = optarg;
            break;
        case 't': {
            char *end;
            timeout = strtol(optarg, &end, 0);
            // Only text with no leading number is refused: "5s" counts as 5, and base 0 reads
            // "0x10" as 16.
            if (end == optarg) {
                return command_fail("bad timeout '%s'", optarg);
            }
            break;
        }
        default:
            return COMMAND_OK;
        }
    }
    argc -= optind;
    argv += optind;
    const char *name = argc > 0 ? argv[0] : nullptr;

    if (prompt != nullptr) {
        printf("%s", prompt);
    }
    if (timeout >= 0 && !key_within(timeout)) {
        return COMMAND_OK;
    }
    char line[READ_BUFFER_SIZE];
    if (!line_edit(line, sizeof(line), prompt != nullptr ? prompt : "")) {
        return COMMAND_OK; // abandoned: nothing stored
    }
    if (name != nullptr) {
        if (int error = setenv(name, line, 1); error != 0) {
            return command_fail("%s", strerror(error));
        }
    }
    return COMMAND_OK;
}

} // namespace

extern constinit const command_entry command_read = {"read", "read input from the terminal",
                                                     read_variable};
extern constinit const command_entry command_echo = {"echo", "echo arguments", echo_arguments};

} // namespace ldr
