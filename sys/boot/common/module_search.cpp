// Finding files and modules on the boot device: the directories of module_path, cached with
// the linker.hints index each holds.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

constinit const char *const plain_extensions[] = {"", nullptr};
// The order is the order of trial: for "foo" first foo.ko, then foo, then foo.debug.
constinit const char *const module_extensions[] = {".ko", "", ".debug", nullptr};

namespace {

inline constexpr char DEFAULT_MODULE_PATH[] = "/boot/kernel;/boot/modules";
inline constexpr char HINTS_NAME[] = "linker.hints";
inline constexpr std::uint32_t HINTS_VERSION = 1;
// At least the version word and 4 bytes more, so the part kept after that word is never empty.
inline constexpr std::int64_t HINTS_SIZE_MIN = 8;
inline constexpr std::int64_t HINTS_SIZE_MAX = 100 * 1024;
inline constexpr std::uint32_t HINTS_MODULE_VERSION = 3;

// Set only while rebuild_module_directories runs: a directory still marked at its end has left
// module_path.
inline constexpr std::uint32_t DIRECTORY_REMOVED = 1;
// The hints were tried and could not be used, so read_hints does not go back to the disk for this
// directory.
inline constexpr std::uint32_t DIRECTORY_NO_HINTS = 2;

struct module_directory {
    std::uint8_t *hints; // the hints after their version word, or null
    // Counts the bytes in hints, 4 fewer than the file has.
    std::size_t hints_size;
    std::uint32_t flags;
    module_directory *next;
    char path[]; // stored with the record
};

// The cache lasts from one search to the next, so a directory that stays in module_path keeps its
// hints.
module_directory *module_directories;

// Brings the cache in line with module_path: marks every directory, unmarks or adds those the path
// names, then frees those still marked. Kept directories hold their place in the list and new ones
// join its end.
void rebuild_module_directories() {
    const char *path = getenv("module_path");
    if (path == nullptr) {
        path = DEFAULT_MODULE_PATH;
    }
    for (module_directory *d = module_directories; d != nullptr; d = d->next) {
        d->flags |= DIRECTORY_REMOVED;
    }
    for (const char *element = path;;) {
        const char *end = strchr(element, ';');
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - element) : strlen(element);
        // "/boot/kernel/" and "/boot/kernel" thus share one record, while "/" alone keeps its
        // slash.
        while (length > 1 && element[length - 1] == '/') {
            length--;
        }
        module_directory **link = &module_directories;
        for (; *link != nullptr; link = &(*link)->next) {
            // The terminator check rejects a mere prefix: "/boot/kernel" must not match a record
            // for "/boot/kernel2".
            if (strncmp((*link)->path, element, length) == 0 && (*link)->path[length] == '\0') {
                (*link)->flags &= ~DIRECTORY_REMOVED;
                break;
            }
        }
        if (*link == nullptr) {
            // The extra zeroed byte terminates the path, which is copied without a terminator.
            auto *d =
                static_cast<module_directory *>(calloc(1, sizeof(module_directory) + length + 1));
            if (d == nullptr) {
                break;
            }
            memcpy(d->path, element, length);
            *link = d;
        }
        if (end == nullptr) {
            break;
        }
        element = end + 1;
    }
    for (module_directory **link = &module_directories; *link != nullptr;) {
        // After a removal link stays where it is, since it already leads to the following record.
        module_directory *d = *link;
        if ((d->flags & DIRECTORY_REMOVED) != 0) {
            *link = d->next;
            free(d->hints);
            free(d);
        } else {
            link = &d->next;
        }
    }
}

// directory + "/" (unless empty or already there) + name's first `length` bytes + suffix, fresh.
char *directory_path(const char *directory, const char *name, std::size_t length,
                     const char *suffix) {
    std::size_t dlen = strlen(directory);
    bool slash = dlen > 0 && directory[dlen - 1] != '/';
    std::size_t slen = strlen(suffix);
    // The bool adds 1 or 0. "/boot/kernel", "foo" and ".ko" need 12 + 1 + 3 + 3 + 1 = 20 bytes.
    auto *path = static_cast<char *>(malloc(dlen + slash + length + slen + 1));
    if (path == nullptr) {
        return nullptr;
    }
    memcpy(path, directory, dlen);
    if (slash) {
        path[dlen] = '/';
    }
    // The name need not be NUL-terminated, which lets names be taken straight from the hints; the
    // terminator comes with the suffix.
    memcpy(path + dlen + slash, name, length);
    memcpy(path + dlen + slash + length, suffix, slen + 1);
    return path;
}

bool is_regular_file(const char *path) {
    file_stat st{};
    // A directory that happens to have the wanted name is passed over.
    return stat(path, &st) == 0 && (st.mode & MODE_TYPE_MASK) == MODE_REGULAR;
}

// Returns the first existing regular file as a fresh path that the caller frees. Null extensions
// mean the name exactly as given.
char *lookup_in_directory(const char *directory, const char *name, std::size_t length,
                          const char *const *extensions) {
    if (extensions == nullptr) {
        extensions = plain_extensions;
    }
    for (; *extensions != nullptr; extensions++) {
        char *path = directory_path(directory, name, length, *extensions);
        if (path == nullptr) {
            return nullptr;
        }
        if (is_regular_file(path)) {
            return path;
        }
        free(path);
    }
    return nullptr;
}

void read_hints(module_directory *d) {
    if (d->hints != nullptr || (d->flags & DIRECTORY_NO_HINTS) != 0) {
        return;
    }
    // Set before the attempt, so that every early return leaves it in place; only a complete read
    // clears it again.
    d->flags |= DIRECTORY_NO_HINTS;
    char *path = directory_path(d->path, HINTS_NAME, sizeof HINTS_NAME - 1, "");
    if (path == nullptr) {
        return;
    }
    file_stat st{};
    int fd = -1;
    if (stat(path, &st) == 0 && st.size >= HINTS_SIZE_MIN && st.size <= HINTS_SIZE_MAX) {
        fd = open(path, OPEN_READ);
    }
    free(path);
    if (fd < 0) {
        return;
    }
    std::uint8_t word[4];
    if (read(fd, word, sizeof word) == sizeof word && le32dec(word) == HINTS_VERSION) {
        auto size = static_cast<std::size_t>(st.size) - sizeof word;
        auto *hints = static_cast<std::uint8_t *>(malloc(size));
        if (hints != nullptr && read(fd, hints, size) == static_cast<ssize_t>(size)) {
            d->hints = hints;
            d->hints_size = size;
            d->flags &= ~DIRECTORY_NO_HINTS;
        } else {
            free(hints);
        }
    }
    close(fd);
}

// The file name of one version record, pointing into the hints.
struct hints_choice {
    bool found;
    // Not NUL-terminated, so length must go with it. It is valid only as long as the directory's
    // record is.
    const std::uint8_t *file;
    std::size_t length;
};

// The best version record for `name` in a directory's hints, if one fits. Every
// length is checked against the end of the hints before it is followed.
hints_choice choose_from_hints(const module_directory *d, const char *name,
                               const version_range *range) {
    const std::uint8_t *hints = d->hints;
    std::size_t size = d->hints_size;
    std::size_t name_length = strlen(name);
    hints_choice best{};
    std::int32_t best_version = 0;
    // A record is a length word, a type word and data, the length counting all after itself. Both
    // words must fit before either is read.
    for (std::size_t at = 0; at + 8 <= size;) {
        std::uint32_t length = le32dec(hints + at);
        // The length must cover the type word. The subtraction cannot wrap, as the loop condition
        // leaves at least 8 bytes after at.
        if (length < 4 || length > size - at - 4) {
            break;
        }
        std::size_t end = at + 4 + length;
        std::size_t p = at + 8;
        if (le32dec(hints + at + 4) == HINTS_MODULE_VERSION && p < end) {
            // The module name is preceded by one byte with its length; p now stands at the name.
            std::size_t n = hints[p++];
            // The version word is aligned to 4 bytes counted from the start of the file, whose
            // first 4 bytes (the format version) are not in this buffer.
            std::size_t version_at = ((p + n + 4 + 3) & ~std::size_t{3}) - 4;
            // With at 0 and a 5-byte name, p is 9 and the name ends at 14, which is 18 in the
            // file. The version is aligned to 20 there, so version_at is 16. The 5 bytes checked
            // are that word and the length byte of the file name after it.
            if (n == name_length && p + n <= end && memcmp(hints + p, name, n) == 0 &&
                version_at + 5 <= end) {
                auto version = static_cast<std::int32_t>(le32dec(hints + version_at));
                std::size_t m = hints[version_at + 4];
                hints_choice choice{true, hints + version_at + 5, m};
                if (version_at + 5 + m <= end) {
                    // The same choice as in find_module_in: the preferred version at once, else
                    // the highest in range, the earlier record winning a tie.
                    if (range == nullptr || version == range->preferred) {
                        return choice;
                    }
                    if (version >= range->minimum && version <= range->maximum &&
                        version > best_version) {
                        best = choice;
                        best_version = version;
                    }
                }
            }
        }
        // Records of other types and misfits are stepped over too; end is at least at + 8, so the
        // loop always advances.
        at = end;
    }
    return best;
}

} // namespace

bool name_has_path(const char *name) {
    device_desc *desc = nullptr;
    const char *rest = name;
    // A successful getdev leaves a descriptor to be freed. Only rest matters here: if it has moved
    // from name, a device part came first.
    if (platform_ops.getdev(&desc, name, &rest) == 0) {
        free(desc);
    }
    return rest != name || strchr(name, '/') != nullptr;
}

// Returns a fresh string for the caller to free, or null. A name with a path is only checked for
// existence, without trying extensions or module_path.
char *search_file(const char *name, const char *const *extensions) {
    if (name == nullptr) {
        return nullptr;
    }
    if (*name == '\0') {
        return strdup(name);
    }
    if (name_has_path(name)) {
        file_stat st{};
        return stat(name, &st) == 0 ? strdup(name) : nullptr;
    }
    rebuild_module_directories();
    for (module_directory *d = module_directories; d != nullptr; d = d->next) {
        if (char *path = lookup_in_directory(d->path, name, strlen(name), extensions)) {
            return path;
        }
    }
    return nullptr;
}

// Directories are tried in cache order, and the first that yields a file ends the search, even if
// a later one has a better version.
char *search_module(const char *name, const version_range *range) {
    rebuild_module_directories();
    for (module_directory *d = module_directories; d != nullptr; d = d->next) {
        read_hints(d);
        char *path;
        if (d->hints != nullptr) {
            hints_choice choice = choose_from_hints(d, name, range);
            if (choice.found) {
                path = lookup_in_directory(d->path, reinterpret_cast<const char *>(choice.file),
                                           choice.length, nullptr);
                if (path != nullptr) {
                    return path;
                }
                // The hints named a file that is not there; this directory is given up without
                // guessing by extension.
                continue;
            }
        }
        // Reached when the hints are absent or have no fitting record. The range plays no part
        // here, so the file found may hold another version.
        path = lookup_in_directory(d->path, name, strlen(name), module_extensions);
        if (path != nullptr) {
            return path;
        }
    }
    return nullptr;
}

} // namespace ldr
