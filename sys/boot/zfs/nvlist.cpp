// Lookups in XDR name/value lists. Every length and count on the medium is checked against the
// bytes of the list before it moves the walk.
#include "sys/boot/zfs/nvlist.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

constexpr std::uint32_t DATA_TYPE_UINT64 = 8;
constexpr std::uint32_t DATA_TYPE_STRING = 9;
constexpr std::uint32_t DATA_TYPE_NVLIST = 19;
constexpr std::uint32_t DATA_TYPE_NVLIST_ARRAY = 20;

constexpr std::size_t LIST_HEADER_SIZE = 8; // version, flags
constexpr std::size_t PAIR_SIZES_SIZE = 8;  // encoded size, decoded size

// Gives 0 once the position is at or past the end, where a plain subtraction would turn negative
// and become a huge unsigned size.
std::size_t room(const std::uint8_t *at, const std::uint8_t *end) {
    return at < end ? static_cast<std::size_t>(end - at) : 0;
}

// XDR pads strings to a multiple of four bytes: a length of 5 takes 8 bytes, a length of 8 stays
// 8.
std::size_t padded(std::uint32_t length) {
    return (static_cast<std::size_t>(length) + 3) & ~static_cast<std::size_t>(3);
}

// The value of the pair named `name` of type `type`: its element count and bytes (up to the
// pair's end).
int find_pair(const nvlist &list, const char *name, std::uint32_t type, std::uint32_t *count,
              nvlist *value) {
    std::size_t name_length = strlen(name);
    if (room(list.start, list.end) < LIST_HEADER_SIZE)
        return ERR_IO;
    const std::uint8_t *pair = list.start + LIST_HEADER_SIZE;
    for (;;) {
        std::size_t left = room(pair, list.end);
        // Both size words must be inside the list before they are read.
        if (left < PAIR_SIZES_SIZE)
            return ERR_IO;
        std::uint32_t encoded = be32dec(pair);
        std::uint32_t decoded = be32dec(pair + 4);
        // A zero size marks the end of the list, so the name was not found. Callers get the same
        // error as for a damaged list.
        if (encoded == 0 || decoded == 0)
            return ERR_IO;
        // The minimum of 12 covers the two sizes and the name length read just below. It also
        // guarantees that the walk moves forward with every pair.
        if (encoded > left || encoded < PAIR_SIZES_SIZE + 4)
            return ERR_IO;
        const std::uint8_t *pair_end = pair + encoded;
        const std::uint8_t *at = pair + PAIR_SIZES_SIZE;
        std::uint32_t length = be32dec(at);
        at += 4;
        // The 8 extra bytes are the type and element count after the name. For a 32-byte pair
        // named "txg", 20 bytes remain here and 4 + 8 are needed, which leaves 8 for a 64-bit
        // value.
        if (padded(length) + 8 > room(at, pair_end))
            return ERR_IO;
        const std::uint8_t *pair_name = at;
        at += padded(length);
        std::uint32_t pair_type = be32dec(at);
        std::uint32_t elements = be32dec(at + 4);
        at += 8;
        // A pair with the right name but another type is passed over and the search goes on.
        // Comparing lengths first keeps memcmp within both names.
        if (pair_type == type && length == name_length && memcmp(pair_name, name, length) == 0) {
            *count = elements;
            *value = {at, pair_end};
            return 0;
        }
        pair = pair_end;
    }
}

} // namespace

int nvlist_find_u64(const nvlist &list, const char *name, std::uint64_t *value) {
    std::uint32_t count;
    nvlist bytes;
    int error = find_pair(list, name, DATA_TYPE_UINT64, &count, &bytes);
    if (error != 0)
        return error;
    // find_pair bounds the value by its pair but does not check that it is long enough for its
    // type, so that is done here.
    if (room(bytes.start, bytes.end) < 8)
        return ERR_IO;
    *value = be64dec(bytes.start);
    return 0;
}

int nvlist_find_string(const nvlist &list, const char *name, nv_string *value) {
    std::uint32_t count;
    nvlist bytes;
    int error = find_pair(list, name, DATA_TYPE_STRING, &count, &bytes);
    if (error != 0)
        return error;
    if (room(bytes.start, bytes.end) < 4)
        return ERR_IO;
    std::uint32_t length = be32dec(bytes.start);
    // The string's own length word is checked against the pair, since the text is used in place.
    if (length > room(bytes.start + 4, bytes.end))
        return ERR_IO;
    *value = {bytes.start + 4, length};
    return 0;
}

// The value's bytes are themselves a list with its own header, ending at the latest where the pair
// ends, so the result can go straight into another lookup.
int nvlist_find_list(const nvlist &list, const char *name, nvlist *value) {
    std::uint32_t count;
    return find_pair(list, name, DATA_TYPE_NVLIST, &count, value);
}

int nvlist_find_array(const nvlist &list, const char *name, std::uint32_t *count, nvlist *first) {
    return find_pair(list, name, DATA_TYPE_NVLIST_ARRAY, count, first);
}

// Elements carry no total size, so the next one is found by walking this one's pairs to the end
// marker. Nested lists are stepped over whole, because a pair's encoded size includes them. The
// caller must stop by the element count.
int nvlist_next(const nvlist &element, nvlist *next) {
    if (room(element.start, element.end) < LIST_HEADER_SIZE)
        return ERR_IO;
    const std::uint8_t *pair = element.start + LIST_HEADER_SIZE;
    for (;;) {
        std::size_t left = room(pair, element.end);
        if (left < PAIR_SIZES_SIZE)
            return ERR_IO;
        std::uint32_t encoded = be32dec(pair);
        if (encoded == 0 || be32dec(pair + 4) == 0) {
            *next = {pair + PAIR_SIZES_SIZE, element.end};
            return 0;
        }
        // Only the two size words are read here, so 8 bytes is the smallest step accepted, against
        // 12 in find_pair.
        if (encoded > left || encoded < PAIR_SIZES_SIZE)
            return ERR_IO;
        pair += encoded;
    }
}

bool nv_string_is(const nv_string &value, const char *text) {
    return value.length == strlen(text) && memcmp(value.text, text, value.length) == 0;
}

} // namespace ldr
