// What commands use to read their arguments: the option scanner and argument joining.
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"

namespace ldr {

int optind = 1;
int optopt;
int optreset;
char *optarg;

namespace {

// The rest of the option word being scanned; `no_word` between words.
char no_word[] = "";
char *place = no_word;

} // namespace

int getopt(int argc, char *const argv[], const char *optstring) {
    if (optreset != 0 || *place == '\0') {
        optreset = 0;
        // A word that is not an option, or a lone "-", ends the options; "--" ends them too and
        // is skipped.
        if (optind >= argc || argv[optind][0] != '-' || argv[optind][1] == '\0') {
            place = no_word;
            return -1;
        }
        place = argv[optind] + 1;
        if (place[0] == '-' && place[1] == '\0') {
            optind++;
            place = no_word;
            return -1;
        }
    }
    optopt = static_cast<unsigned char>(*place++);
    const char *spec = optopt == ':' ? nullptr : strchr(optstring, optopt);
    if (spec == nullptr) {
        if (*place == '\0') {
            optind++;
        }
        printf("illegal option -- %c\n", optopt);
        return '?';
    }
    if (spec[1] != ':') {
        optarg = nullptr;
        if (*place == '\0') {
            optind++;
        }
        return optopt;
    }
    if (*place != '\0') {
        optarg = place;
    } else if (++optind < argc) {
        optarg = argv[optind];
    } else {
        place = no_word;
        printf("option requires an argument -- %c\n", optopt);
        return '?';
    }
    place = no_word;
    optind++;
    return optopt;
}

char *join_arguments(int argc, char *argv[]) {
    if (argc <= 0) {
        return nullptr;
    }
    std::size_t length = 0;
    for (int i = 0; i < argc; i++) {
        length += strlen(argv[i]) + 1;
    }
    char *text = static_cast<char *>(malloc(length));
    if (text == nullptr) {
        return nullptr;
    }
    char *p = text;
    for (int i = 0; i < argc; i++) {
        if (i > 0) {
            *p++ = ' ';
        }
        std::size_t n = strlen(argv[i]);
        memcpy(p, argv[i], n);
        p += n;
    }
    *p = '\0';
    return text;
}

} // namespace ldr
