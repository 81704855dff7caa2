// The standalone runtime: what a C library would give the loader, built for a machine with no
// operating system beneath it. Everything the loader's own code may call lives here or in the
// headers next to it; no host header is ever included by loader code.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace ldr {

using ssize_t = std::ptrdiff_t;
using off_t = std::int64_t;
using time_t = std::int32_t;

// Error numbers. The names carry an ERR_ prefix because the host's <cerrno> defines the classic
// ones as macros, and the hosted tests see both.
inline constexpr int ERR_PERM = 1;
inline constexpr int ERR_NOENT = 2;
inline constexpr int ERR_SRCH = 3; // no text of its own
inline constexpr int ERR_IO = 5;
inline constexpr int ERR_NXIO = 6;
inline constexpr int ERR_NOEXEC = 8;
inline constexpr int ERR_BADF = 9;
inline constexpr int ERR_NOMEM = 12;
inline constexpr int ERR_EXIST = 17; // no text of its own
inline constexpr int ERR_NODEV = 19;
inline constexpr int ERR_NOTDIR = 20;
inline constexpr int ERR_ISDIR = 21;
inline constexpr int ERR_INVAL = 22;
inline constexpr int ERR_MFILE = 24;
inline constexpr int ERR_FBIG = 27;
inline constexpr int ERR_ROFS = 30;
inline constexpr int ERR_LOOP = 31; // no text of its own
inline constexpr int ERR_OPNOTSUPP = 45;
inline constexpr int ERR_TIMEDOUT = 60;
inline constexpr int ERR_NAMETOOLONG = 63; // no text of its own: "unknown error (63)"
inline constexpr int ERR_STALE = 70;
inline constexpr int ERR_BADRPC = 72;
inline constexpr int ERR_NOSYS = 78; // no text of its own
inline constexpr int ERR_FTYPE = 79;
inline constexpr int ERR_ADAPT = 95;
inline constexpr int ERR_CTLR = 96;
inline constexpr int ERR_UNIT = 97;
inline constexpr int ERR_SLICE = 98;
inline constexpr int ERR_PART = 99;
inline constexpr int ERR_RDLAB = 100;
inline constexpr int ERR_UNLAB = 101;
inline constexpr int ERR_OFFSET = 102;

// The global error number of calls that return a count or a descriptor.
extern int errnum;

// The text of an error number; unknown numbers share one static buffer.
const char *strerror(int error);

// Memory and strings.
void *memcpy(void *dst, const void *src, std::size_t len);
void *memmove(void *dst, const void *src, std::size_t len);
void *memset(void *dst, int byte, std::size_t len);
int memcmp(const void *a, const void *b, std::size_t len);
std::size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, std::size_t len);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, std::size_t len);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, std::size_t len);
char *strcat(char *dst, const char *src);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
std::size_t strlcpy(char *dst, const char *src, std::size_t size);

int isdigit(int c);
int isxdigit(int c);
int isalpha(int c);
int isalnum(int c);
int isspace(int c);
int isupper(int c);
int islower(int c);
int isprint(int c);
int toupper(int c);
int tolower(int c);

// Standard conversions: base 0 accepts 0x (hex) and 0 (octal) prefixes. *end points past the
// last digit used (at the start when there was none).
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
long long strtoll(const char *s, char **end, int base);
unsigned long long strtoull(const char *s, char **end, int base);

// Formatted output (the loader's own engine, with its extra conversions %b, %D, %r, %y). The
// compiler checks the standard conversions; a caller of an extra one formats through the
// argument-list forms.
[[gnu::format(printf, 1, 2)]] int printf(const char *fmt, ...);
[[gnu::format(printf, 1, 0)]] int vprintf(const char *fmt, std::va_list ap);
[[gnu::format(printf, 2, 3)]] int sprintf(char *buf, const char *fmt, ...);
[[gnu::format(printf, 2, 0)]] int vsprintf(char *buf, const char *fmt, std::va_list ap);
// Bounded forms: at most size-1 characters and a terminator; result as for snprintf.
[[gnu::format(printf, 3, 4)]] int snprintf(char *buf, std::size_t size, const char *fmt, ...);
[[gnu::format(printf, 3, 0)]] int vsnprintf(char *buf, std::size_t size, const char *fmt,
                                            std::va_list ap);

// The guarded heap. Each call records its caller's source file and line for the guard messages.
void set_heap(void *bottom, void *top);
void *sbrk(std::ptrdiff_t increment);
void *heap_break();
void *malloc(std::size_t size, const char *file = __builtin_FILE(), int line = __builtin_LINE());
void free(void *ptr, const char *file = __builtin_FILE(), int line = __builtin_LINE());
void *calloc(std::size_t count, std::size_t size, const char *file = __builtin_FILE(),
             int line = __builtin_LINE());
void *realloc(void *ptr, std::size_t size, const char *file = __builtin_FILE(),
              int line = __builtin_LINE());
void *reallocf(void *ptr, std::size_t size, const char *file = __builtin_FILE(),
               int line = __builtin_LINE());
char *strdup(const char *s, const char *file = __builtin_FILE(), int line = __builtin_LINE());
void heap_print_stats();

// Provided by the loader proper (console layer and platform), used by the runtime. getchar
// waits for a key: a character, or a code above 255 for a key that is none
// (sys/boot/common/keys.h).
int putchar(int c);
int getchar();
int ischar();
time_t time(time_t *result);
void delay(std::uint32_t microseconds);
[[noreturn, gnu::format(printf, 1, 2)]] void panic(const char *fmt, ...);
[[noreturn]] void exit(int code);
[[noreturn]] void assert_failed(const char *expression, const char *function, const char *file,
                                int line);

} // namespace ldr

#define LDR_ASSERT(e) ((e) ? (void)0 : ::ldr::assert_failed(#e, __func__, __FILE__, __LINE__))
