// The temporary area's stack of short-lived buffers.
#include "sys/boot/zfs/zfs_alloc.h"

#include "lib/libstand/stand.h"

namespace ldr {

namespace {

std::uint8_t *area;
std::size_t position;

// The machine stops for good, showing why; keys are taken and ignored.
[[noreturn]] void halt(const char *message) {
    printf("%s\n", message);
    for (;;)
        (void)getchar();
}

} // namespace

bool zfs_alloc_init() {
    position = 0;
    if (area == nullptr)
        area = static_cast<std::uint8_t *>(malloc(ZFS_TEMPORARY_AREA_SIZE));
    return area != nullptr;
}

void *zfs_alloc(std::size_t size) {
    if (area == nullptr || size > ZFS_TEMPORARY_AREA_SIZE - position)
        halt("ZFS: out of temporary buffer space");
    void *buffer = area + position;
    position += size;
    return buffer;
}

void zfs_free(void *address, std::size_t size) {
    if (size > position || area + position - size != address)
        halt("ZFS: zfs_alloc()/zfs_free() mismatch");
    position -= size;
}

} // namespace ldr
