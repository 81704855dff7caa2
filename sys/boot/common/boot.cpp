// Booting: the boot command, the autoboot countdown, the automatic boot the interpreter loop
// offers once at start-up, and the default kernel from the "bootfile" list.
#include "sys/boot/common/boot.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"

namespace ldr {

namespace {

constexpr long DEFAULT_DELAY = 10;
constexpr const char DEFAULT_PROMPT[] =
    "Hit [Enter] to boot immediately, or any other key for command prompt.";

constinit bool autoboot_tried = false;
// The current default-kernel candidate, replaced for each.
constinit char *default_kernel = nullptr;

// Candidate `n` of "bootfile" (default "kernel") as a fresh text in default_kernel; false when
// the list has no such item. An empty item ends the list.
bool kernel_candidate(int n) {
    const char *list = getenv("bootfile");
    if (list == nullptr)
        list = "kernel";
    for (; n > 0; n--) {
        list = strchr(list, ';');
        if (list == nullptr)
            return false;
        list++;
    }
    const char *end = strchr(list, ';');
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - list) : strlen(list);
    if (length == 0)
        return false;
    char *candidate = static_cast<char *>(malloc(length + 1));
    if (candidate == nullptr)
        return false;
    memcpy(candidate, list, length);
    candidate[length] = '\0';
    free(default_kernel);
    default_kernel = candidate;
    return true;
}

// Loads the first candidate of "bootfile" that loads, with the given kernel arguments; true
// when one did.
bool load_default_kernel(int argc, char *argv[]) {
    for (int n = 0; kernel_candidate(n); n++) {
        if (mod_loadkld(default_kernel, argc, argv) == 0)
            return true;
        printf("can't load '%s'\n", default_kernel);
    }
    return false;
}

// A whole number in any base, as the delay must be; "" is 0.
bool parse_delay(const char *text, long &delay) {
    char *end = nullptr;
    delay = strtol(text, &end, 0);
    return *end == '\0';
}

} // namespace

int command_boot_handler(int argc, char *argv[]) {
    argc--;
    argv++;
    if (argc > 0 && argv[0][0] != '-') {
        if (find_loaded_file(nullptr, nullptr) != nullptr)
            return command_fail("can't boot '%s', kernel module already loaded", argv[0]);
        if (mod_loadkld(argv[0], argc - 1, argv + 1) != 0)
            return COMMAND_ERROR;
        argc = 0;
    }
    if (find_loaded_file(nullptr, nullptr) == nullptr && load_default_kernel(argc, argv))
        argc = 0;
    loaded_file *kernel = find_loaded_file(nullptr, nullptr);
    if (kernel == nullptr) {
        command_message = "no bootable kernel";
        return COMMAND_ERROR;
    }
    if (argc > 0) {
        char *args = join_arguments(argc, argv);
        if (args == nullptr)
            return command_fail("%s", strerror(ERR_NOMEM));
        free(kernel->args);
        kernel->args = args;
    }
    if (platform_ops.autoload() != 0)
        return COMMAND_ERROR;
    // The exec operation returns only when it could not start the kernel, leaving its message.
    (void)image_formats[kernel->format]->exec(kernel);
    return COMMAND_ERROR;
}

int countdown(long delay, const char *prompt) {
    autoboot_tried = true;
    if (delay == -1) {
        const char *text = getenv("autoboot_delay");
        char *end = nullptr;
        delay = text != nullptr ? strtol(text, &end, 0) : DEFAULT_DELAY;
        if (text != nullptr && end == text)
            delay = DEFAULT_DELAY;
    }
    const char *kernel = getenv("kernelname");
    if (kernel == nullptr) {
        (void)load_default_kernel(0, nullptr);
        kernel = getenv("kernelname");
        if (kernel == nullptr) {
            command_message = "no valid kernel found";
            return COMMAND_ERROR;
        }
    }
    if (delay >= 0) {
        time_t now = time(nullptr);
        // Elapsed time is compared, so a huge delay cannot overflow a deadline.
        time_t start = now;
        time_t last = now;
        printf("%s\n", prompt != nullptr ? prompt : DEFAULT_PROMPT);
        for (;;) {
            if (ischar() != 0) {
                int c = getchar();
                if (c == '\r' || c == '\n')
                    break;
                printf("\n");
                return COMMAND_OK;
            }
            now = time(nullptr);
            if (now - start >= delay)
                break;
            if (now != last) {
                long left = delay - (now - start);
                printf("\rBooting [%s] in %ld second%s... ", kernel, left, left == 1 ? "" : "s");
                last = now;
            }
        }
    }
    printf("\rBooting [%s]...               ", kernel);
    printf("\n");
    char boot_name[] = "boot";
    char *boot_argv[] = {boot_name, nullptr};
    return command_boot_handler(1, boot_argv);
}

int command_autoboot_handler(int argc, char *argv[]) {
    if (argc == 1)
        return countdown(-1, nullptr);
    if (argc > 3)
        return command_fail("too many arguments");
    long delay = 0;
    if (!parse_delay(argv[1], delay))
        return command_fail("bad delay '%s'", argv[1]);
    return countdown(delay, argc == 3 ? argv[2] : nullptr);
}

void autoboot_maybe() {
    const char *delay = getenv("autoboot_delay");
    if (!autoboot_tried && (delay == nullptr || strcasecmp(delay, "NO") != 0))
        (void)countdown(-1, nullptr);
}

constinit const command_entry command_autoboot = {"autoboot", "boot automatically after a delay",
                                                  command_autoboot_handler};
constinit const command_entry command_boot = {"boot", "boot a file or loaded kernel",
                                              command_boot_handler};

} // namespace ldr
