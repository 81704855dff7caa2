// The "split" reader: a file whose content lies in several part files, one after another,
// listed in NAME.split, the parts perhaps on media the user inserts in turn. The list and the
// parts are opened through the open-file layer again, against currdev unless they name a device.
#include "lib/libstand/file.h"

namespace ldr {

namespace {

// A list line holds this many characters at most; the rest of a longer one is the next line.
inline constexpr int LIST_LINE_SIZE = 512;
inline constexpr int PART_PROMPTS = 3;
// Forward seeks read and discard this much at a time.
inline constexpr std::size_t DISCARD_SIZE = 512;

struct split_file {
    char **names;        // part file names, in order
    char **descriptions; // what the user is asked to insert for each part
    int parts;
    int current;
    int fd;         // the current part, or -1 after a failed move to the next one
    off_t position; // in the whole file
    off_t part_position;
};

// Set while a part is opened: a part is never itself a split file, so a list that names itself
// fails at once instead of opening ever deeper.
bool opening_part;

split_file *state_of(file_slot *f) {
    return static_cast<split_file *>(f->fs_state);
}

bool ends_with(const char *s, const char *suffix) {
    std::size_t length = strlen(s);
    std::size_t suffix_length = strlen(suffix);
    return length >= suffix_length && strcmp(s + length - suffix_length, suffix) == 0;
}

void release(split_file *sf) {
    for (int i = 0; i < sf->parts; i++) {
        free(sf->names[i]);
        free(sf->descriptions[i]);
    }
    free(sf->names);
    free(sf->descriptions);
    free(sf);
}

// Adds the part a list line names: its file name up to the first white space, then after more
// white space its description (the file name when there is none).
int add_part(split_file *sf, char *line) {
    char *end = line;
    while (*end != '\0' && !isspace(static_cast<unsigned char>(*end))) {
        end++;
    }
    char *description = end;
    while (isspace(static_cast<unsigned char>(*description))) {
        description++;
    }
    *end = '\0';
    std::size_t grown = static_cast<std::size_t>(sf->parts + 1) * sizeof(char *);
    auto **names = static_cast<char **>(realloc(sf->names, grown));
    if (names == nullptr) {
        return ERR_NOMEM;
    }
    sf->names = names;
    auto **descriptions = static_cast<char **>(realloc(sf->descriptions, grown));
    if (descriptions == nullptr) {
        return ERR_NOMEM;
    }
    sf->descriptions = descriptions;
    char *name = strdup(line);
    char *text = strdup(*description != '\0' ? description : line);
    if (name == nullptr || text == nullptr) {
        free(name);
        free(text);
        return ERR_NOMEM;
    }
    sf->names[sf->parts] = name;
    sf->descriptions[sf->parts] = text;
    sf->parts++;
    return 0;
}

// Reads the part list up to its end or its first line without a name.
int read_list(split_file *sf, int fd) {
    char line[LIST_LINE_SIZE];
    while (read_line(line, sizeof line, fd) >= 0 && line[0] != '\0' &&
           !isspace(static_cast<unsigned char>(line[0]))) {
        int error = add_part(sf, line);
        if (error != 0) {
            return error;
        }
    }
    return 0;
}

// Opens the current part; while it is not there, asks for its medium, three times at most.
int open_part(split_file *sf) {
    sf->fd = -1;
    sf->part_position = 0;
    for (int prompts = 0;; prompts++) {
        bool outer = opening_part;
        opening_part = true;
        int fd = open(sf->names[sf->current], OPEN_READ);
        opening_part = outer;
        if (fd >= 0) {
            sf->fd = fd;
            return 0;
        }
        if (errnum != ERR_NOENT) {
            return errnum;
        }
        if (prompts == PART_PROMPTS) {
            return ERR_IO;
        }
        printf("\nInsert disk labelled %s and press any key...", sf->descriptions[sf->current]);
        (void)getchar();
        putchar('\n');
    }
}

int split_open(const char *name, file_slot *f) {
    if (f->flags != FILE_READ) {
        return ERR_PERM;
    }
    if (opening_part) {
        return ERR_INVAL;
    }
    if (ends_with(name, ".split")) {
        return ERR_NOENT;
    }
    std::size_t length = strlen(name);
    auto *list_name = static_cast<char *>(malloc(length + sizeof ".split"));
    if (list_name == nullptr) {
        return ERR_NOMEM;
    }
    memcpy(list_name, name, length);
    memcpy(list_name + length, ".split", sizeof ".split");
    int fd = open(list_name, OPEN_READ);
    free(list_name);
    if (fd < 0) {
        return ERR_NOENT;
    }
    file_stat st = {};
    if (fstat(fd, &st) < 0) {
        printf("splitfs_open: stat failed\n");
        close(fd);
        return ERR_NOENT;
    }
    if ((st.mode & MODE_TYPE_MASK) != MODE_REGULAR) {
        printf("splitfs_open: not a file\n");
        close(fd);
        return ERR_ISDIR;
    }
    auto *sf = static_cast<split_file *>(calloc(1, sizeof(split_file)));
    if (sf == nullptr) {
        close(fd);
        return ERR_NOMEM;
    }
    int error = read_list(sf, fd);
    close(fd);
    if (error == 0 && sf->parts == 0) {
        error = ERR_NOENT;
    }
    if (error == 0 && open_part(sf) != 0) {
        error = ERR_NOENT;
    }
    if (error != 0) {
        release(sf);
        return error;
    }
    f->fs_state = sf;
    return 0;
}

int split_close(file_slot *f) {
    split_file *sf = state_of(f);
    int fd = sf->fd;
    release(sf);
    f->fs_state = nullptr;
    if (fd >= 0) {
        close(fd);
    }
    return 0;
}

// Reads each part to its end before moving to the next one.
int split_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    split_file *sf = state_of(f);
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t left = size;
    int error = 0;
    while (left > 0) {
        ssize_t got = read(sf->fd, out, left);
        if (got < 0) {
            error = errnum;
            break;
        }
        if (got > 0) {
            out += got;
            left -= static_cast<std::size_t>(got);
            sf->position += got;
            sf->part_position += got;
            continue;
        }
        if (sf->current + 1 == sf->parts) {
            break;
        }
        int fd = sf->fd;
        sf->fd = -1;
        if (close(fd) < 0) {
            error = errnum;
            break;
        }
        sf->current++;
        error = open_part(sf);
        if (error != 0) {
            break;
        }
    }
    if (residual != nullptr) {
        *residual = left;
    }
    return error;
}

// Forward by reading through the parts; backward only within the current part.
off_t split_seek(file_slot *f, off_t offset, int whence) {
    split_file *sf = state_of(f);
    switch (whence) {
    case SEEK_FROM_START:
        offset -= sf->position;
        break;
    case SEEK_FROM_CURRENT:
        break;
    case SEEK_FROM_END:
        panic("splitfs_seek: SEEK_END not supported");
    default:
        errnum = ERR_INVAL;
        return -1;
    }
    if (offset > 0) {
        auto *scratch = static_cast<std::uint8_t *>(malloc(DISCARD_SIZE));
        if (scratch == nullptr) {
            errnum = ERR_NOMEM;
            return -1;
        }
        while (offset > 0) {
            std::size_t piece = offset < static_cast<off_t>(DISCARD_SIZE)
                                    ? static_cast<std::size_t>(offset)
                                    : DISCARD_SIZE;
            std::size_t residual = piece;
            int error = split_read(f, scratch, piece, &residual);
            if (error != 0) {
                free(scratch);
                errnum = error;
                return -1;
            }
            if (residual == piece) {
                break;
            }
            offset -= static_cast<off_t>(piece - residual);
        }
        free(scratch);
    }
    if (offset != 0) {
        if (sf->part_position + offset < 0) {
            panic("splitfs_seek: can't seek past the beginning of the slice");
        }
        off_t at = lseek(sf->fd, offset, SEEK_FROM_CURRENT);
        if (at < 0) {
            errnum = ERR_INVAL;
            return -1;
        }
        sf->position += at - sf->part_position;
        sf->part_position = at;
    }
    return sf->position;
}

int split_stat(file_slot *f, file_stat *st) {
    if (fstat(state_of(f)->fd, st) < 0) {
        return errnum;
    }
    st->size = -1; // the parts' sizes are not known before each is read
    return 0;
}

} // namespace

constinit const filesystem_ops splitfs_ops = {
    .name = "split",
    .open = split_open,
    .close = split_close,
    .read = split_read,
    .write = write_unsupported,
    .seek = split_seek,
    .stat = split_stat,
    .readdir = readdir_unsupported,
};

} // namespace ldr
