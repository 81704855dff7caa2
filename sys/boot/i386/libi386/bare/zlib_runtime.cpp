// What the system's 32-bit zlib archive asks of a C library that the bare PC does not have:
// its default allocators (the gzip layer gives each stream the loader's heap, so these only
// stand behind it) and the stack protector's failure call its objects were compiled with.
#include "lib/libstand/stand.h"

extern "C" {
void *zcalloc(void *, unsigned items, unsigned size) {
    return ldr::calloc(items, size);
}
void zcfree(void *, void *address) {
    ldr::free(address);
}
[[noreturn]] void __stack_chk_fail_local() {
    ldr::panic("zlib: stack smashing detected");
}
}
