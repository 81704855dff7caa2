// Opening and reading the simulator's input files.
#include "sim/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Opens, checks, reads and closes input files, with failures reported as messages that begin with
// the option's name. Both ways of opening fill an input_file and end in the same check, which
// notes whether it is a pipe, or closes it and fails. Reading needs a file that passed that check
// and leaves closing to the caller.
bool check_kind(const char *option, input_file &file, std::string &error) {
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0) {
        error = std::string(option) + ": cannot open " + file.shown + ": " + std::strerror(errno);
        close_input(file);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = std::string(option) + ": " + file.shown + " is not a regular file or a pipe";
        close_input(file);
        return false;
    }
    file.is_pipe = S_ISFIFO(st.st_mode);
    return true;
}

} // namespace

bool is_script_source(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
}

bool open_input(const std::string &name, const char *option, input_file &file, std::string &error) {
    file = {::open(name.c_str(), O_RDONLY | O_CLOEXEC), false, false, "'" + name + "'"};
    return check_kind(option, file, error);
}

bool open_stdin_input(const char *option, input_file &file, std::string &error) {
    file = {STDIN_FILENO, false, true, "standard input"};
    return check_kind(option, file, error);
}

void close_input(input_file &file) {
    // The descriptor is forgotten even for standard input, so a second close does nothing.
    if (file.fd >= 0 && !file.is_stdin)
        ::close(file.fd);
    file.fd = -1;
}

// Appends to what the text already holds, which counts towards the limit. After a failure the text
// keeps the part read so far.
bool read_input(const input_file &file, const char *option, std::size_t limit, std::string &text,
                std::string &error) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error =
                std::string(option) + ": cannot read " + file.shown + ": " + std::strerror(errno);
            return false;
        }
        // Checked before appending, so the text cannot outgrow the limit: with a limit of 5000 and
        // 4096 bytes held, 904 more fit and 905 are refused.
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            error = std::string(option) + ": " + file.shown + " is larger than the " +
                    std::to_string(limit) + " bytes allowed";
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace sim
