// The walk every file-system target ends in: the loader lists the root of disk0: (or of another
// device), opens every entry it finds (links followed, directories walked a few levels down)
// and reads each to the end, then again from its middle.
#pragma once

namespace fuzz {

// Lists and reads the root of the device named by `device` (a C string such as "zfs0:"), or of
// disk0: when it is null, as above (the shape run() calls).
void list_and_read(void *device);

} // namespace fuzz
