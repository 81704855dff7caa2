// The walk every file-system target ends in: the loader lists the root of disk0:, opens every
// entry it finds (links followed, directories walked a few levels down) and reads each to the
// end, then again from its middle.
#pragma once

namespace fuzz {

// Lists and reads disk0:/ as above; `context` is unused (the shape run() calls).
void list_and_read(void *context);

} // namespace fuzz
