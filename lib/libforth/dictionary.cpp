// The dictionary: its memory areas and their growth, word headers, and the hashed word lists
// that find a name without walking every word.
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Folds ASCII letters only. name_hash and same_name both use it, so names that compare equal also
// hash alike.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool in_area(const dict_area *a, const void *p) {
    auto c = static_cast<const char *>(p);
    return c >= a->start && c < a->limit;
}

// Position of the area holding p in the chain, counted from the first: older areas are lower.
int area_index(const system &sys, const void *p) {
    // The first pass counts the areas and the second counts down from there: with three areas the
    // current one gets 2 and the oldest 0.
    int count = 0;
    for (const dict_area *a = sys.area; a != nullptr; a = a->prev)
        count++;
    for (const dict_area *a = sys.area; a != nullptr; a = a->prev) {
        count--;
        if (in_area(a, p))
            return count;
    }
    return -1; // not in the dictionary: static or of the kit
}

// Whether p was placed at or after the dictionary point (area, here).
bool newer_than(const system &sys, const void *p, int mark_area, const char *here) {
    // Something outside the dictionary has index -1, below any mark, and so is never newer.
    // Addresses are compared only within one area, since areas lie in memory in no particular
    // order.
    int index = area_index(sys, p);
    if (index != mark_area)
        return index > mark_area;
    return static_cast<const char *>(p) >= here;
}

// Continues the dictionary in a fresh area when the current one runs low.
void maybe_grow(system &sys) {
    // An increase of 0 turns growth off. Growth happens only when a header is made, so a word's
    // header and the data added behind it stay together in one area.
    if (sys.increase == 0 || free_cells(sys) >= sys.threshold)
        return;
    // The spare cell makes up for the bytes that align_here may skip at the start.
    std::size_t bytes = sys.increase * sizeof(cell) + sizeof(dict_area) + sizeof(cell);
    auto *a = static_cast<dict_area *>(ldr::malloc(bytes));
    if (a == nullptr)
        return; // the old area serves until it is full
    a->prev = sys.area;
    a->start = reinterpret_cast<char *>(a + 1);
    a->limit = reinterpret_cast<char *>(a) + bytes;
    a->floor = a->start;
    a->owned = true;
    sys.area = a;
    // The bounds only widen here, and may span memory between areas that is not part of the
    // dictionary.
    if (a->start < sys.lowest)
        sys.lowest = a->start;
    if (a->limit > sys.highest)
        sys.highest = a->limit;
    sys.here = a->start;
    align_here(sys);
}

void *take_bytes(system &sys, std::size_t bytes) {
    // Relies on here never passing limit; otherwise the difference would turn into a huge unsigned
    // number and any size would seem to fit.
    if (static_cast<std::size_t>(sys.area->limit - sys.here) < bytes)
        return nullptr;
    void *p = sys.here;
    sys.here += bytes;
    return p;
}

// Lays down the name, then padding, then the header, with the body to follow. The word starts
// hidden and in no list; the caller reveals it when it is ready to be found.
word *new_header(system &sys, const char *name, std::size_t length, std::uint16_t code) {
    maybe_grow(sys);
    if (length > 255 ||
        static_cast<std::size_t>(sys.area->limit - sys.here) < aligned_size(length) + sizeof(word))
        return nullptr;
    char *copy = sys.here;
    ldr::memcpy(copy, name, length);
    sys.here += length;
    align_here(sys);
    auto *w = reinterpret_cast<word *>(sys.here);
    sys.here += sizeof(word);
    w->bucket_link = nullptr;
    w->list_link = nullptr;
    w->name = copy;
    w->length = static_cast<std::uint8_t>(length);
    w->flags = WORD_HIDDEN;
    w->code = code;
    w->param = 0;
    sys.latest = w;
    return w;
}

} // namespace

ucell free_cells(const system &sys) {
    return static_cast<ucell>(sys.area->limit - sys.here) / sizeof(cell);
}

ucell *dict_threshold(system &sys) {
    return &sys.threshold;
}
ucell *dict_increase(system &sys) {
    return &sys.increase;
}

void align_here(system &sys) {
    auto p = reinterpret_cast<ucell>(sys.here);
    sys.here = reinterpret_cast<char *>(aligned_size(p));
    // Rounding up may step past the end of the area, and the subtractions of here from limit
    // depend on it not doing so.
    if (sys.here > sys.area->limit)
        sys.here = sys.area->limit;
}

void *allot_bytes(vm &v, std::size_t bytes) {
    void *p = take_bytes(*v.sys, bytes);
    if (p == nullptr)
        raise(v, THROW_DICTIONARY_OVERFLOW);
    return p;
}

bool allot_signed(vm &v, cell n) {
    if (n >= 0)
        return allot_bytes(v, static_cast<std::size_t>(n)) != nullptr;
    system &sys = *v.sys;
    // Negating as unsigned gives the right size even for the most negative cell: -16 becomes 16.
    // The floor keeps allot from going back past the lowest point allowed in this area.
    if (static_cast<ucell>(sys.here - sys.area->floor) < ucell(0) - static_cast<ucell>(n)) {
        raise_named(v, THROW_DICTIONARY_OVERFLOW, "dictionary underflow", "", 0);
        return false;
    }
    sys.here += n;
    return true;
}

bool comma(vm &v, cell x) {
    void *p = allot_bytes(v, sizeof(cell));
    if (p == nullptr)
        return false;
    // Copied bytewise because here may be unaligned, for instance after c,.
    ldr::memcpy(p, &x, sizeof x);
    return true;
}

bool same_name(const char *a, const char *b, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        if (a[i] != b[i] && fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

std::uint32_t name_hash(const char *name, std::size_t length) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < length; i++)
        h = (h ^ static_cast<unsigned char>(fold(name[i]))) * 16777619u;
    // The bucket is picked by the low bits alone, so the high bits are mixed into them.
    return h ^ (h >> 15);
}

word *search_wordlist(const wordlist *wl, const char *name, std::size_t length,
                      std::uint32_t hash) {
    // Reveal puts new words at the head of the bucket, so the newest of several words with the
    // same name is found first.
    for (word *w = wl->buckets[hash & wl->mask]; w != nullptr; w = w->bucket_link) {
        if (w->length == length && same_name(w->name, name, length))
            return w;
    }
    return nullptr;
}

word *find_word(const system &sys, const char *name, std::size_t length) {
    std::uint32_t hash = name_hash(name, length);
    // The last entry of the order is searched first. The hash does not depend on the list, so it
    // is computed once for all of them.
    for (int i = sys.order_count - 1; i >= 0; i--) {
        word *w = search_wordlist(sys.order[i], name, length, hash);
        if (w != nullptr)
            return w;
    }
    return nullptr;
}

word *make_header(vm &v, const char *name, std::size_t length, std::uint16_t code) {
    word *w = new_header(*v.sys, name, length, code);
    // A null header has one of two causes, told apart by the length.
    if (w == nullptr)
        raise(v, length > 255 ? THROW_NAME_TOO_LONG : THROW_DICTIONARY_OVERFLOW);
    return w;
}

void reveal(system &sys, word *w) {
    // A word already revealed must not be linked twice, which would make its bucket a ring.
    if (!(w->flags & WORD_HIDDEN))
        return;
    w->flags &= ~WORD_HIDDEN;
    if (w->length == 0)
        return; // :noname
    wordlist *wl = sys.current;
    word **bucket = &wl->buckets[name_hash(w->name, w->length) & wl->mask];
    w->bucket_link = *bucket;
    *bucket = w;
    // Besides its bucket, the word joins a chain through the whole list, newest first, which
    // forget_from walks to undo the links in reverse.
    w->list_link = wl->last;
    wl->last = w;
}

word *create_named(vm &v, std::uint16_t code) {
    std::size_t length;
    const char *name = parse_name(v, &length);
    if (length == 0) {
        raise(v, THROW_ZERO_LENGTH_NAME);
        return nullptr;
    }
    word *w = make_header(v, name, length, code);
    // Revealed before it has a body, so a caller that then runs out of space leaves the name in
    // place.
    if (w != nullptr)
        reveal(*v.sys, w);
    return w;
}

// The number of buckets must be a power of two, because the mask is one less: 16 buckets give mask
// 15, which keeps the low four bits of the hash. The table of heads lies directly behind the list
// itself.
wordlist *new_wordlist(system &sys, ucell buckets) {
    align_here(sys);
    auto *wl =
        static_cast<wordlist *>(take_bytes(sys, sizeof(wordlist) + buckets * sizeof(word *)));
    if (wl == nullptr)
        return nullptr;
    auto *heads = reinterpret_cast<word **>(wl + 1);
    ldr::memset(heads, 0, buckets * sizeof(word *));
    wl->all_link = sys.wordlists;
    wl->last = nullptr;
    wl->named_by = nullptr;
    wl->mask = buckets - 1;
    wl->buckets = heads;
    sys.wordlists = wl;
    return wl;
}

// Takes the dictionary back to (area, here). Lists and words are unlinked first, while the memory
// they lie in still exists, and only then are the later areas freed. The given area must be in the
// chain.
void forget_from(system &sys, dict_area *area, char *here) {
    int mark_area = 0;
    for (const dict_area *a = area->prev; a != nullptr; a = a->prev)
        mark_area++;
    // The lists are chained newest first, so the walk can stop at the first one older than the
    // mark.
    while (sys.wordlists != nullptr && newer_than(sys, sys.wordlists, mark_area, here))
        sys.wordlists = sys.wordlists->all_link;
    for (wordlist *wl = sys.wordlists; wl != nullptr; wl = wl->all_link) {
        // Newer words sit at the heads of their buckets, so they come off newest first.
        while (wl->last != nullptr && newer_than(sys, wl->last, mark_area, here)) {
            word *w = wl->last;
            wl->buckets[name_hash(w->name, w->length) & wl->mask] = w->bucket_link;
            wl->last = w->list_link;
        }
    }
    while (sys.area != area) {
        dict_area *gone = sys.area;
        sys.area = gone->prev;
        if (gone->owned)
            ldr::free(gone);
    }
    sys.here = here;
    if (sys.latest != nullptr && newer_than(sys, sys.latest, mark_area, here))
        sys.latest = nullptr;
}

wordlist *make_wordlist(vm &v, ucell buckets) {
    wordlist *wl = new_wordlist(*v.sys, buckets);
    if (wl == nullptr)
        raise(v, THROW_DICTIONARY_OVERFLOW);
    return wl;
}

word *add_word(system &sys, wordlist *wl, const char *name, std::uint16_t code, unsigned flags,
               cell body_cells) {
    word *w = new_header(sys, name, ldr::strlen(name), code);
    // With no body cells take_bytes still returns here, which is not null, so null means only a
    // lack of space.
    if (w == nullptr || take_bytes(sys, body_cells * sizeof(cell)) == nullptr)
        return nullptr;
    // The hidden flag has to stay set, or reveal would return without linking the word.
    w->flags = static_cast<std::uint8_t>(flags | WORD_HIDDEN);
    // Reveal links into the current word list, so the wanted one takes its place for the call.
    wordlist *saved = sys.current;
    sys.current = wl;
    reveal(sys, w);
    sys.current = saved;
    return w;
}

word *add_primitive(system &sys, const char *name, primitive code, unsigned flags) {
    word *w = add_word(sys, sys.current, name, OP_NATIVE, flags, 0);
    if (w != nullptr)
        w->param = reinterpret_cast<cell>(code);
    return w;
}

bool set_env_constant(system &sys, const char *name, cell value) {
    word *w = add_word(sys, sys.env_wordlist, name, OP_DOCONST, 0, 1);
    // add_word reserves the body without clearing it, so the value must be set here.
    if (w != nullptr)
        w->body()[0] = value;
    return w != nullptr;
}

} // namespace ldr::forth
