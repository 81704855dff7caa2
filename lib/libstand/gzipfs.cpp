// The "zip" reader: a file served from its gzip-compressed twin NAME.gz, decompressed as it is
// read. The twin is opened through the open-file layer again, so it is looked up against
// currdev and may be served by any reader of the table.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/file.h"

// zlib's interface in its form for programs without a C library: it includes no host header.
#define Z_SOLO
#include <zlib.h>

namespace ldr {

namespace {

inline constexpr std::size_t INPUT_SIZE = 2048;
// Forward seeks decompress into this much scratch at a time.
inline constexpr std::size_t DISCARD_PIECE = 16;
// Raw deflate data (the gzip header is ours to read) with the largest window.
inline constexpr int RAW_DEFLATE_WINDOW_BITS = -15;

// The gzip header (RFC 1952): a fixed part, then the optional fields its flags announce.
inline constexpr std::size_t GZ_FIXED_SIZE = 10;
inline constexpr std::size_t GZ_MAGIC = 0; // 0x1F 0x8B
inline constexpr std::size_t GZ_METHOD = 2;
inline constexpr std::size_t GZ_FLAGS = 3;
// Then the time, the extra flags and the operating system, skipped.
inline constexpr std::uint8_t GZ_MAGIC_0 = 0x1F;
inline constexpr std::uint8_t GZ_MAGIC_1 = 0x8B;
inline constexpr std::uint8_t GZ_METHOD_DEFLATE = 8;
inline constexpr std::uint8_t GZ_FLAG_HEADER_CRC = 0x02;
inline constexpr std::uint8_t GZ_FLAG_EXTRA = 0x04;
inline constexpr std::uint8_t GZ_FLAG_NAME = 0x08;
inline constexpr std::uint8_t GZ_FLAG_COMMENT = 0x10;
inline constexpr std::uint8_t GZ_FLAGS_RESERVED = 0xE0;
inline constexpr std::size_t GZ_EXTRA_LENGTH_SIZE = 2;
inline constexpr std::size_t GZ_HEADER_CRC_SIZE = 2;

struct zip_file {
    int fd;            // the twin
    off_t data_start;  // where the deflate data starts in it: the header's length
    off_t position;    // bytes decompressed so far
    z_stream stream;   // its input is the pending part of `input`
    bool stream_ended; // the deflate data's last block has been decompressed
    std::uint8_t input[INPUT_SIZE];
};

zip_file *state_of(file_slot *f) {
    return static_cast<zip_file *>(f->fs_state);
}

// zlib's window and state come from the loader's heap.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    return calloc(items, size);
}

void zlib_free(voidpf, voidpf address) {
    free(address);
}

// Moves the pending input to the buffer's start and reads the twin behind it; the bytes read,
// or -1 with errnum set.
ssize_t fill(zip_file *zf) {
    z_stream &s = zf->stream;
    if (s.avail_in > 0 && s.next_in != zf->input) {
        memmove(zf->input, s.next_in, s.avail_in);
    }
    s.next_in = zf->input;
    ssize_t got = read(zf->fd, zf->input + s.avail_in, INPUT_SIZE - s.avail_in);
    if (got > 0) {
        s.avail_in += static_cast<uInt>(got);
    }
    return got;
}

// Takes `size` bytes of the header (into `out` unless it is null); false at the end of the
// twin or on a read error.
bool take(zip_file *zf, std::uint8_t *out, std::size_t size) {
    z_stream &s = zf->stream;
    for (std::size_t i = 0; i < size; i++) {
        if (s.avail_in == 0 && fill(zf) <= 0) {
            return false;
        }
        if (out != nullptr) {
            out[i] = *s.next_in;
        }
        s.next_in++;
        s.avail_in--;
        zf->data_start++;
    }
    return true;
}

// Takes a NUL-terminated field of the header.
bool take_text(zip_file *zf) {
    std::uint8_t c;
    do {
        if (!take(zf, &c, 1)) {
            return false;
        }
    } while (c != '\0');
    return true;
}

// Reads the gzip header, leaving the input at the deflate data; ERR_FTYPE when the twin is no
// gzip file we can read or ends inside its header.
int read_header(zip_file *zf) {
    std::uint8_t fixed[GZ_FIXED_SIZE];
    if (!take(zf, fixed, sizeof fixed)) {
        return ERR_FTYPE;
    }
    std::uint8_t flags = fixed[GZ_FLAGS];
    if (fixed[GZ_MAGIC] != GZ_MAGIC_0 || fixed[GZ_MAGIC + 1] != GZ_MAGIC_1 ||
        fixed[GZ_METHOD] != GZ_METHOD_DEFLATE || (flags & GZ_FLAGS_RESERVED) != 0) {
        return ERR_FTYPE;
    }
    if ((flags & GZ_FLAG_EXTRA) != 0) {
        std::uint8_t length[GZ_EXTRA_LENGTH_SIZE];
        if (!take(zf, length, sizeof length) || !take(zf, nullptr, le16dec(length))) {
            return ERR_FTYPE;
        }
    }
    if ((flags & GZ_FLAG_NAME) != 0 && !take_text(zf)) {
        return ERR_FTYPE;
    }
    if ((flags & GZ_FLAG_COMMENT) != 0 && !take_text(zf)) {
        return ERR_FTYPE;
    }
    if ((flags & GZ_FLAG_HEADER_CRC) != 0 && !take(zf, nullptr, GZ_HEADER_CRC_SIZE)) {
        return ERR_FTYPE;
    }
    return 0;
}

// The names the reader never serves: its own twins and those of the other wrappers.
bool is_wrapped_name(const char *name) {
    const char *dot = strrchr(name, '.');
    return dot != nullptr &&
           (strcmp(dot, ".gz") == 0 || strcmp(dot, ".bz2") == 0 || strcmp(dot, ".split") == 0);
}

int zip_open(const char *name, file_slot *f) {
    if (f->flags != FILE_READ) {
        return ERR_PERM;
    }
    if (is_wrapped_name(name)) {
        return ERR_NOENT;
    }
    std::size_t length = strlen(name);
    auto *twin = static_cast<char *>(malloc(length + sizeof ".gz"));
    if (twin == nullptr) {
        return ERR_NOMEM;
    }
    memcpy(twin, name, length);
    memcpy(twin + length, ".gz", sizeof ".gz");
    int fd = open(twin, OPEN_READ);
    free(twin);
    if (fd < 0) {
        return ERR_NOENT;
    }
    file_stat st = {};
    if (fstat(fd, &st) < 0) {
        printf("zf_open: stat failed\n");
        close(fd);
        return ERR_NOENT;
    }
    if ((st.mode & MODE_TYPE_MASK) != MODE_REGULAR) {
        printf("zf_open: not a file\n");
        close(fd);
        return ERR_ISDIR;
    }
    auto *zf = static_cast<zip_file *>(calloc(1, sizeof(zip_file)));
    if (zf == nullptr) {
        close(fd);
        return ERR_NOMEM;
    }
    zf->fd = fd;
    int error = read_header(zf);
    if (error != 0) {
        close(fd);
        free(zf);
        return error;
    }
    zf->stream.zalloc = zlib_alloc;
    zf->stream.zfree = zlib_free;
    int result = inflateInit2(&zf->stream, RAW_DEFLATE_WINDOW_BITS);
    if (result != Z_OK) {
        printf("zf_open: inflateInit returned %d : %s\n", result,
               zf->stream.msg != nullptr ? zf->stream.msg : "");
        close(fd);
        free(zf);
        return ERR_IO;
    }
    f->fs_state = zf;
    return 0;
}

int zip_close(file_slot *f) {
    zip_file *zf = state_of(f);
    inflateEnd(&zf->stream);
    close(zf->fd);
    free(zf);
    f->fs_state = nullptr;
    return 0;
}

int zip_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    zip_file *zf = state_of(f);
    z_stream &s = zf->stream;
    s.next_out = static_cast<Bytef *>(buffer);
    // zlib counts in 32 bits; a larger request is served in part.
    s.avail_out = size < UINT32_MAX ? static_cast<uInt>(size) : UINT32_MAX;
    uInt asked = s.avail_out;
    int error = 0;
    while (s.avail_out > 0 && !zf->stream_ended) {
        if (s.avail_in == 0) {
            if (fill(zf) < 0) {
                printf("zf_read: fill error\n");
                error = ERR_IO;
                break;
            }
            if (s.avail_in == 0) {
                if (s.avail_out == asked) {
                    printf("zf_read: unexpected EOF\n");
                    error = ERR_IO;
                }
                break;
            }
        }
        int result = inflate(&s, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            zf->stream_ended = true;
        } else if (result != Z_OK) {
            if (s.msg != nullptr) {
                printf("inflate: %s\n", s.msg);
            } else {
                printf("inflate: error %d\n", result);
            }
            error = ERR_IO;
            break;
        }
    }
    zf->position += asked - s.avail_out;
    if (residual != nullptr) {
        *residual = size - (asked - s.avail_out);
    }
    return error;
}

// Starts decompressing again from the deflate data's first byte.
int rewind(zip_file *zf) {
    if (lseek(zf->fd, zf->data_start, SEEK_FROM_START) < 0) {
        return errnum;
    }
    zf->stream.avail_in = 0;
    zf->stream_ended = false;
    zf->position = 0;
    return inflateReset(&zf->stream) == Z_OK ? 0 : ERR_IO;
}

// Backward targets restart from the beginning; forward ones decompress and discard up to the
// target, or to the end of the data when that comes first.
off_t zip_seek(file_slot *f, off_t offset, int whence) {
    zip_file *zf = state_of(f);
    off_t target;
    switch (whence) {
    case SEEK_FROM_START:
        target = offset;
        break;
    case SEEK_FROM_CURRENT:
        target = zf->position + offset;
        break;
    default:
        errnum = ERR_INVAL;
        return -1;
    }
    if (target < 0) {
        errnum = ERR_INVAL;
        return -1;
    }
    if (target < zf->position) {
        int error = rewind(zf);
        if (error != 0) {
            errnum = error;
            return -1;
        }
    }
    while (zf->position < target && !zf->stream_ended) {
        std::uint8_t scratch[DISCARD_PIECE];
        off_t left = target - zf->position;
        std::size_t piece = left < static_cast<off_t>(sizeof scratch)
                                ? static_cast<std::size_t>(left)
                                : sizeof scratch;
        int error = zip_read(f, scratch, piece, nullptr);
        if (error != 0) {
            errnum = error;
            return -1;
        }
    }
    return zf->position;
}

int zip_stat(file_slot *f, file_stat *st) {
    if (fstat(state_of(f)->fd, st) < 0) {
        return errnum;
    }
    st->size = -1; // not known before the whole file is decompressed
    return 0;
}

} // namespace

constinit const filesystem_ops gzipfs_ops = {
    .name = "zip",
    .open = zip_open,
    .close = zip_close,
    .read = zip_read,
    .write = write_unsupported,
    .seek = zip_seek,
    .stat = zip_stat,
    .readdir = readdir_unsupported,
};

} // namespace ldr
