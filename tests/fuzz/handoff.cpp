// The handoff decoder, as people point it at their own images: a handoff dump (the entry and
// the pieces of memory a kernel would read), damaged anyhow. Both output forms walk it; a
// malformed handoff is reported, never a crash or a read outside the pieces.
#include "sim/handoff_dump.h"

#include "lib/libhandoff/handoff.h"

namespace {

void discard(void *, const char *, std::size_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    sim::handoff_dump dump = sim::decode_handoff_dump({reinterpret_cast<const char *>(data), size});
    handoff::memory_reader reader{&dump, sim::read_handoff_dump};
    handoff::text_writer nowhere{nullptr, discard};
    for (handoff::output_form form : {handoff::output_form::text, handoff::output_form::json})
        (void)handoff::decode_handoff(dump.entry, reader, nowhere, form);
    return 0;
}
