// The PC's platform operations: kernel memory below the ceilings the memory probe found.
#include "sys/boot/i386/libi386/platform_ops.h"

#include "lib/libstand/file.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

constexpr std::size_t ZERO_CHUNK = 256;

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

ssize_t pc_copyin(const void *source, std::uint32_t destination, std::size_t length) {
    void *p = kernel_range(destination, length, bios_memory.ceiling);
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

std::size_t phys_strlen(std::uint32_t source) {
    std::size_t length = 0;
    char c;
    while (platform_ops.copyout(source + static_cast<std::uint32_t>(length), &c, 1) == 1 &&
           c != '\0')
        length++;
    return length;
}

char *phys_strdup(std::uint32_t source) {
    std::size_t length = phys_strlen(source);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length > 0 && platform_ops.copyout(source, copy, length) < 0) {
        free(copy);
        return nullptr;
    }
    copy[length] = '\0';
    return copy;
}

int phys_zero(std::uint32_t destination, std::size_t length) {
    static constexpr std::uint8_t zeroes[ZERO_CHUNK] = {};
    while (length > 0) {
        std::size_t piece = length < ZERO_CHUNK ? length : ZERO_CHUNK;
        if (platform_ops.copyin(zeroes, destination, piece) < 0)
            return ERR_FBIG;
        destination += static_cast<std::uint32_t>(piece);
        length -= piece;
    }
    return 0;
}

} // namespace ldr
