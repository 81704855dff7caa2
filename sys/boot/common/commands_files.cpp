// The commands that show files and devices: help (from /boot/loader.help on the load device),
// more, ls and lsdev, all through the pager.
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/scope_guard.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/device.h"

namespace ldr {

namespace {

// Help files are read at most this many characters a line.
inline constexpr int HELP_LINE_SIZE = 80;
// Counted from the start of the topic, after the four spaces of indent.
inline constexpr int SUMMARY_COLUMN = 31;

// One header of the help file, pointing into the line it was read from.
struct help_header {
    char line[HELP_LINE_SIZE];
    // These three stay valid only until the next line is read into the same header, and a copy of
    // the struct would still point into the original.
    const char *topic;
    const char *subtopic;
    const char *description;
};

// Splits the fields of a header line; false for a line that is no header or names no topic.
bool parse_header(help_header *h) {
    char *p = h->line;
    // The tests run left to right, so p[1] is read only when p[0] is '#' and the line cannot end
    // before it.
    if (p[0] != '#' || p[1] != ' ' || strlen(p) < 3) {
        return false;
    }
    h->topic = h->subtopic = h->description = nullptr;
    for (p += 2; *p != '\0';) {
        if (*p == ' ') {
            p++;
            continue;
        }
        // The description takes the rest of the line, spaces included, so it has to be the last
        // field. "# Tset Sautoboot DDelay before boot" gives topic "set", subtopic "autoboot" and
        // description "Delay before boot".
        if (*p == 'D') {
            h->description = p[1] != '\0' ? p + 1 : nullptr;
            break;
        }
        char field = *p++;
        char *word = p;
        while (*p != '\0' && *p != ' ') {
            p++;
        }
        // The space after the word becomes its terminator; at the end of the line there is one
        // already, and stepping on would leave the buffer's text.
        if (*p != '\0') {
            *p++ = '\0';
        }
        // The first field of a kind wins, a bare letter with no word is ignored, and so are fields
        // with other letters.
        if (field == 'T' && h->topic == nullptr && *word != '\0') {
            h->topic = word;
        } else if (field == 'S' && h->subtopic == nullptr && *word != '\0') {
            h->subtopic = word;
        }
    }
    return h->topic != nullptr;
}

// Reads on to the next header; false at the end of the file.
bool next_header(int fd, help_header *h) {
    while (read_line(h->line, sizeof h->line, fd) >= 0) {
        if (parse_header(h)) {
            return true;
        }
    }
    return false;
}

// Outputs the summary line of a header; 1 when the user quit.
int output_summary(const help_header *h) {
    char text[2 * HELP_LINE_SIZE + SUMMARY_COLUMN];
    int n = snprintf(text, sizeof text, "    %s%s%s", h->topic, h->subtopic ? " " : "",
                     h->subtopic ? h->subtopic : "");
    if (h->description != nullptr) {
        // n includes the indent, so 4 comes off: topic "set" gives n = 7 and a pad of 28. A name
        // that reaches the column still gets one space.
        int pad = SUMMARY_COLUMN - (n - 4);
        snprintf(text + n, sizeof text - n, "%*s%s", pad > 1 ? pad : 1, "", h->description);
    }
    return pager_output(text) != 0 || pager_output("\n") != 0;
}

// Outputs an entry's text, up to and consuming the next line that begins with '#'; 1 when
// the user quit.
int output_text(int fd) {
    char line[HELP_LINE_SIZE];
    // The '#' line that ends the text is no longer there for next_header, so a header must not
    // follow a text directly: another line beginning with '#' has to stand between them.
    while (read_line(line, sizeof line, fd) >= 0 && line[0] != '#') {
        if (pager_output(line) != 0 || pager_output("\n") != 0) {
            return 1;
        }
    }
    return 0;
}

// Shows what the help file holds for topic and subtopic; whether the topic was found.
bool show_help(int fd, const char *topic, const char *subtopic) {
    help_header h;
    // "index" is a reserved topic: it lists the summary of each header and counts as found if the
    // file has at least one.
    bool index = strcmp(topic, "index") == 0;
    bool matched = false;
    while (next_header(fd, &h)) {
        if (index) {
            matched = true;
            if (output_summary(&h) != 0) {
                break;
            }
            continue;
        }
        if (strcmp(h.topic, topic) != 0) {
            // The entries of a topic must stand together in the file, because the search ends at
            // the first other topic after a match.
            if (matched) {
                break;
            }
            continue;
        }
        matched = true;
        int quit = 0;
        // Without a subtopic, the topic's own entry shows its text and its subtopics show as
        // summaries. With one, only that entry's text is shown, and an unknown subtopic still
        // counts as found because its topic was.
        if (subtopic == nullptr ? h.subtopic == nullptr
                                : h.subtopic != nullptr && strcmp(h.subtopic, subtopic) == 0) {
            quit = output_text(fd);
        } else if (subtopic == nullptr) {
            quit = output_summary(&h);
        }
        if (quit != 0) {
            break;
        }
    }
    return matched;
}

int help(int argc, char *argv[]) {
    const char *loaddev = getenv("loaddev");
    char path[256];
    snprintf(path, sizeof path, "%s/boot/loader.help", loaddev != nullptr ? loaddev : "");
    int fd = open(path, OPEN_READ);
    if (fd < 0) {
        printf("Verbose help not available, use '?' to list commands\n");
        return COMMAND_OK;
    }
    // The file is already open by now, so this way out has to close it too.
    if (argc > 3) {
        close(fd);
        return command_fail("usage is 'help <topic> [<subtopic>]");
    }
    const char *topic = argc > 1 ? argv[1] : "help";
    const char *subtopic = argc > 2 ? argv[2] : nullptr;
    pager_open();
    bool matched = show_help(fd, topic, subtopic);
    pager_close();
    close(fd);
    if (!matched) {
        return command_fail("no help available for '%s'", topic);
    }
    return COMMAND_OK;
}

// Outputs the three pieces of a banner line; 1 when the user quit.
int output_banner(const char *path, const char *end) {
    return pager_output("*** FILE ") != 0 || pager_output(path) != 0 || pager_output(end) != 0;
}

int more(int argc, char *argv[]) {
    int result = COMMAND_OK;
    pager_open();
    for (int i = 1; i < argc; i++) {
        if (output_banner(argv[i], " BEGIN ***\n") != 0) {
            break;
        }
        int shown = pager_file(argv[i]);
        if (shown < 0) {
            result = command_fail("error showing %s", argv[i]);
            break;
        }
        // A quit here ends the whole command as a failure, and the files after this one are not
        // shown.
        if (shown > 0 || output_banner(argv[i], " END ***\n") != 0) {
            result = command_fail("%s", "");
            break;
        }
    }
    pager_close();
    return result;
}

char type_letter(std::uint8_t type) {
    constexpr char letters[] = "?fc?d?b? ?l?s?w";
    // The size of the array includes its terminator, hence the 1 taken off: type 4 gives 'd', and
    // 15 or more gives '?'.
    return type < sizeof letters - 1 ? letters[type] : '?';
}

// Lists the open directory `fd`, named `path`, through the pager.
void list_directory(int fd, const char *path, bool sizes) {
    pager_open();
    if (pager_output(path) != 0 || pager_output("\n") != 0) {
        pager_close();
        return;
    }
    // The 32 bytes beyond the name hold the type letter, a size of up to 20 characters, the
    // spaces, the newline and the terminator.
    char line[DIR_NAME_SIZE + 32];
    while (dir_entry *e = readdir(fd)) {
        if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0) {
            continue;
        }
        if (sizes) {
            // stat opens the entry, but the shared entry stays as readdir left it.
            char *full = static_cast<char *>(malloc(strlen(path) + strlen(e->name) + 2));
            file_stat st = {};
            // A failed allocation or stat shows the entry with size 0 and does not stop the
            // listing.
            if (full == nullptr) {
                st.size = 0;
            } else {
                sprintf(full, "%s/%s", path, e->name);
                if (stat(full, &st) != 0) {
                    st.size = 0;
                }
                free(full);
            }
            snprintf(line, sizeof line, " %c %8lld %s\n", type_letter(e->type),
                     static_cast<long long>(st.size), e->name);
        } else {
            snprintf(line, sizeof line, " %c  %s\n", type_letter(e->type), e->name);
        }
        if (pager_output(line) != 0) {
            break;
        }
    }
    pager_close();
}

int ls(int argc, char *argv[]) {
    bool sizes = false;
    optind = 1;
    optreset = 1;
    for (int c; (c = getopt(argc, argv, "l")) != -1;) {
        if (c != 'l') {
            return COMMAND_OK;
        }
        sizes = true;
    }
    const char *given = optind < argc ? argv[optind] : "";
    // The two extra bytes are for the terminator and for the slash that may be added below.
    char *path = static_cast<char *>(malloc(strlen(given) + 2));
    if (path == nullptr) {
        return command_fail("%s", strerror(ERR_NOMEM));
    }
    // Set up before the first check that can fail, so each return below frees the path, and only
    // after command_fail has formatted it into the message.
    scope_guard free_path([path] { free(path); });
    strcpy(path, given);
    device_desc *desc;
    const char *rest;
    // Called to check the device part and to find where the rest of the path begins; the
    // descriptor itself is not used and is freed at once.
    if (getdev(&desc, path, &rest) != 0) {
        return command_fail("bad path '%s'", path);
    }
    free(desc);
    // A path that names only a device gets a slash, so that its root directory is opened.
    if (rest == nullptr || *rest == '\0') {
        strcat(path, "/");
    }
    int fd = open(path, OPEN_READ);
    if (fd < 0) {
        return command_fail("open '%s' failed: %s", path, strerror(errnum));
    }
    scope_guard close_fd([fd] { close(fd); });
    file_stat st;
    if (fstat(fd, &st) != 0) {
        return command_fail("stat failed: %s", strerror(errnum));
    }
    // open accepts plain files as well, so the type is checked before readdir is used on the
    // descriptor.
    if ((st.mode & MODE_TYPE_MASK) != MODE_DIRECTORY) {
        return command_fail("%s: %s", path, strerror(ERR_NOTDIR));
    }
    list_directory(fd, path, sizes);
    return COMMAND_OK;
}

int lsdev(int argc, char *argv[]) {
    bool verbose = false;
    optind = 1;
    optreset = 1;
    for (int c; (c = getopt(argc, argv, "v")) != -1;) {
        if (c != 'v') {
            return COMMAND_OK;
        }
        verbose = true;
    }
    pager_open();
    // The table ends with a null pointer, not a count.
    for (const device_switch *const *dv = device_table; *dv != nullptr; dv++) {
        char header[DEVICE_NAME_SIZE + 32];
        bool has_print = (*dv)->print != nullptr;
        // A device with no print operation is still named, as unknown. The name is cut at 8
        // characters.
        snprintf(header, sizeof header, has_print ? "%.8s devices:\n" : "%.8s: (unknown)\n",
                 (*dv)->name);
        if (pager_output(header) != 0) {
            break;
        }
        if (has_print) {
            (*dv)->print(verbose);
        }
    }
    pager_close();
    return COMMAND_OK;
}

} // namespace

extern constinit const command_entry command_lsdev = {"lsdev", "list all devices", lsdev};
extern constinit const command_entry command_more = {"more", "show contents of a file", more};
extern constinit const command_entry command_help = {"help", "detailed help", help};
extern constinit const command_entry command_ls = {"ls", "list files", ls};

} // namespace ldr
