// The main sequence: from the earlier stage's arguments to the interpreter loop.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/build_info.h"
#include "sys/boot/common/console.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/acpi.h"
#include "sys/boot/i386/libi386/bioscd.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/biossmap.h"
#include "sys/boot/i386/libi386/boot_flags.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/pxe.h"
#include "sys/boot/i386/libi386/smbios.h"
#include "sys/boot/i386/libi386/startup_state.h"
#include "sys/boot/i386/loader/program.h"

namespace ldr {

namespace {

// Fields of the handed-over bootinfo record that start-up reads or fills.
constexpr std::uint32_t BOOTINFO_BIOS_DRIVE = 53;
// Both sizes are stored in units of 1024 bytes, as 32-bit little-endian words; they end at byte
// 64, well inside the record.
constexpr std::uint32_t BOOTINFO_BASE_MEMORY = 56;
constexpr std::uint32_t BOOTINFO_EXTENDED_MEMORY = 60;

// The boot device word: magic, slice + 1, unit, partition, device type.
constexpr std::uint32_t BOOT_DEVICE_MAGIC = 0xA;
constexpr std::uint32_t DEVICE_TYPE_FLOPPY = 2;
constexpr std::uint32_t FIRST_HARD_DISK = 0x80;
// Stays in the guess when no boot device word supplies a drive; the message about a failed lookup
// then shows 0xffffffff.
constexpr std::uint32_t DRIVE_UNKNOWN = 0xFFFFFFFF;

// Null when no address was given or when the record's last byte, 135 past its start, has no
// pointer. Later code takes null to mean that there is no record.
std::uint8_t *handed_over_bootinfo(std::uint32_t address) {
    if (address == 0)
        return nullptr;
    if (ptr_of_phys(address + BOOTINFO_SIZE - 1) == nullptr)
        return nullptr;
    return static_cast<std::uint8_t *>(ptr_of_phys(address));
}

void choose_console(std::uint32_t flags) {
    // The first matching flag decides: BOOT_MULTICONS, then BOOT_SERIAL, then BOOT_MUTE. With both
    // of the first two set, the serial console is listed first. With none of the three, the
    // variable is left alone.
    if (flags & BOOT_MULTICONS) {
        (void)setenv("console",
                     (flags & BOOT_SERIAL) ? "comconsole vidconsole" : "vidconsole comconsole", 1);
    } else if (flags & BOOT_SERIAL) {
        (void)setenv("console", "comconsole", 1);
    } else if (flags & BOOT_MUTE) {
        (void)setenv("console", "nullconsole", 1);
    }
}

// The device start-up guesses it was loaded from.
struct boot_device_guess {
    const char *driver;
    int unit;
    // One less than the stored field, so a field of 0 gives -1.
    int slice;
    int partition;
    std::uint32_t drive; // BIOS drive number of a disk
};

// Starts from a disk of unknown drive number and refines it from the hand-over. The CD and disk
// units come from their drivers' lookups, so the CD must be registered and the drivers initialised
// first. For example, the word 0xA0210000 has the right magic and gives slice 1, unit 1 and
// partition 0.
boot_device_guess guess_boot_device(const handover_args &args) {
    boot_device_guess guess = {"disk", 0, -1, 0, DRIVE_UNKNOWN};
    std::uint32_t word = startup.boot_device;
    if (startup.bootinfo == nullptr) {
        if (args.kind_flags & KIND_CD) {
            guess.driver = "cd";
            guess.unit = bc_unit_of_drive(static_cast<int>(word));
        } else if (args.kind_flags & KIND_PXE) {
            guess.driver = "pxe";
        }
    } else if (word >> 28 == BOOT_DEVICE_MAGIC) {
        std::uint32_t unit = word >> 16 & 0xF;
        guess.slice = static_cast<int>(word >> 20 & 0xFF) - 1;
        guess.partition = static_cast<int>(word >> 8 & 0xFF);
        guess.drive = startup.bootinfo[BOOTINFO_BIOS_DRIVE];
        // Drive 0 is believed only for a floppy. For another device type the number is built from
        // the unit, so unit 1 becomes drive 0x81.
        if (guess.drive == 0 && (word & 0xFF) != DEVICE_TYPE_FLOPPY)
            guess.drive = FIRST_HARD_DISK + unit;
    }
    // Only a disk still needs its unit looked up; the CD branch has set its own and a network
    // start keeps unit 0.
    if (strcmp(guess.driver, "disk") == 0) {
        guess.unit = bd_unit_of_drive(static_cast<int>(guess.drive));
        if (guess.unit < 0) {
            printf("Can't work out which disk we are booting from.\n"
                   "Guessed BIOS device 0x%x not found by probes, defaulting to disk0:\n",
                   guess.drive);
            guess.unit = 0;
        }
    }
    return guess;
}

// The name of the guessed device; a driver this program lacks is named all the same, so the
// variables say where the machine was booted from.
void name_boot_device(const boot_device_guess &guess, char *name, std::size_t size) {
    // The table is the running program's own and ends with a null entry.
    for (const device_switch *const *dv = device_table; *dv != nullptr; dv++) {
        if (strncmp((*dv)->name, guess.driver, DEVICE_NAME_SIZE) == 0) {
            device_desc desc = {.dev = *dv,
                                .type = (*dv)->type,
                                .unit = guess.unit,
                                .data = nullptr,
                                .slice = guess.slice,
                                .partition = guess.partition};
            strlcpy(name, format_device_name(&desc), size);
            return;
        }
    }
    // Without a driver to format the name, slice and partition are left out: "pxe" with unit 0
    // gives "pxe0:".
    snprintf(name, size, "%s%d:", guess.driver, guess.unit);
}

// Both variables start with the same name. currdev can be changed later through its set hook,
// while loaddev's hooks refuse change and removal, so it keeps the first guess.
void set_current_and_load_device(const handover_args &args) {
    char name[128];
    name_boot_device(guess_boot_device(args), name, sizeof(name));
    (void)env_set("currdev", ENV_VALUE_COPY, name, set_current_device, env_refuse_unset);
    (void)env_set("loaddev", ENV_VALUE_COPY, name, env_refuse_set, env_refuse_unset);
}

} // namespace

// The order matters. The start-up record is filled first because later steps read it; place_heap
// needs the memory figures, and the console variable must be set before the consoles are probed.
// The CD or network device is registered before init_drivers, and the boot device is named after
// it.
void start_up(handover_args *args) {
    startup.args = args;
    startup.boot_flags = args->boot_flags;
    startup.boot_device = args->boot_device;
    startup.bootinfo = handed_over_bootinfo(args->bootinfo_address);

    probe_memory_size();
    place_heap();
    boot_flags_to_variables(startup.boot_flags);
    choose_console(startup.boot_flags);
    console_probe_all();
    // Without memory for it the cache stays disabled and every transfer goes to the disk.
    (void)bcache_init(BCACHE_BLOCKS, BCACHE_BLOCK_SIZE);
    // The CD boot stage passes the CD's BIOS drive as the boot device; a network start, which
    // takes precedence, has no CD to register.
    if (startup.bootinfo == nullptr && (args->kind_flags & KIND_PXE) != 0) {
        // This word has two meanings: here a physical address, with 0 for none, and in a ZFS start
        // the low half of the pool's GUID.
        std::uint32_t pxenv = args->pxe_info_or_pool_guid_low;
        pxe_enable(pxenv == 0 ? nullptr : ptr_of_phys(pxenv));
    } else if (startup.bootinfo == nullptr && (args->kind_flags & KIND_CD) != 0) {
        (void)bc_add(static_cast<int>(startup.boot_device));
    }
    init_drivers();

    // Bytes to units of 1024: a base memory of 0x9FC00 bytes is shown as 639kB.
    std::uint32_t base_kb = bios_memory.base >> 10;
    std::uint32_t extended_kb = bios_memory.extended >> 10;
    printf("BIOS %dkB/%dkB available memory\n", static_cast<int>(base_kb),
           static_cast<int>(extended_kb));
    if (startup.bootinfo != nullptr) {
        le32enc(startup.bootinfo + BOOTINFO_BASE_MEMORY, base_kb);
        le32enc(startup.bootinfo + BOOTINFO_EXTENDED_MEMORY, extended_kb);
    }
    acpi_probe();
    smbios_probe();

    printf("\n");
    printf("%s, Revision %s\n", this_program.banner, REVISION);
    printf("(%s, %s)\n", build_identity, build_date);

    set_current_and_load_device(*args);
    // Comes after the general guess so that a pool that is found replaces currdev; loaddev is not
    // touched. A program without pool support has a null lookup and skips this.
    if ((args->kind_flags & KIND_ZFS) != 0 && this_program.pool_unit_of_guid != nullptr) {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. Halves 0x12345678 and 0x9ABCDEF0 make 0x123456789ABCDEF0.
        std::uint64_t guid = static_cast<std::uint64_t>(args->pool_guid_high) << 32 |
                             args->pxe_info_or_pool_guid_low;
        int unit = this_program.pool_unit_of_guid(guid);
        // A negative unit means the pool was not found, and currdev keeps the guessed device.
        if (unit >= 0) {
            // Room enough: "zfs", at most ten digits and the final null take 14 bytes.
            char name[16];
            snprintf(name, sizeof(name), "zfs%d", unit);
            (void)setenv("currdev", name, 1);
        }
    }
    (void)setenv("LINES", "24", 1);
    collect_memory_map();
}

// The interpreter relies on the console, devices and variables that start_up prepares, so it must
// come second.
void main_sequence(handover_args *args) {
    start_up(args);
    interact();
}

} // namespace ldr
