// Running a script file: `include` and the runner it calls.
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/interp_forth.h"
#include "sys/boot/common/script_reader.h"

namespace ldr {

namespace {

// One kept line; its text follows the record in the same allocation.
struct script_line {
    script_line *next;
    char *text;
};

void free_lines(script_line *line) {
    while (line != nullptr) {
        script_line *next = line->next;
        free(line);
        line = next;
    }
}

} // namespace

// Reads the whole file into a list of its non-empty lines, closes it, then runs the lines in
// order through Forth, stopping at the first that fails. A line too long runs none of them.
int run_script(const char *path) {
    int fd = open(path, OPEN_READ);
    if (fd < 0) {
        return command_fail("can't open '%s': %s\n", path, strerror(errnum));
    }
    script_line *first = nullptr;
    script_line **link = &first;
    char text[SCRIPT_LINE_SIZE];
    int number = 0;
    for (int length; (length = read_script_line(fd, text)) != -1;) {
        number++;
        if (length == SCRIPT_LINE_TOO_LONG) {
            free_lines(first);
            close(fd);
            format_long_line(text, sizeof(text), number);
            return command_fail("%s", text);
        }
        if (length == 0) {
            continue;
        }
        auto *line = static_cast<script_line *>(malloc(sizeof(script_line) + length + 1));
        if (line == nullptr) {
            free_lines(first);
            close(fd);
            return command_fail("file '%s' line %d: memory allocation failure - aborting\n", path,
                                number);
        }
        line->next = nullptr;
        line->text = reinterpret_cast<char *>(line + 1);
        memcpy(line->text, text, length + 1);
        *link = line;
        link = &line->next;
    }
    close(fd);

    forth::cell saved_source = forth_source_id();
    forth_source_id() = fd;
    int result = COMMAND_OK;
    for (const script_line *line = first; line != nullptr; line = line->next) {
        if (forth_run_line(line->text) != forth::RESULT_OUT_OF_TEXT) {
            result = command_fail("Error while including %s, in the line:\n%s", path, line->text);
            break;
        }
    }
    forth_source_id() = saved_source;
    free_lines(first);
    return result;
}

namespace {

// The paths are copied first: the scripts' own lines are parsed into the texts argv points to.
int include(int argc, char *argv[]) {
    int count = argc - 1;
    if (count <= 0) {
        return COMMAND_OK;
    }
    auto **paths = static_cast<char **>(calloc(count, sizeof(char *)));
    if (paths == nullptr) {
        return command_fail("%s", strerror(ERR_NOMEM));
    }
    int result = COMMAND_OK;
    for (int i = 0; i < count && result == COMMAND_OK; i++) {
        paths[i] = strdup(argv[i + 1]);
        if (paths[i] == nullptr) {
            result = command_fail("%s", strerror(ERR_NOMEM));
        }
    }
    for (int i = 0; i < count && result == COMMAND_OK; i++) {
        result = run_script(paths[i]);
    }
    for (int i = 0; i < count; i++) {
        free(paths[i]);
    }
    free(paths);
    return result;
}

} // namespace

extern constinit const command_entry command_include = {"include", "read commands from a file",
                                                        include};

} // namespace ldr
