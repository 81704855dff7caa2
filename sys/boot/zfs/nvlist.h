// The XDR-encoded name/value lists of ZFS labels, read in place and never past the bytes they
// are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// A list: `start` is its header (version and flags), `end` the first byte past what it may
// occupy (the label area, or the pair that holds it).
struct nvlist {
    const std::uint8_t *start;
    const std::uint8_t *end;
};

// A string value in place: not NUL-terminated.
struct nv_string {
    const std::uint8_t *text;
    std::uint32_t length;
};

// Lookups of the pair named exactly `name` with the type the call reads. 0, or EIO when the
// list ends first or a pair does not fit the list's bytes.
[[nodiscard]] int nvlist_find_u64(const nvlist &list, const char *name, std::uint64_t *value);
[[nodiscard]] int nvlist_find_string(const nvlist &list, const char *name, nv_string *value);
[[nodiscard]] int nvlist_find_list(const nvlist &list, const char *name, nvlist *value);
// An array of lists: its element count and the first element.
[[nodiscard]] int nvlist_find_array(const nvlist &list, const char *name, std::uint32_t *count,
                                    nvlist *first);
// The array element that follows `element` (it begins after the element's end marker).
[[nodiscard]] int nvlist_next(const nvlist &element, nvlist *next);

// True if the value is exactly the text `text`.
bool nv_string_is(const nv_string &value, const char *text);

} // namespace ldr
