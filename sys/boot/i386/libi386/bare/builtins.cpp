// The memory functions a compiler may call on its own in freestanding code.
#include "lib/libstand/stand.h"

extern "C" {
void *memcpy(void *dst, const void *src, std::size_t len) {
    return ldr::memcpy(dst, src, len);
}
void *memmove(void *dst, const void *src, std::size_t len) {
    return ldr::memmove(dst, src, len);
}
void *memset(void *dst, int byte, std::size_t len) {
    return ldr::memset(dst, byte, len);
}
int memcmp(const void *a, const void *b, std::size_t len) {
    return ldr::memcmp(a, b, len);
}
}
