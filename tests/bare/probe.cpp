// A small client of the boot monitor for the QEMU tests: it shows what it was handed, calls the
// firmware through every kind of call and checks each field of the register block both ways,
// then takes one-letter commands from the serial line (x exit, e exec, f fault).
#include "sys/boot/i386/libi386/doors.h"

#include <cstddef>
#include <cstdint>

extern "C" {
extern char __stack_top[];
// The routine at rm_probe is reached through the firmware call, so it has no C arguments:
// check_firmware_call fills rm_give with the registers it must return, and compares what it left
// in rm_seen and rm_seen_stack afterwards.
extern char rm_probe[];
extern std::uint32_t rm_seen[13];      // es ds fs gs eax ecx edx ebx flags ebp esi edi, stack image
extern std::uint32_t rm_give[12];      // es ds fs gs eax ecx edx ebx flags ebp esi edi
extern std::uint16_t rm_seen_stack[4]; // the words above a far call's return address
extern char rm_int_offset[];
std::uint32_t firmware_call_keeps_registers(ldr::bios_call_regs *block);
void exec_target();

// The compiler may call these for structure copies; the probe has no runtime library.
void *memset(void *dst, int byte, std::size_t len) {
    auto *d = static_cast<unsigned char *>(dst);
    while (len--)
        *d++ = static_cast<unsigned char>(byte);
    return dst;
}
void *memcpy(void *dst, const void *src, std::size_t len) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    while (len--)
        *d++ = *s++;
    return dst;
}
}

namespace {

constexpr std::uint16_t COM1 = 0x3F8;
constexpr std::uint32_t PROBE_VECTOR = 0x66;
constexpr std::uint32_t EFLAGS_IF = 0x200;
constexpr std::uint32_t EFLAGS_TF = 0x100;

bool video_output = true;

// 9600 bits a second, 8 data bits, no parity, 1 stop bit: not every BIOS leaves the port so.
void set_up_serial() {
    // Bit 7 of the line control register turns the first two ports into the baud rate divisor:
    // 115200 / 12 = 9600. The last write clears that bit, without which COM1 would not carry data.
    ldr::port_write_byte(COM1 + 3, 0x83);
    ldr::port_write_byte(COM1, 12);
    ldr::port_write_byte(COM1 + 1, 0);
    ldr::port_write_byte(COM1 + 3, 0x03);
}

void put_serial(char c) {
    // Waits until bit 5 of the line status says the transmitter can take a byte; writing earlier
    // could lose a character.
    while ((ldr::port_read_byte(COM1 + 5) & 0x20) == 0) {
    }
    ldr::port_write_byte(COM1, static_cast<std::uint8_t>(c));
}

void put_video(char c) {
    // Teletype output: 0x0E goes in ah and the character in al. The cast stops a negative char
    // from sign-extending over ah.
    ldr::bios_call_regs regs = ldr::bios_interrupt(0x10, 0x0E00 | static_cast<std::uint8_t>(c));
    regs.ebx = 0x0007;
    ldr::firmware_call(regs);
}

void put(char c) {
    // The carriage return goes through put itself, so both outputs get it before the line feed.
    if (c == '\n')
        put('\r');
    put_serial(c);
    if (video_output)
        put_video(c);
}

void print(const char *text) {
    while (*text)
        put(*text++);
}

void print_hex(std::uint32_t value) {
    print("0x");
    // Takes the highest four bits first and keeps leading zeros, so 0x2C7 prints as 0x000002c7.
    for (int shift = 28; shift >= 0; shift -= 4)
        put("0123456789abcdef"[(value >> shift) & 0xF]);
}

void print_hex64(std::uint32_t high, std::uint32_t low) {
    print_hex(high);
    for (int shift = 28; shift >= 0; shift -= 4)
        put("0123456789abcdef"[(low >> shift) & 0xF]);
}

void print_decimal(std::uint32_t value) {
    char digits[12];
    int n = 0;
    // Digits come out lowest first and are printed backwards: 640 is stored as 0, 4, 6. Testing at
    // the end makes zero print one digit, and the longest 32-bit value needs ten of the twelve
    // places.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        put(digits[--n]);
}

char get_serial() {
    // Bit 0 of the line status means a received byte is waiting. There is no timeout.
    while ((ldr::port_read_byte(COM1 + 5) & 0x01) == 0) {
    }
    return static_cast<char>(ldr::port_read_byte(COM1));
}

void show_handover(const ldr::handover_args *args) {
    print("probe: flags ");
    print_hex(args->boot_flags);
    print(" device ");
    print_hex(args->boot_device);
    print(" kind ");
    print_hex(args->kind_flags);
    print(" words ");
    print_hex(args->pxe_info_or_pool_guid_low);
    put(' ');
    print_hex(args->pool_guid_high);
    put(' ');
    print_hex(args->bootinfo_address);
    print("\nprobe: load base ");
    // The physical address of the program's address zero is the base it was loaded at.
    print_hex(ldr::phys_of(nullptr));
    print(reinterpret_cast<const char *>(args) == __stack_top + 4000
              ? "\nprobe: handover block 4000 bytes above the entry stack\n"
              : "\nprobe: handover block misplaced\n");
}

void show_memory() {
    ldr::bios_call_regs base = ldr::bios_interrupt(0x12, 0);
    ldr::firmware_call(base);
    // The interrupt answers in ax, so the upper half of eax is dropped.
    std::uint32_t base_kb = base.eax & 0xFFFF;
    print("probe: base memory ");
    print_decimal(base_kb);
    print(" KB\n");

    // The map, as the BIOS reports it through es:di.
    auto *entry = static_cast<std::uint32_t *>(ldr::low_memory_area());
    // The BIOS writes each entry in real mode, so the buffer lies in low memory and is passed as a
    // segment and offset made from its physical address.
    std::uint32_t phys = ldr::phys_of(entry);
    std::uint32_t next = 0;
    int count = 0;
    do {
        // This variant copies the flags back, which the carry test after the call depends on.
        ldr::bios_call_regs regs = ldr::bios_interrupt(0x15, 0xE820, ldr::BIOS_CALL_INT_FLAGS);
        // ebx carries the BIOS's place in the map: zero asks for the first entry, and a zero
        // coming back marks the last. The count ends the loop after 32 entries even if that zero
        // never comes.
        regs.ebx = next;
        regs.ecx = 20;
        regs.edx = 0x534D4150;
        regs.es = ldr::real_segment(phys);
        regs.edi = ldr::real_offset(phys);
        ldr::firmware_call(regs);
        if ((regs.eflags & ldr::EFLAGS_CARRY) || regs.eax != 0x534D4150)
            break;
        next = regs.ebx;
        print("probe: e820 ");
        // An entry is a 64-bit base, a 64-bit length and a 32-bit type, 20 bytes in all, with the
        // low word of each pair first.
        print_hex64(entry[1], entry[0]);
        put(' ');
        print_hex64(entry[3], entry[2]);
        put(' ');
        print_decimal(entry[4]);
        put('\n');
    } while (next != 0 && ++count < 32);
}

// In the order of FIELD_NAMES. Each value differs from the others here and from those in OUTPUT,
// so a swapped or unchanged register shows up as a mismatch.
constexpr std::uint32_t INPUT[12] = {0x1234,     0x2345,     0x3456,     0x4567,
                                     0xA1A2A3A4, 0xC1C2C3C4, 0xD1D2D3D4, 0xB1B2B3B4,
                                     0x2C7,      0xE1E2E3E4, 0xF1F2F3F4, 0x01020304};
constexpr std::uint32_t OUTPUT[12] = {0x5678,     0x6789,     0x789A,     0x89AB,
                                      0x1A2A3A4A, 0x1C2C3C4C, 0x1D2D3D4D, 0x1B2B3B4B,
                                      0x812,      0x1E2E3E4E, 0x1F2F3F4F, 0x10203040};
constexpr const char *FIELD_NAMES[12] = {"es",  "ds",  "fs",     "gs",  "eax", "ecx",
                                         "edx", "ebx", "eflags", "ebp", "esi", "edi"};
constexpr int FLAGS_FIELD = 8;

// The twelve register fields of a block, from es to edi.
std::uint32_t *block_field(ldr::bios_call_regs &regs, int i) {
    // Relies on the block holding these fields as adjacent 32-bit words in the order of
    // FIELD_NAMES; i must be 0 to 11.
    return &regs.es + i;
}

int mismatch(const char *what, const char *field, std::uint32_t got, std::uint32_t want) {
    print("probe: ");
    print(what);
    put(' ');
    print(field);
    print(" got ");
    print_hex(got);
    print(" want ");
    print_hex(want);
    put('\n');
    // Returns one so that callers can add up their failures.
    return 1;
}

constexpr std::uint16_t STACK_WORDS[4] = {0x5151, 0x6262, 0x7373, 0x8484};

// One call of the recording routine with the given control value and four stack words;
// prints the verdict.
void check_firmware_call(std::uint32_t control) {
    bool far_call = (control & 0x10000) != 0;
    bool flags_back = (control & 0x40000) != 0;
    std::uint32_t phys = ldr::phys_of(rm_probe);
    for (int i = 0; i < 12; i++) {
        rm_give[i] = OUTPUT[i];
        // A filler that no expected value equals, so a routine that was never reached fails the
        // comparison.
        rm_seen[i] = 0xDEADBEEF;
    }
    rm_seen[12] = 0xDEADBEEF;
    ldr::bios_stack_args stack{};
    for (int i = 0; i < 4; i++) {
        stack.words[i] = STACK_WORDS[i];
        rm_seen_stack[i] = 0xDEAD;
    }
    stack.count = 4;
    ldr::bios_call_regs regs{};
    regs.control = control;
    // A far call's target is a segment in the upper half and an offset in the lower; an
    // interrupt's is just the vector number.
    regs.target = far_call ? ldr::real_segment(phys) << 16 | ldr::real_offset(phys) : PROBE_VECTOR;
    for (int i = 0; i < 12; i++)
        *block_field(regs, i) = INPUT[i];
    ldr::firmware_call(regs, stack);

    int failures = 0;
    for (int i = 0; i < 12; i++) {
        std::uint32_t want = INPUT[i];
        // The processor clears these two flags on entering an interrupt handler, so 0x2C7 is
        // expected as 0xC7.
        if (i == FLAGS_FIELD && !far_call)
            want &= ~(EFLAGS_IF | EFLAGS_TF); // as an interrupt enters its handler
        if (rm_seen[i] != want)
            failures += mismatch("in", FIELD_NAMES[i], rm_seen[i], want);
        // Unless the control value asks for flags back, the block must still hold the flags it was
        // given.
        want = i == FLAGS_FIELD && !flags_back ? INPUT[i] : OUTPUT[i];
        if (*block_field(regs, i) != want)
            failures += mismatch("out", FIELD_NAMES[i], *block_field(regs, i), want);
    }
    // An interrupt pushes the 16-bit flags before clearing any, so the full 0x2C7 is expected on
    // the stack. A far call pushes none, and zero is expected.
    std::uint32_t image = far_call ? 0 : INPUT[FLAGS_FIELD] & 0xFFFF;
    if (rm_seen[12] != image)
        failures += mismatch("in", "stacked flags", rm_seen[12], image);
    // The four extra words are compared for far calls only.
    for (int i = 0; far_call && i < 4; i++)
        if (rm_seen_stack[i] != STACK_WORDS[i])
            failures += mismatch("in", "stack word", rm_seen_stack[i], STACK_WORDS[i]);
    if (regs.control != control)
        failures += mismatch("out", "control", regs.control, control);
    print("probe: firmware call ");
    print_hex(control);
    print(failures ? " FAILED\n" : " ok\n");
}

void check_firmware_calls() {
    // The interrupt variant needs a vector: point a free one at the recording routine.
    auto *vector = static_cast<std::uint32_t *>(ldr::ptr_of_phys(PROBE_VECTOR * 4));
    std::uint32_t phys = ldr::phys_of(rm_probe);
    // Kept so that the vector can be put back once all four variants have run.
    std::uint32_t saved = *vector;
    *vector = ldr::real_segment(phys) << 16 |
              (ldr::real_offset(phys) + reinterpret_cast<std::uintptr_t>(rm_int_offset));
    constexpr std::uint32_t CONTROLS[] = {ldr::BIOS_CALL_INT, ldr::BIOS_CALL_INT_FLAGS,
                                          ldr::BIOS_CALL_FAR, ldr::BIOS_CALL_FAR_FLAGS};
    for (std::uint32_t control : CONTROLS)
        check_firmware_call(control);
    *vector = saved;

    ldr::bios_call_regs regs = ldr::bios_interrupt(0x12, 0);
    // Zero means that nothing changed; any other value is printed as it is.
    std::uint32_t changed = firmware_call_keeps_registers(&regs);
    print("probe: own registers ");
    if (changed == 0) {
        print("kept\n");
    } else {
        print("changed ");
        print_hex(changed);
        put('\n');
    }
}

void show_processor() {
    std::uint32_t out[4];
    ldr::cpuid(0, out);
    char vendor[13];
    // The vendor text is spread over ebx, edx and ecx in that order, hence indexes 1, 3, 2. It has
    // no terminator of its own.
    memcpy(vendor, &out[1], 4);
    memcpy(vendor + 4, &out[3], 4);
    memcpy(vendor + 8, &out[2], 4);
    vendor[12] = 0;
    print("probe: id flag ");
    print(ldr::cpu_id_flag_toggles() ? "toggles" : "stuck");
    print(", vendor ");
    print(vendor);
    put('\n');
}

[[noreturn]] void run_command(char c) {
    if (c == 'e') {
        static constexpr std::uint32_t words[8] = {0x10000001, 0x10000002, 0x10000003, 0x10000004,
                                                   0x10000005, 0x10000006, 0x10000007, 0x10000008};
        print("probe: exec\n");
        ldr::monitor_exec(ldr::phys_of(reinterpret_cast<const void *>(exec_target)), words, 8);
    }
    if (c == 'f') {
        print("probe: fault\n");
        __builtin_trap();
    }
    // Reached for x, which matches neither test above.
    print("probe: exit\n");
    ldr::monitor_exit(0);
}

} // namespace

namespace ldr {

void main_sequence(handover_args *args) {
    // Must come first, since everything printed goes through the serial port.
    set_up_serial();
    show_handover(args);
    show_memory();
    check_firmware_calls();
    show_processor();
    print("probe> ");
    // From here on output goes to the serial line alone, with no more video calls to the BIOS.
    video_output = false;
    for (;;) {
        char c = get_serial();
        // Other characters are dropped without an echo, and the loop waits for the next one.
        if (c == 'x' || c == 'e' || c == 'f') {
            put('\n');
            run_command(c);
        }
    }
}

} // namespace ldr
