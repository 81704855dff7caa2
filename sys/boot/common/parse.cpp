// The command-line parser: backslash escapes, then a tokeniser with quotes and variable
// references, giving an argument vector whose texts the parser keeps until the next parse.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

namespace {

constexpr int MAX_ARGUMENTS = 20;
// One byte is kept for the terminator, so a token holds at most 1023 characters.
constexpr std::size_t TOKEN_BUFFER_SIZE = 1024;

// Owns the texts of the last successful parse. The vector handed out points at these same strings,
// so a caller must not free them.
char *arguments[MAX_ARGUMENTS];
int argument_count;

void clear_arguments() {
    for (int i = 0; i < argument_count; i++) {
        free(arguments[i]);
        arguments[i] = nullptr;
    }
    argument_count = 0;
}

int octal_digit(char c) {
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

int hex_digit(char c) {
    if (isdigit(static_cast<unsigned char>(c))) {
        return c - '0';
    }
    if (isxdigit(static_cast<unsigned char>(c))) {
        return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    }
    return -1;
}

// A fresh copy of `line` with backslash escapes applied. The escapes the tokeniser itself
// honours (quotes, '$', white space) keep their backslash.
char *apply_escapes(const char *line) {
    // The result never outgrows the input: an escape takes at least two characters and writes at
    // most two, and a lone trailing backslash writes just itself.
    char *out = static_cast<char *>(malloc(strlen(line) + 1));
    if (out == nullptr) {
        return nullptr;
    }
    char *q = out;
    const char *p = line;
    while (*p != '\0') {
        if (*p != '\\') {
            *q++ = *p++;
            continue;
        }
        p++;
        char c = *p;
        switch (c) {
        // A backslash that ends the line is kept. p already stands on the terminator, so continue
        // skips the final p++ that would step past it.
        case '\0':
            *q++ = '\\';
            continue;
        case '\\':
            *q++ = '\\';
            break;
        case '\'':
        case '"':
        case '$':
            *q++ = '\\';
            *q++ = c;
            break;
        case 'b':
            *q++ = '\b';
            break;
        case 'f':
            *q++ = '\f';
            break;
        case 'n':
            *q++ = '\n';
            break;
        case 'r':
            *q++ = '\r';
            break;
        case 't':
            *q++ = '\t';
            break;
        case 'v':
            *q++ = '\v';
            break;
        // Unlike a backslash before a real blank, \s leaves a bare space, so the tokeniser still
        // splits there unless it is inside quotes.
        case 's':
            *q++ = ' ';
            break;
        case 'z':
            break;
        default:
            // Three octal digits, the first at most 3 so that the value fits a byte: \101 gives 1
            // * 64 + 0 * 8 + 1 = 65. A terminator in p[1] fails the test before p[2] is read.
            if (c >= '0' && c <= '3' && octal_digit(p[1]) >= 0 && octal_digit(p[2]) >= 0) {
                *q++ =
                    static_cast<char>((c - '0') * 64 + octal_digit(p[1]) * 8 + octal_digit(p[2]));
                p += 3;
                continue;
            }
            // One or two hex digits: \0x41 gives 4 * 16 + 1 = 65, while \0x4g gives 4 and leaves
            // the g as text.
            if (c == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) {
                int byte = hex_digit(p[2]);
                p += 3;
                if (hex_digit(*p) >= 0) {
                    byte = byte * 16 + hex_digit(*p++);
                }
                *q++ = static_cast<char>(byte);
                continue;
            }
            if (isspace(static_cast<unsigned char>(c))) {
                *q++ = '\\';
            }
            *q++ = c;
            break;
        }
        p++;
    }
    *q = '\0';
    return out;
}

enum class state { text, white, variable };

// The token being built.
struct token {
    char text[TOKEN_BUFFER_SIZE];
    std::size_t length;
};

bool is_white(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

bool store(token &t, char c) {
    if (t.length >= TOKEN_BUFFER_SIZE - 1) {
        return false;
    }
    t.text[t.length++] = c;
    return true;
}

// Negative, to stay apart from the positive site numbers; parse prints its message for those
// alone.
constexpr int OUT_OF_MEMORY = -1;

// Ends the token and moves a copy into the table: 0, `full_site` when the table is full, or
// OUT_OF_MEMORY.
int add_argument(token &t, int full_site) {
    if (argument_count >= MAX_ARGUMENTS) {
        return full_site;
    }
    // store and expand both stop at length 1023, so this index stays inside the buffer.
    t.text[t.length] = '\0';
    char *copy = strdup(t.text);
    if (copy == nullptr) {
        return OUT_OF_MEMORY;
    }
    arguments[argument_count++] = copy;
    t.length = 0;
    return 0;
}

// Appends the value of the variable `name`, cut to the room left; unknown names add nothing.
void expand(token &t, const char *name) {
    const char *value = getenv(name);
    if (value == nullptr) {
        return;
    }
    // The value goes into the token, not back into the line, so blanks, quotes and '$' in it are
    // plain text: a value of "a b" stays within one argument.
    while (*value != '\0' && t.length < TOKEN_BUFFER_SIZE - 1) {
        t.text[t.length++] = *value++;
    }
}

// Tokenises the escaped line `p` (which it may write into) into the argument table; 0, the
// number of the failure site, or OUT_OF_MEMORY.
int tokenise(char *p) {
    token t;
    t.length = 0;
    state st = state::text;
    bool quoted = false;
    char close = '\0';
    while (*p != '\0') {
        switch (st) {
        case state::text:
            if (*p == '\\') {
                p++;
                if (*p == '\0') {
                    if (!store(t, '\\')) {
                        return 104;
                    }
                } else if (!store(t, *p++)) {
                    return 104;
                }
            } else if (*p == '\'' || *p == '"') {
                quoted = !quoted;
                p++;
            } else if (is_white(*p) && !quoted) {
                if (t.length > 0) {
                    if (int error = add_argument(t, 114); error != 0) {
                        return error;
                    }
                }
                st = state::white;
            } else if (*p == '$') {
                p++;
                close = *p == '{' ? '}' : *p == '(' ? ')' : '\0';
                if (close != '\0') {
                    p++;
                }
                st = state::variable;
            } else if (!store(t, *p++)) {
                return 126;
            }
            break;
        case state::white:
            if (is_white(*p)) {
                p++;
            } else {
                // p stays put, so the text state examines this character itself, be it a quote, a
                // '$' or a backslash.
                st = state::text;
            }
            break;
        case state::variable:
            if (close != '\0') {
                char *end = strchr(p, close);
                if (end == nullptr) {
                    return 140;
                }
                *end = '\0';
                expand(t, p);
                p = end + 1;
            } else {
                char *end = p;
                while (*end != '\0' && !is_white(*end)) {
                    end++;
                }
                // The terminator is only lent to the name. Putting the character back lets the
                // text state see the blank and, outside quotes, end the token there.
                char saved = *end;
                *end = '\0';
                expand(t, p);
                *end = saved;
                p = end;
            }
            st = state::text;
            break;
        }
    }
    // A line that ends right after an opening bracket leaves the loop before the variable state
    // runs, so the missing close is caught here.
    if (st == state::variable && close != '\0') {
        return 140;
    }
    if (t.length > 0 && st == state::text) {
        return add_argument(t, 163);
    }
    return 0;
}

} // namespace

int parse(int *argc, char ***argv, const char *line) {
    // Frees the texts of the previous parse, so pointers to them go stale here and `line` must not
    // point into them.
    clear_arguments();
    char *escaped = apply_escapes(line);
    if (escaped == nullptr) {
        return 1;
    }
    int site = tokenise(escaped);
    free(escaped);
    if (site > 0) {
        printf("fail at line %d\n", site);
    }
    char **vector = nullptr;
    if (site == 0) {
        vector = static_cast<char **>(malloc((argument_count + 1) * sizeof(char *)));
    }
    // Also reached after a failed tokenise, which may have filled part of the table. argc and argv
    // are left untouched on failure.
    if (vector == nullptr) {
        clear_arguments();
        return 1;
    }
    for (int i = 0; i < argument_count; i++) {
        vector[i] = arguments[i];
    }
    // argc does not count this closing null. The array is fresh for each call, and nothing here
    // frees it.
    vector[argument_count] = nullptr;
    *argc = argument_count;
    *argv = vector;
    return 0;
}

} // namespace ldr
