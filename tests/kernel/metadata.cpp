// The test kernels' module metadata, as a kernel carries it: the loader records the kernel as
// module "kernel", which the demo disk's modules may name as a dependency.
extern "C" {
#include "tests/fixtures/elf/metadata.h"
}

MODULE_VERSION(kernel_version, "kernel", 1);
