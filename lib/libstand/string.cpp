// Memory, string and character-class functions of the standalone runtime. The freestanding image
// also routes the compiler's own memcpy/memset/memmove/memcmp calls here.
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

constexpr std::size_t WORD = sizeof(std::uintptr_t);

bool word_aligned(const void *a, const void *b) {
    return ((reinterpret_cast<std::uintptr_t>(a) | reinterpret_cast<std::uintptr_t>(b)) &
            (WORD - 1)) == 0;
}

int to_lower_ascii(int c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

} // namespace

// The copy loops must stay loops: the freestanding build routes the compiler's memcpy here, so
// the compiler may not turn them back into memcpy calls (bare.cmake disables that).
void *memcpy(void *dst, const void *src, std::size_t len) {
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    if (word_aligned(d, s)) {
        for (; len >= WORD; len -= WORD, d += WORD, s += WORD) {
            std::uintptr_t w;
            __builtin_memcpy(&w, s, WORD);
            __builtin_memcpy(d, &w, WORD);
        }
    }
    while (len-- > 0) {
        *d++ = *s++;
    }
    return dst;
}

void *memmove(void *dst, const void *src, std::size_t len) {
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    if (d == s || len == 0) {
        return dst;
    }
    if (reinterpret_cast<std::uintptr_t>(d) - reinterpret_cast<std::uintptr_t>(s) >= len) {
        return memcpy(dst, src, len); // no overlap that a forward copy would clobber
    }
    while (len-- > 0) {
        d[len] = s[len];
    }
    return dst;
}

void *memset(void *dst, int byte, std::size_t len) {
    auto *d = static_cast<unsigned char *>(dst);
    auto b = static_cast<unsigned char>(byte);
    if (word_aligned(d, d)) {
        const std::uintptr_t w = ~std::uintptr_t{0} / 0xFF * b; // b in every byte
        for (; len >= WORD; len -= WORD, d += WORD) {
            __builtin_memcpy(d, &w, WORD);
        }
    }
    while (len-- > 0) {
        *d++ = b;
    }
    return dst;
}

int memcmp(const void *a, const void *b, std::size_t len) {
    auto *p = static_cast<const unsigned char *>(a);
    auto *q = static_cast<const unsigned char *>(b);
    for (; len > 0; --len, ++p, ++q) {
        if (*p != *q) {
            return *p - *q;
        }
    }
    return 0;
}

std::size_t strlen(const char *s) {
    const char *e = s;
    while (*e != '\0') {
        ++e;
    }
    return static_cast<std::size_t>(e - s);
}

int strcmp(const char *a, const char *b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0') {
            return 0;
        }
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char *a, const char *b, std::size_t len) {
    for (; len > 0; --len, ++a, ++b) {
        if (*a != *b) {
            return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
        }
        if (*a == '\0') {
            break;
        }
    }
    return 0;
}

int strcasecmp(const char *a, const char *b) {
    return strncasecmp(a, b, ~std::size_t{0});
}

int strncasecmp(const char *a, const char *b, std::size_t len) {
    for (; len > 0; --len, ++a, ++b) {
        int ca = to_lower_ascii(static_cast<unsigned char>(*a));
        int cb = to_lower_ascii(static_cast<unsigned char>(*b));
        if (ca != cb) {
            return ca - cb;
        }
        if (ca == '\0') {
            break;
        }
    }
    return 0;
}

char *strcpy(char *dst, const char *src) {
    char *d = dst;
    while ((*d++ = *src++) != '\0') {
    }
    return dst;
}

// Copies at most len characters and pads the rest of dst with zeros (no terminator when src is
// len characters or longer).
char *strncpy(char *dst, const char *src, std::size_t len) {
    std::size_t i = 0;
    for (; i < len && src[i] != '\0'; ++i) {
        dst[i] = src[i];
    }
    for (; i < len; ++i) {
        dst[i] = '\0';
    }
    return dst;
}

char *strcat(char *dst, const char *src) {
    strcpy(dst + strlen(dst), src);
    return dst;
}

char *strchr(const char *s, int c) {
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        if (*s == ch) {
            return const_cast<char *>(s);
        }
        if (*s == '\0') {
            return nullptr;
        }
    }
}

char *strrchr(const char *s, int c) {
    const char ch = static_cast<char>(c);
    const char *found = nullptr;
    for (;; ++s) {
        if (*s == ch) {
            found = s;
        }
        if (*s == '\0') {
            return const_cast<char *>(found);
        }
    }
}

char *strstr(const char *haystack, const char *needle) {
    std::size_t n = strlen(needle);
    for (; *haystack != '\0' || n == 0; ++haystack) {
        if (strncmp(haystack, needle, n) == 0) {
            return const_cast<char *>(haystack);
        }
    }
    return nullptr;
}

// Copies as much of src as fits in size-1 characters, always terminated when size > 0; returns
// strlen(src) so that a result >= size shows truncation.
std::size_t strlcpy(char *dst, const char *src, std::size_t size) {
    std::size_t len = strlen(src);
    if (size > 0) {
        std::size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

int isdigit(int c) {
    return c >= '0' && c <= '9';
}
int isxdigit(int c) {
    return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int isupper(int c) {
    return c >= 'A' && c <= 'Z';
}
int islower(int c) {
    return c >= 'a' && c <= 'z';
}
int isalpha(int c) {
    return isupper(c) || islower(c);
}
int isalnum(int c) {
    return isalpha(c) || isdigit(c);
}
int isspace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
int isprint(int c) {
    return c >= ' ' && c <= '~';
}
int toupper(int c) {
    return islower(c) ? c - 'a' + 'A' : c;
}
int tolower(int c) {
    return to_lower_ascii(c);
}

} // namespace ldr
