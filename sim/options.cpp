// The simulator's options.
#include "sim/options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/cdrom.h"
#include "sim/config.h"
#include "sim/firmware_costs.h"
#include "sim/firmware_tables.h"
#include "sim/input_file.h"
#include "sim/isa_pnp_card.h"
#include "sim/memory_map.h"
#include "sim/pci_bios.h"
#include "sim/pnp_bios.h"
#include "sim/pxe_firmware.h"

namespace sim {

namespace {

constexpr std::uint64_t MB = 1 << 20;
// Room for a thousand entries with comments, and no more than a map could want.
constexpr std::size_t E820_FILE_LIMIT = 64 << 10;

// Accepts what parse_size does, so "0x1000" and "4K" both give 4096. On failure `value` keeps what
// it held and `error` names the option.
bool parse_word(const char *text, std::uint32_t &value, const char *option, std::string &error) {
    std::uint64_t v;
    if (!parse_size(text, v, 1) || v > 0xFFFFFFFF) {
        error = std::string(option) + ": not a 32-bit number: '" + text + "'";
        return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// A bare number counts megabytes, while a suffix replaces that unit: "64" and "65536K" are the
// same size. The lower limit keeps the subtractions in default_e820_map from wrapping, and whole
// 4K steps match the pages simulated memory is made of.
bool memory(const char *v, std::string &error) {
    std::uint64_t bytes;
    if (!parse_size(v, bytes, MB) || bytes < 2 * MB || bytes > 3584 * MB || bytes % 4096 != 0) {
        error = std::string("--memory: '") + v + "' is not a size from 2M to 3584M in 4K steps";
        return false;
    }
    config().memory_bytes = bytes;
    return true;
}

// The flag is separate from the value because 0 is a valid set of boot flags and could not stand
// for "not given".
bool howto(const char *v, std::string &error) {
    config().howto_given = true;
    return parse_word(v, config().howto, "--howto", error);
}

bool bootdev(const char *v, std::string &error) {
    config().boot_device_given = true;
    return parse_word(v, config().bootdev, "--bootdev", error);
}

// Shares its flag with --bootdev, so either option alone marks the boot device as chosen by the
// user.
bool kind(const char *v, std::string &error) {
    config().boot_device_given = true;
    return parse_word(v, config().kind, "--kind", error);
}

// A number, or a file that holds one (a pool's GUID is known only once the pool is made).
bool pool_guid(const char *v, std::string &error) {
    // The argument itself is the number unless it can be opened as a file; a file whose name
    // happens to be a number therefore wins over the number.
    std::string text = v;
    if (FILE *f = std::fopen(v, "r")) {
        // fgets stores at most 31 characters, which is room for any 64-bit number: 20 digits in
        // decimal, 18 characters in hexadecimal with its prefix. An empty file gives empty text,
        // which parse_size refuses.
        char line[32] = {};
        text = std::fgets(line, sizeof line, f) != nullptr ? line : "";
        std::fclose(f);
        // The line end has to go, since parse_size would take it for an unknown suffix.
        text = text.substr(0, text.find('\n'));
    }
    if (!parse_size(text, config().pool_guid, 1)) {
        error =
            std::string("--pool-guid: not a 64-bit number, nor a file holding one: '") + v + "'";
        return false;
    }
    return true;
}

bool bootinfo(const char *v, std::string &error) {
    std::uint32_t drive;
    if (!parse_word(v, drive, "--bootinfo", error))
        return false;
    // Checked before the cast below, which would otherwise turn 0x180 into drive 0x80 without a
    // word.
    if (drive > 0xFF) {
        error = "--bootinfo: a BIOS drive number is one byte";
        return false;
    }
    config().bootinfo_drive = static_cast<std::uint8_t>(drive);
    return true;
}

// Only the name is recorded; this handler does not open the file, so a missing one is not noticed
// at this point.
bool input(const char *v, std::string &) {
    config().input = v;
    return true;
}

bool idle_limit(const char *v, std::string &error) {
    char *end;
    double seconds = std::strtod(v, &end);
    // Written as !(seconds > 0) rather than seconds <= 0 so that a NaN, which strtod accepts and
    // which fails every comparison, is refused too. The upper limit also catches infinity.
    if (end == v || *end != '\0' || !(seconds > 0) || seconds > 1e6) {
        error = std::string("--idle-limit: not a number of seconds: '") + v + "'";
        return false;
    }
    config().idle_limit_seconds = seconds;
    return true;
}

bool endless_enter(const char *, std::string &) {
    config().endless_enter = true;
    return true;
}

bool video_out(const char *v, std::string &) {
    config().video_out = v;
    return true;
}

bool serial_out(const char *v, std::string &) {
    config().serial_out = v;
    return true;
}

// The speed must divide 115200 exactly: 9600 gives the divisor 12, while 10000 leaves a remainder
// and is refused. Zero is tested first because the later tests divide by it. Speed 1 is the one
// exact divisor that the 16-bit limit rules out.
bool serial_speed(const char *v, std::string &error) {
    std::uint32_t speed;
    if (!parse_word(v, speed, "--serial-speed", error))
        return false;
    // The UART's divisor is 16 bits wide.
    if (speed == 0 || speed > 115200 || 115200 % speed != 0 || 115200 / speed > 0xFFFF) {
        error = "--serial-speed: " + std::string(v) +
                " is not 115200 divided by a whole number from 1 to 65535";
        return false;
    }
    config().serial_speed = speed;
    return true;
}

// A list of entries, or the name of a file that holds them: a text that names no file but has
// the colons of an entry is a list.
bool e820(const char *v, std::string &error) {
    std::string text = v;
    // Text without a colon can only be a file name. Text with colons is still a file name when
    // such a file exists, and a list otherwise.
    if (std::strchr(v, ':') == nullptr || ::access(v, F_OK) == 0) {
        input_file file;
        if (!open_input(v, "--e820", file, error))
            return false;
        // Until now the text was the file's name, which must not end up in front of the entries.
        text.clear();
        // The result is kept until the file has been closed, so that a failed read closes it as
        // well.
        bool read = read_input(file, "--e820", E820_FILE_LIMIT, text, error);
        close_input(file);
        if (!read)
            return false;
    }
    // An accepted list has at least one entry. That lets memory_map_start take an empty
    // config().e820 to mean that the default map is wanted.
    return parse_e820_list(text, config().e820, error);
}

// This turns off the service alone. The map still decides which memory exists and what the older
// size calls report.
bool no_e820(const char *, std::string &) {
    config().e820_enabled = false;
    return true;
}

// int15_e820 then stores 20 bytes even for an entry with attributes and a caller with room for 24,
// so the attributes are left out.
bool e820_20(const char *, std::string &) {
    config().e820_20_bytes = true;
    return true;
}

bool no_long_mode(const char *, std::string &) {
    config().long_mode = false;
    return true;
}

bool no_cpuid(const char *, std::string &) {
    config().cpuid = false;
    return true;
}

// The length is fixed because CPUID returns the vendor in three registers of four bytes each.
bool cpu_vendor(const char *v, std::string &error) {
    if (std::strlen(v) != 12) {
        error = "--cpu-vendor: the vendor string has 12 characters, not '" + std::string(v) + "'";
        return false;
    }
    config().cpu_vendor = v;
    return true;
}

bool handoff_json(const char *v, std::string &) {
    config().handoff_json = v;
    return true;
}

bool handoff_dump(const char *v, std::string &) {
    config().handoff_dump = v;
    return true;
}

bool trace_firmware(const char *, std::string &) {
    config().trace_firmware = true;
    return true;
}

// Has nothing to set: parse_options recognizes the option by comparing the row's function with
// this one, so no other row should use it.
bool help_option(const char *, std::string &) {
    return true;
}

} // namespace

// Each row holds the name with its dashes, the argument's name, the help text and the handler. A
// null argument name makes parse_options refuse a value; any other makes it demand one. Rows
// appear in the help in this order. A new option needs only a row and its handler, but its help
// text must have spaces often enough for print_help to break it into lines.
const sim_option sim_options[] = {
    {"--memory", "SIZE", "RAM of the machine, e.g. 64M or 1G (a plain number counts MB); 128M",
     memory},
    {"--howto", "N", "boot flags the earlier boot stage hands over (e.g. 0x1000: serial console)",
     howto},
    {"--bootdev", "N", "boot device word the earlier boot stage hands over (e.g. 0xA0000000)",
     bootdev},
    {"--kind", "N", "how the machine was booted: 1 CD boot stage, 2 network (PXE), 4 ZFS pool",
     kind},
    {"--pool-guid", "N|FILE",
     "GUID of the ZFS pool the earlier boot stage booted from (with --kind 4), or a file "
     "holding it",
     pool_guid},
    {"--bootinfo", "DRIVE",
     "the earlier stage also hands over a bootinfo record naming BIOS drive "
     "DRIVE (e.g. 0x80)",
     bootinfo},
    {"--input", "FILE",
     "scripted keyboard, a file of at most 1 MB or a pipe read as it comes ('-': standard "
     "input): each byte a key, a line end Enter; lines "
     "\"@wait SECONDS\" hold the keyboard idle, \"@key 0xNN\" type one key code, \"@key NAME\" a "
     "key without a character (up, down, left, right, home, end, delete, f1, ...), \"@type "
     "TEXT\" type the text without Enter, \"@@...\" type a line starting with @. The clock is "
     "then virtual",
     input},
    {"--idle-limit", "SECONDS",
     "end the run (status 3) when the scripted keys are used up and the loader has waited this "
     "long for a key, or when the loader has touched no device for this long (real seconds); 60",
     idle_limit},
    {"--endless-enter", nullptr,
     "once the scripted keys are used up, type Enter whenever the loader waits for a key, "
     "instead of ending the run",
     endless_enter},
    {"--video-out", "FILE", "write the screen's transcript to FILE instead of standard output",
     video_out},
    {"--serial-out", "FILE", "write the serial line to FILE instead of standard output",
     serial_out},
    {"--serial-speed", "N", "speed the serial port is programmed for at the start; 9600",
     serial_speed},
    {"--e820", "LIST|FILE",
     "the BIOS memory map instead of the default one for --memory: entries "
     "base:length:type[:attributes] separated by commas or lines; an entry with attributes comes "
     "back in 24 bytes, one without in 20",
     e820},
    {"--disk", "FILE[,OPT...]",
     "a hard disk (0x80, 0x81, ... in order) from an image, read-only unless rw; options: "
     "chs=C/H/S, noedd, badsector=LBA:N (fails N times), resetfail, rw. Unless --bootdev, "
     "--kind or --cdrom says otherwise, the loader starts as our disk boot stage starts it "
     "from the first hard disk with a \"Brantix boot\" partition: the boot flags (unless "
     "--howto) and boot device word installed in its first sector, and a bootinfo record "
     "naming its drive",
     disk_option},
    {"--floppy", "FILE[,OPT...]", "a floppy (0x00, 0x01, ...) from an image; options as --disk",
     floppy_option},
    {"--cdrom", "FILE[,OPT...]",
     "an ISO 9660 image as the CD drive 0xE0, started from as the CD boot stage starts the "
     "loader (kind 1, the drive as the boot device; a later --kind or --bootdev replaces them); "
     "options: statusfail (the El Torito status call fails), badsector=LBA:N (2048-byte sector "
     "LBA fails N times)",
     cdrom_option},
    {"--empty-floppy", nullptr,
     "a floppy drive (numbered with the --floppy ones, in order) that holds no medium: a 1.44M "
     "drive whose reads time out (0x80)",
     empty_floppy_option},
    {"--disk-stats", nullptr, "print the disk calls and sectors on standard error at the end",
     disk_stats_option},
    {"--no-e820", nullptr, "a BIOS without the memory map function (0xE820)", no_e820},
    {"--e820-20", nullptr, "memory map entries always in the 20-byte form", e820_20},
    {"--smbios", "type=N,FIELD=VALUE,...",
     "SMBIOS identity as QEMU takes it: type=0 with vendor, version, date; type=1 with "
     "manufacturer, product, version, serial, uuid",
     smbios_option},
    {"--firmware-image", "FILE[,ebda=FILE]",
     "the BIOS area 0xE0000-0xFFFFF (128 KB) from a file, such as a dump of a real PC's, in "
     "place of the built-in SMBIOS, ACPI and PnP BIOS tables (the PnP BIOS answers at the "
     "entry of the area's installation structure, if it has one); ebda: the first 1 KB of the "
     "extended BIOS data area from another",
     firmware_image_option},
    {"--pci", "CLASS:VENDOR:DEVICE,...",
     "the PCI devices (hexadecimal class code with subclass and interface, vendor and device "
     "numbers) on bus 0 from slot 1, instead of those of QEMU's default PC",
     pci_option},
    {"--isa-pnp-card", "ID:NAME[:COMPATIBLE]",
     "an ISA Plug and Play card with that identifier (such as PNP0501), ANSI name and "
     "compatible identifier",
     isa_pnp_card_option},
    {"--pxe", "IFNAME[,OPT...]",
     "PXE firmware on the host interface IFNAME, which makes a DHCP exchange at the start and "
     "starts the loader as the network boot stage does (kind 2); options drop=N (the first N "
     "datagrams the loader sends are lost), version=N (0x0201), pxenv-length=N (44), "
     "pxenv-checksum=bad, bang-pxe=bad, cached-reply=refused",
     pxe_option},
    {"--pxe-scripted", nullptr, "PXE firmware on a scripted network (unit tests and fuzzing)",
     pxe_scripted_option},
    {"--pnp-bios-node", "ID:NAME[:COMPATIBLE]",
     "one more device node of the PnP BIOS (repeatable; without any, as on SeaBIOS, the BIOS "
     "has no node functions), with that identifier, ANSI name and compatible identifier",
     pnp_bios_node_option},
    {"--pnp-bios-isa", "PORT|none",
     "the PnP BIOS's ISA configuration: the read port it names (and the --isa-pnp-card as the "
     "cards), or none for a machine without an ISA bus; without it the call is not supported",
     pnp_bios_isa_option},
    {"--pnp-bios-node-error", "CODE",
     "the PnP BIOS node after the --pnp-bios-node ones fails with CODE",
     pnp_bios_node_error_option},
    {"--no-long-mode", nullptr, "a processor without long mode (32-bit only)", no_long_mode},
    {"--no-cpuid", nullptr,
     "a processor without the CPUID instruction (its identification flag "
     "cannot be toggled)",
     no_cpuid},
    {"--cpu-vendor", "TEXT",
     "the processor's vendor string (12 characters, such as AuthenticAMD) in place of the "
     "host's; the rest of CPUID is the host's",
     cpu_vendor},
    {"--handoff-json", "FILE",
     "when the loader starts a kernel, also write the decoded handoff as JSON to FILE",
     handoff_json},
    {"--handoff-dump", "FILE",
     "when the loader starts a kernel, also write what the decoder read (the entry and each "
     "piece of memory) to FILE, as the decoder's fuzz target takes it",
     handoff_dump},
    {"--firmware-costs", nullptr,
     "charge every firmware call what it costs on SeaBIOS under QEMU (TCG), as a tally: the "
     "clock does not move for it",
     firmware_costs_option},
    {"--firmware-stats", nullptr,
     "print the firmware calls by service (and with --firmware-costs the time charged) on "
     "standard error at the end",
     firmware_stats_option},
    {"--trace-firmware", nullptr, "log every firmware call and port access on standard error",
     trace_firmware},
    {"--help", nullptr, "this list", help_option},
};
const std::size_t sim_options_count = sizeof sim_options / sizeof sim_options[0];

// Reads decimal, hexadecimal with 0x, or octal with a leading 0, so "010" is 8. `unit` scales a
// bare number only: with a unit of 1 MB, "64" is 64 MB but "64K" is 65536. `value` is written only
// on success.
bool parse_size(std::string_view text, std::uint64_t &value, std::uint64_t unit) {
    // strtoull needs a terminating zero, which a string_view does not promise, hence the copy.
    std::string s(text);
    // strtoull would accept a sign and negate the result in unsigned arithmetic, turning "-1" into
    // the largest 64-bit number.
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ')
        return false;
    char *end;
    // strtoull reports a number that is too large only through errno and leaves errno alone on
    // success, so it must be cleared beforehand.
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (end == s.c_str() || errno != 0)
        return false;
    std::string suffix = end;
    std::uint64_t scale = unit;
    if (suffix == "K" || suffix == "k")
        scale = 1 << 10;
    else if (suffix == "M" || suffix == "m")
        scale = MB;
    else if (suffix == "G" || suffix == "g")
        scale = 1 << 30;
    else if (!suffix.empty())
        return false;
    // Dividing the limit tests for overflow without causing it: with the suffix G, the largest
    // number accepted is 17179869183, one less than 2 to the 34th.
    if (v > UINT64_MAX / scale)
        return false;
    value = v * scale;
    return true;
}

// argv must start after the program's name, since argv[0] is already treated as an option. Options
// are applied from left to right, so a later one can replace what an earlier one set. The first
// error stops the loop, and the settings made before it stay in config().
bool parse_options(int argc, const char *const *argv, bool &help, std::string &error) {
    help = false;
    for (int i = 0; i < argc; i++) {
        std::string word = argv[i];
        // Cut at the first equals sign only, so "--smbios=type=1,serial=5" has the name "--smbios"
        // and the value "type=1,serial=5". Without an equals sign the whole word is the name.
        std::string name = word.substr(0, word.find('='));
        const sim_option *option = nullptr;
        for (std::size_t k = 0; k < sim_options_count; k++)
            if (name == sim_options[k].name)
                option = &sim_options[k];
        if (option == nullptr) {
            error = "unknown option '" + word + "'";
            return false;
        }
        std::string value;
        // The name is shorter than the word only when there was an equals sign. "--input="
        // therefore counts as a value, an empty one, and does not consume the next word.
        if (name.size() < word.size()) {
            if (option->argument == nullptr) {
                error = name + " takes no value";
                return false;
            }
            value = word.substr(name.size() + 1);
        } else if (option->argument != nullptr) {
            if (i + 1 == argc) {
                error = name + " needs a value (" + option->argument + ")";
                return false;
            }
            // The next word is taken whatever it looks like: in "--input --help" the file name is
            // "--help". Advancing i keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        // Parsing goes on after --help, so a mistake later on the command line is still reported
        // as an error.
        if (option->apply == help_option)
            help = true;
        // An option without an argument gets an empty string, never a null pointer. The text lasts
        // only until the end of this pass of the loop, so a handler that keeps it must copy it.
        if (!option->apply(value.c_str(), error))
            return false;
    }
    return true;
}

void print_help(const char *program) {
    std::printf(
        "usage: %s [option ...]\n"
        "Runs the loader on a simulated PC: the screen, keyboard and serial line are "
        "this terminal\n(or the transcript on standard output and the keys of --input).\n\n",
        program);
    for (std::size_t k = 0; k < sim_options_count; k++) {
        const sim_option &o = sim_options[k];
        std::string head = std::string(o.name) + (o.argument ? std::string(" ") + o.argument : "");
        // Two spaces, 22 columns and the space printed before the text put the help at column 25.
        // A longer head pushes its first line to the right.
        std::printf("  %-22s", head.c_str());
        // The text wrapped to lines of at most 100 columns, aligned after the option.
        std::string_view text = o.help;
        while (!text.empty()) {
            // Breaks at the last space within the first 76 characters, which leaves at most 75 to
            // print; with the 25 columns in front that makes 100. A longer remainder must have
            // such a space, because rfind finds no place to cut without one.
            std::size_t cut = text.size() <= 75 ? text.size() : text.rfind(' ', 75);
            std::printf(" %.*s\n", static_cast<int>(cut), text.data());
            // Skips the space at the break as well, so the next line does not begin with it. The
            // last piece has none to skip.
            text.remove_prefix(cut < text.size() ? cut + 1 : cut);
            // These 24 columns and the space that the next printf starts with line the text up
            // under the first line.
            if (!text.empty())
                std::printf("%24s", "");
        }
    }
    // The statuses are spelled out by hand, so a change to what end_run is given must be repeated
    // in this text.
    std::printf(
        "\nAt a terminal, Ctrl-] ends the run (status 0), even while the loader polls "
        "no keyboard.\n"
        "Exit status: what the loader passes to exit (0 reboot, 1 panic), 0 when it "
        "starts a kernel,\n2 bad command line, 3 keyboard idle after the scripted keys, or no "
        "device touched (--idle-limit),\n4 the loader handed the firmware an impossible buffer (a "
        "bug, "
        "reported on standard error),\n5 the kernel it starts would find a malformed handoff "
        "(shown in the decoded handoff).\n"
        "Starting a kernel ends the run with the decoded handoff on standard output: what the "
        "kernel\nwould read in memory (boot flags, boot device, bootinfo, environment, "
        "modules).\n");
}

} // namespace sim
