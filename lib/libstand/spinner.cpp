// The turning bar that long transfers advance once per step.
#include "lib/libstand/file.h"

namespace ldr {

void progress_spinner() {
    static unsigned counter;
    putchar("|/-\\"[counter % 4]);
    putchar('\b');
    counter++;
}

} // namespace ldr
