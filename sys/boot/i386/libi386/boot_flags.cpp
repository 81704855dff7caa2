// The boot-flag variables: one "YES" per flag the earlier stage set, and the kernel's flags word
// made from them, the kernel arguments and the consoles.
#include "sys/boot/i386/libi386/boot_flags.h"

#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"

namespace ldr {

// Both directions share this table: boot_flags_to_variables goes from bit to name,
// boot_flags_from_args from name to bit.
constinit const boot_flag_variable boot_flag_variables[] = {
    {"boot_askname", BOOT_ASKNAME}, {"boot_cdrom", BOOT_CDROM},
    {"boot_ddb", BOOT_DDB},         {"boot_dfltroot", BOOT_DFLTROOT},
    {"boot_gdb", BOOT_GDB},         {"boot_multicons", BOOT_MULTICONS},
    {"boot_mute", BOOT_MUTE},       {"boot_pause", BOOT_PAUSE},
    {"boot_serial", BOOT_SERIAL},   {"boot_single", BOOT_SINGLE},
    {"boot_verbose", BOOT_VERBOSE},
};
constinit const std::size_t boot_flag_variable_count =
    sizeof(boot_flag_variables) / sizeof(boot_flag_variables[0]);

namespace {

struct boot_flag_letter {
    char letter;
    std::uint32_t bit;
};

// Case matters: 'd' gives BOOT_DDB, 'D' gives BOOT_MULTICONS.
constexpr boot_flag_letter boot_flag_letters[] = {
    {'a', BOOT_ASKNAME}, {'s', BOOT_SINGLE}, {'r', BOOT_DFLTROOT},  {'d', BOOT_DDB},
    {'v', BOOT_VERBOSE}, {'h', BOOT_SERIAL}, {'C', BOOT_CDROM},     {'g', BOOT_GDB},
    {'m', BOOT_MUTE},    {'p', BOOT_PAUSE},  {'D', BOOT_MULTICONS},
};

// The bit of an option letter, or 0.
std::uint32_t letter_bit(char c) {
    for (const boot_flag_letter &l : boot_flag_letters)
        if (l.letter == c)
            return l.bit;
    return 0;
}

// The console flags of the names in `consoles` (pieces split at blanks and commas).
std::uint32_t console_flags(const char *consoles, std::uint32_t flags) {
    bool video = false;
    bool first = true;
    // True only if the very first name is vidconsole; an unknown name ahead of it also uses up the
    // first place.
    bool video_first = false;
    for (const char *p = consoles; *p != '\0';) {
        if (*p == ' ' || *p == ',') {
            p++;
            continue;
        }
        std::size_t n = 0;
        while (p[n] != '\0' && p[n] != ' ' && p[n] != ',')
            n++;
        // The length check keeps a mere prefix such as "vid" from matching.
        auto is = [&](const char *name) { return strlen(name) == n && strncmp(p, name, n) == 0; };
        if (is("vidconsole")) {
            video = true;
            video_first = video_first || first;
        } else if (is("comconsole")) {
            flags |= BOOT_SERIAL;
        } else if (is("nullconsole")) {
            flags |= BOOT_MUTE;
        }
        first = false;
        p += n;
    }
    // Must come before BOOT_SERIAL is cleared below: "vidconsole,comconsole" ends with
    // BOOT_MULTICONS alone, "comconsole,vidconsole" with both bits.
    if (video && (flags & BOOT_SERIAL) != 0)
        flags |= BOOT_MULTICONS;
    if (video_first)
        flags &= ~BOOT_SERIAL;
    return flags;
}

} // namespace

std::uint32_t boot_flags_from_args(const char *args) {
    std::uint32_t flags = 0;
    bool in_group = false;
    for (const char *p = args != nullptr ? args : ""; *p != '\0'; p++) {
        if (!in_group) {
            // A dash opens a group even in the middle of a word.
            in_group = *p == '-';
            continue;
        }
        std::uint32_t bit = letter_bit(*p);
        // Any other character, a second dash included, ends the group but keeps the bits found so
        // far: "-sv" gives 0x802, "-sxv" only 0x2, "--s" nothing.
        if (bit == 0)
            in_group = false;
        flags |= bit;
    }
    // Only presence counts, so a variable holding "NO" sets its bit too.
    for (const boot_flag_variable &v : boot_flag_variables)
        if (getenv(v.name) != nullptr)
            flags |= v.bit;
    // Comes last because it tests and may clear a BOOT_SERIAL gathered above: "-h" with console
    // "vidconsole" leaves BOOT_MULTICONS instead.
    if (const char *consoles = getenv("console"))
        flags = console_flags(consoles, flags);
    return flags;
}

void boot_flags_to_variables(std::uint32_t flags) {
    // Variables of clear bits are left alone, not unset.
    for (const boot_flag_variable &v : boot_flag_variables)
        if (flags & v.bit)
            (void)setenv(v.name, "YES", 1);
}

} // namespace ldr
