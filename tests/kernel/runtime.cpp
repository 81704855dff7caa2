// The memory functions the compiler may call: there is no C library under a kernel. String
// instructions, so that the compiler cannot turn the loops back into calls of themselves.
#include <cstddef>

extern "C" void *memcpy(void *to, const void *from, std::size_t length) {
    void *d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(length) : : "memory");
    return to;
}

extern "C" void *memset(void *to, int value, std::size_t length) {
    void *d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(length) : "a"(value) : "memory");
    return to;
}
