// The firmware call door as the loader uses it: every call starts from a cleared block, so a
// service sees only the registers its caller filled, whatever the calls before it returned.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/libstand/stand.h"
#include "sim/sim.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/biossmap.h"
#include "sys/boot/i386/libi386/console_drivers.h"

namespace {

using ldr::bios_call_regs;

constexpr std::uint32_t HIGH_HEAP = 0x200000;
constexpr std::uint32_t HEAP_SIZE = 0x100000;

enum : unsigned {
    ES = 1,
    DS = 2,
    FS = 4,
    GS = 8,
    EAX = 16,
    ECX = 32,
    EDX = 64,
    EBX = 128,
    EBP = 256,
    ESI = 512,
    EDI = 1024
};

constexpr struct {
    std::uint32_t bios_call_regs::*field;
    unsigned bit;
    const char *name;
} REGISTERS[] = {
    {&bios_call_regs::es, ES, "es"},    {&bios_call_regs::ds, DS, "ds"},
    {&bios_call_regs::fs, FS, "fs"},    {&bios_call_regs::gs, GS, "gs"},
    {&bios_call_regs::eax, EAX, "eax"}, {&bios_call_regs::ecx, ECX, "ecx"},
    {&bios_call_regs::edx, EDX, "edx"}, {&bios_call_regs::ebx, EBX, "ebx"},
    {&bios_call_regs::ebp, EBP, "ebp"}, {&bios_call_regs::esi, ESI, "esi"},
    {&bios_call_regs::edi, EDI, "edi"},
};

// The services the loader calls below, with the registers each one takes.
struct service {
    std::uint32_t interrupt;
    std::uint32_t function; // AH
    unsigned takes;
    const char *name;
};
constexpr service SERVICES[] = {
    {0x15, 0xE8, EAX | EBX | ECX | EDX | ES | EDI, "memory map"},
    {0x13, 0x08, EAX | EDX, "drive parameters"},
    {0x13, 0x41, EAX | EBX | EDX, "extensions check"},
    {0x13, 0x42, EAX | EDX | DS | ESI, "extended read"},
    {0x13, 0x02, EAX | EBX | ECX | EDX | ES, "CHS read"},
    {0x13, 0x00, EAX | EDX, "drive reset"},
    {0x10, 0x02, EAX | EBX | EDX, "set cursor"},
    {0x10, 0x03, EAX | EBX, "read cursor"},
    {0x10, 0x08, EAX | EBX, "read character"},
    {0x10, 0x09, EAX | EBX | ECX, "write character"},
    {0x10, 0x0E, EAX | EBX, "teletype"},
    {0x16, 0x01, EAX, "key status"},
    {0x1A, 0x00, EAX, "read timer ticks"},
    {0x1A, 0x02, EAX, "read clock"},
    {0x15, 0x86, EAX | ECX | EDX, "wait"},
};

const service *service_of(const bios_call_regs &r) {
    for (const service &s : SERVICES)
        if (r.target == s.interrupt && (r.eax >> 8 & 0xFF) == s.function)
            return &s;
    return nullptr;
}

// A blank image of `bytes`, a path of this test process's own.
std::string image(const char *name, std::uintmax_t bytes) {
    std::string path = testing::TempDir() + std::to_string(::getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, bytes);
    return path;
}

// Opens the whole disk `unit` and reads its sector 3.
void read_sector(int unit) {
    std::int32_t slice = -1;
    std::int32_t partition = -1;
    ldr::disk_state *st = nullptr;
    ASSERT_EQ(ldr::bd_open_region(unit, slice, partition, &st), 0);
    std::uint8_t buffer[ldr::SECTOR_SIZE];
    EXPECT_EQ(ldr::bd_sector_read(st, 3, 1, buffer), 0);
    ldr::bd_close_region(st);
}

TEST(FirmwareCall, EachServiceSeesOnlyTheRegistersItsCallerFilled) {
    std::string edd = image("edd.img", 8 << 20);
    std::string chs = image("chs.img", 8 << 20);
    std::string floppy = image("floppy.img", 1474560);
    ASSERT_EQ(sim::start({"--floppy", floppy.c_str(), "--disk", (edd + ",badsector=3:1").c_str(),
                          "--disk", (chs + ",noedd").c_str()}),
              0);
    ldr::set_heap(ldr::ptr_of_phys(HIGH_HEAP), ldr::ptr_of_phys(HIGH_HEAP + HEAP_SIZE));
    sim::firmware_calls().keep = true;

    // Each call below follows one that left registers behind: the memory map its continuation
    // and buffer, drive parameters the geometry, a transfer its buffer, the cursor its place.
    ldr::probe_memory_size();
    ldr::collect_memory_map();
    ASSERT_EQ(ldr::bd_probe(), 0);
    ASSERT_EQ(ldr::bd_drive_count, 3);
    read_sector(1);
    read_sector(2);
    (void)ldr::bd_drive_geometry(0);
    ldr::vidconsole.init(1);
    ldr::vidconsole.out('A');
    ldr::vidconsole.out('\a');
    ldr::spinconsole.out('x');
    ldr::delay(1000);

    const auto &received = sim::firmware_calls().received;
    bool seen[std::size(SERVICES)] = {};
    for (std::size_t i = 0; i < received.size(); i++) {
        const bios_call_regs &r = received[i];
        const service *s = service_of(r);
        ASSERT_NE(s, nullptr) << "call " << i << ": int 0x" << std::hex << r.target << " eax 0x"
                              << r.eax;
        seen[s - SERVICES] = true;
        EXPECT_EQ(r.eflags, ldr::BIOS_CALL_EFLAGS) << "call " << i << ", " << s->name;
        for (const auto &reg : REGISTERS) {
            if ((s->takes & reg.bit) == 0) {
                EXPECT_EQ(r.*reg.field, 0u) << "call " << i << ", " << s->name << ": " << reg.name;
            }
        }
    }
    for (std::size_t i = 0; i < std::size(SERVICES); i++)
        EXPECT_TRUE(seen[i]) << SERVICES[i].name << " was not called";
}

} // namespace
