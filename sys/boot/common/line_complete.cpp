// Tab completion in the line editor: the choices for the word before the cursor come from the
// command set, the environment or a directory read through the file-system readers.
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/scope_guard.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/line_edit.h"

namespace ldr {

namespace {

constexpr int LIST_WIDTH = 79;
constexpr int COLUMN_GAP = 2;

enum class source { commands, variables, directory };

// The choices that start with the word's prefix: what they share, or their listing.
struct choices {
    const char *prefix;
    std::size_t prefix_length;
    int count;
    char first[DIR_NAME_SIZE]; // the first choice, cut to fit
    std::size_t shared;        // how much of `first` every choice begins with
    bool first_is_directory;
    int widest; // the longest choice as listed
    // While listing: choices per row, those in the current row, and whether the user quit.
    bool listing;
    int per_row;
    int in_row;
    bool quit;
};

void list_choice(choices &c, const char *name, bool directory) {
    if (c.quit)
        return;
    char cell[DIR_NAME_SIZE + 1 + COLUMN_GAP + 1];
    int length = snprintf(cell, sizeof cell, "%s%s", name, directory ? "/" : "");
    bool row_ends = ++c.in_row == c.per_row;
    if (row_ends) {
        c.in_row = 0;
        snprintf(cell + length, sizeof cell - static_cast<std::size_t>(length), "\n");
    } else {
        int padding = c.widest + COLUMN_GAP - length; // the directory may have changed meanwhile
        snprintf(cell + length, sizeof cell - static_cast<std::size_t>(length), "%*s",
                 padding > 0 ? padding : 1, "");
    }
    c.quit = pager_output(cell) != 0;
}

void offer(choices &c, const char *name, bool directory) {
    if (strncmp(name, c.prefix, c.prefix_length) != 0)
        return;
    if (c.listing) {
        list_choice(c, name, directory);
        return;
    }
    std::size_t length = strlen(name);
    if (c.count == 0) {
        c.shared = length < sizeof c.first ? length : sizeof c.first - 1;
        memcpy(c.first, name, c.shared);
        c.first_is_directory = directory;
    } else {
        std::size_t i = 0;
        while (i < c.shared && c.first[i] == name[i])
            i++;
        c.shared = i;
    }
    c.count++;
    int width = static_cast<int>(length) + (directory ? 1 : 0);
    if (width > c.widest)
        c.widest = width;
}

void gather(choices &c, source from, const char *directory) {
    switch (from) {
    case source::commands:
        for (std::size_t i = 0; i < command_set_count; i++)
            if (command_set[i]->name != nullptr)
                offer(c, command_set[i]->name, false);
        return;
    case source::variables:
        for (const env_var *v = environment; v != nullptr; v = v->next)
            offer(c, v->name, false);
        return;
    case source::directory: {
        int fd = open(directory, OPEN_READ);
        if (fd < 0)
            return;
        while (const dir_entry *e = readdir(fd))
            if (strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0)
                offer(c, e->name, e->type == DIRENT_DIRECTORY);
        close(fd);
        return;
    }
    }
}

void list_choices(edit_line &line, choices &c, source from, const char *directory) {
    c.listing = true;
    c.per_row = LIST_WIDTH / (c.widest + COLUMN_GAP);
    if (c.per_row < 1)
        c.per_row = 1;
    putchar('\n');
    pager_open();
    gather(c, from, directory);
    if (c.in_row != 0 && !c.quit)
        (void)pager_output("\n");
    pager_close();
    line_redraw(line);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the line's first word, the command, is `name`.
bool command_is(const edit_line &line, const char *name) {
    int i = 0;
    while (i < line.length && is_blank(line.buffer[i]))
        i++;
    std::size_t length = strlen(name);
    return static_cast<std::size_t>(line.length - i) >= length &&
           strncmp(line.buffer + i, name, length) == 0 &&
           (i + static_cast<int>(length) == line.length ||
            is_blank(line.buffer[i + static_cast<int>(length)]));
}

} // namespace

void line_complete(edit_line &line) {
    int start = line.cursor;
    while (start > 0 && !is_blank(line.buffer[start - 1]))
        start--;
    bool first_word = true;
    for (int i = 0; i < start; i++)
        if (!is_blank(line.buffer[i]))
            first_word = false;
    auto word_length = static_cast<std::size_t>(line.cursor - start);
    char *word = static_cast<char *>(malloc(word_length + 2));
    if (word == nullptr)
        return;
    scope_guard free_word([word] { free(word); });
    memcpy(word, line.buffer + start, word_length);
    word[word_length] = '\0';

    source from = source::directory;
    const char *prefix = word;
    const char *ending = " ";
    char *directory = nullptr;
    if (first_word) {
        from = source::commands;
    } else if (word[0] == '$' && word[1] == '{') {
        from = source::variables;
        prefix = word + 2;
        ending = "}";
    } else if (word[0] == '$') {
        from = source::variables;
        prefix = word + 1;
    } else if (strchr(word, '=') == nullptr &&
               (command_is(line, "set") || command_is(line, "unset") || command_is(line, "show"))) {
        from = source::variables;
        ending = command_is(line, "set") ? "=" : " ";
    } else {
        // A path, perhaps the value of an assignment: the directory part, with the device
        // part alone or nothing meaning the top directory, then the name being typed.
        const char *path = strrchr(word, '=') != nullptr ? strrchr(word, '=') + 1 : word;
        const char *name = strrchr(path, '/');
        if (name == nullptr)
            name = strrchr(path, ':');
        name = name != nullptr ? name + 1 : path;
        auto directory_length = static_cast<std::size_t>(name - path);
        directory = static_cast<char *>(malloc(directory_length + 2));
        if (directory == nullptr)
            return;
        memcpy(directory, path, directory_length);
        directory[directory_length] = '\0';
        if (directory_length == 0 || directory[directory_length - 1] == ':')
            strcat(directory, "/");
        prefix = name;
    }
    scope_guard free_directory([directory] { free(directory); });

    choices c = {};
    c.prefix = prefix;
    c.prefix_length = strlen(prefix);
    gather(c, from, directory);
    // Reading a directory turns the spinner, which writes where the cursor stands.
    if (from == source::directory)
        line_refresh(line);
    if (c.count == 0) {
        putchar('\a');
    } else if (c.shared > c.prefix_length || c.count == 1) {
        line_insert(line, c.first + c.prefix_length, static_cast<int>(c.shared - c.prefix_length));
        if (c.count == 1) {
            const char *end = c.first_is_directory ? "/" : ending;
            line_insert(line, end, static_cast<int>(strlen(end)));
        }
    } else {
        list_choices(line, c, from, directory);
    }
}

} // namespace ldr
