// The PC's platform operations: kernel memory below the ceilings the memory probe found.
#include "sys/boot/common/platform_ops.h"

#include "lib/libstand/file.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

int pc_autoload() {
    return 0;
}

// The loader address of a physical range below `ceiling`, or null (errnum set).
void *kernel_range(std::uint32_t address, std::size_t length, std::uint32_t ceiling) {
    if (std::uint64_t{address} + length >= ceiling) {
        errnum = ERR_FBIG;
        return nullptr;
    }
    void *p = ptr_of_phys(address);
    if (p == nullptr)
        errnum = ERR_FBIG;
    return p;
}

// Writes below the copy-in ceiling, as reads from files do: above it lies the heap, which a
// kernel's zero fill or a stray size must not overwrite.
ssize_t pc_copyin(const void *source, std::uint32_t destination, std::size_t length) {
    void *p = kernel_range(destination, length, bios_memory.copyin_ceiling);
    if (p == nullptr)
        return -1;
    memcpy(p, source, length);
    return static_cast<ssize_t>(length);
}

// Reads from an open file straight into kernel memory below the copy-in ceiling.
ssize_t pc_readin(int fd, std::uint32_t destination, std::size_t length) {
    void *p = kernel_range(destination, length, bios_memory.copyin_ceiling);
    if (p == nullptr)
        return -1;
    return read(fd, p, length);
}

ssize_t pc_copyout(std::uint32_t source, void *destination, std::size_t length) {
    void *p = kernel_range(source, length, bios_memory.ceiling);
    if (p == nullptr)
        return -1;
    memcpy(destination, p, length);
    return static_cast<ssize_t>(length);
}

} // namespace

constinit const platform_operations platform_ops = {
    .autoload = pc_autoload,
    .getdev = getdev,
    .copyin = pc_copyin,
    .copyout = pc_copyout,
    .readin = pc_readin,
    .port_read_byte = port_read_byte,
    .port_write_byte = port_write_byte,
    .adjust_load_address = nullptr,
};

} // namespace ldr
