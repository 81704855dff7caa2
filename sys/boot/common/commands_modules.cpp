// The module commands: load, unload, lsmod and load_volcrypt.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/modules.h"

namespace ldr {

namespace {

// Implements the commands that load files, empty the loaded_files list and print it. load and
// load_volcrypt parse their options, then hand the remaining words to load_raw_file, mod_load or
// mod_loadkld; lsmod walks the list through the pager. getopt keeps its position in globals, so
// the commands that scan options set optind and optreset first; otherwise a scan that an earlier
// command gave up inside a word would carry on from there.
inline constexpr std::size_t VOLCRYPT_TYPE_SIZE = 80;
inline constexpr std::size_t LSMOD_LINE_SIZE = 160;

int load(int argc, char *argv[]) {
    if (argc == 1) {
        command_message = "no filename specified";
        return COMMAND_ERROR;
    }
    optind = 1;
    optreset = 1;
    bool by_file = false;
    const char *type = nullptr;
    for (int c; (c = getopt(argc, argv, "kt:")) != -1;) {
        if (c == 'k') {
            by_file = true;
        } else if (c == 't') {
            type = optarg;
        } else {
            return COMMAND_OK; // getopt has said what was wrong
        }
    }
    // getopt leaves optind at the first word that is not an option, so argv[0] becomes the file:
    // for "load -t raw x", optind is 3 and argc drops from 4 to 1.
    argv += optind;
    argc -= optind;
    if (type != nullptr) {
        // A typed load takes exactly one file and no arguments; -k makes no difference once -t is
        // given.
        if (argc != 1 || *type == '\0') {
            command_message = "invalid load type";
            return COMMAND_ERROR;
        }
        return load_raw_file(type, argv[0]);
    }
    // Reached by "load -k", which passes the first count check but leaves no word after the
    // options.
    if (argc == 0) {
        command_message = "no filename specified";
        return COMMAND_ERROR;
    }
    int error = by_file || name_has_path(argv[0]) ? mod_loadkld(argv[0], argc - 1, argv + 1)
                                                  : mod_load(argv[0], nullptr, argc - 1, argv + 1);
    return error == 0 ? COMMAND_OK : COMMAND_ERROR;
}

int unload(int, char *[]) {
    while (loaded_file *f = loaded_files) {
        // The head is unlinked before it is discarded, so loaded_files is not left pointing at a
        // discarded entry.
        loaded_files = f->next;
        discard_loaded_file(f);
    }
    next_load_address = 0;
    (void)unsetenv("kernelname");
    return COMMAND_OK;
}

// Pages one formatted line; 1 when the user quit.
[[gnu::format(printf, 1, 2)]] int page(const char *fmt, ...) {
    char line[LSMOD_LINE_SIZE];
    std::va_list ap;
    va_start(ap, fmt);
    // Longer lines are cut to 159 characters plus the NUL.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    return pager_output(line);
}

// Lists one file; 1 when the user quit.
int list_file(const loaded_file *f, bool verbose) {
    if (page(" %p: %s (%s, 0x%lx)\n", reinterpret_cast<void *>(std::uintptr_t{f->address}), f->name,
             f->type, static_cast<unsigned long>(f->size)) != 0) {
        return 1;
    }
    // The arguments go to the pager directly, not through page, so their length is not bound by
    // LSMOD_LINE_SIZE.
    if (f->args != nullptr && (pager_output("    args: ") != 0 || pager_output(f->args) != 0 ||
                               pager_output("\n") != 0)) {
        return 1;
    }
    if (f->modules != nullptr) {
        if (pager_output("  modules: ") != 0) {
            return 1;
        }
        for (const module_entry *m = f->modules; m != nullptr; m = m->next) {
            if (page("%s.%d ", m->name, static_cast<int>(m->version)) != 0) {
                return 1;
            }
        }
        if (pager_output("\n") != 0) {
            return 1;
        }
    }
    if (verbose) {
        for (const file_meta *m = f->metadata; m != nullptr; m = m->next) {
            if (page("      0x%04x, 0x%lx\n", m->type, static_cast<unsigned long>(m->size)) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

int lsmod(int argc, char *argv[]) {
    optind = 1;
    optreset = 1;
    bool verbose = false;
    for (int c; (c = getopt(argc, argv, "v")) != -1;) {
        if (c == 'v') {
            verbose = true;
        }
    }
    pager_open();
    for (const loaded_file *f = loaded_files; f != nullptr; f = f->next) {
        if (list_file(f, verbose) != 0) {
            break;
        }
    }
    pager_close();
    return COMMAND_OK;
}

int load_volcrypt(int argc, char *argv[]) {
    if (argc < 3) {
        command_message = "usage is [-n key#] <prov> <file>";
        return COMMAND_ERROR;
    }
    optind = 1;
    optreset = 1;
    long key = 0;
    for (int c; (c = getopt(argc, argv, "n:")) != -1;) {
        if (c == 'n') {
            char *end;
            // Base 0 lets the number be decimal, octal or hex: "0x10" is 16. end equals optarg
            // when no number could be read.
            key = strtol(optarg, &end, 0);
            if (end == optarg) {
                return command_fail("bad key index '%s'", optarg);
            }
        }
    }
    argv += optind;
    argc -= optind;
    // With -n taking two words, the count above can pass with the file word missing.
    if (argc < 2) {
        command_message = "usage is [-n key#] <prov> <file>";
        return COMMAND_ERROR;
    }
    char type[VOLCRYPT_TYPE_SIZE];
    // For "load_volcrypt -n 2 disk0 keys" the type becomes "disk0:volcrypt_keyfile2"; without -n
    // the number is 0.
    snprintf(type, sizeof type, "%s:volcrypt_keyfile%ld", argv[0], key);
    return load_raw_file(type, argv[1]);
}

} // namespace

extern constinit const command_entry command_load = {"load", "load a kernel or module", load};
extern constinit const command_entry command_unload = {"unload", "unload all modules", unload};
extern constinit const command_entry command_lsmod = {"lsmod", "list loaded modules", lsmod};
extern constinit const command_entry command_load_volcrypt = {"load_volcrypt",
                                                              "load a volcrypt key", load_volcrypt};

} // namespace ldr
