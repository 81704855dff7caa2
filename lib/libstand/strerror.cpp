// The loader's error numbers and their texts, and the global error number.
#include "lib/libstand/stand.h"

namespace ldr {

// Static storage starts this at 0. In fstat only the failing paths store here, so a success leaves
// the previous number in place; read it only after a call has returned -1.
int errnum;

namespace {

struct error_text {
    int error;
    const char *text;
};

// Entries may stand in any order, since the lookup compares each in turn and the first match wins.
// A code left out, such as ERR_LOOP, still gets a numeric text.
constexpr error_text ERROR_TEXTS[] = {
    {0, "no error"},
    {ERR_PERM, "operation not permitted"},
    {ERR_NOENT, "no such file or directory"},
    {ERR_IO, "input/output error"},
    {ERR_NXIO, "device not configured"},
    {ERR_NOEXEC, "exec format error"},
    {ERR_BADF, "bad file descriptor"},
    {ERR_NOMEM, "cannot allocate memory"},
    {ERR_NODEV, "operation not supported by device"},
    {ERR_NOTDIR, "not a directory"},
    {ERR_ISDIR, "is a directory"},
    {ERR_INVAL, "invalid argument"},
    {ERR_MFILE, "too many open files"},
    {ERR_FBIG, "file too large"},
    {ERR_ROFS, "read-only filesystem"},
    {ERR_OPNOTSUPP, "operation not supported"},
    {ERR_TIMEDOUT, "operation timed out"},
    {ERR_STALE, "stale NFS file handle"},
    {ERR_BADRPC, "RPC struct is bad"},
    {ERR_FTYPE, "inappropriate file type or format"},
    {ERR_ADAPT, "bad adaptor number"},
    {ERR_CTLR, "bad controller number"},
    {ERR_UNIT, "bad unit number"},
    {ERR_SLICE, "bad slice number"},
    {ERR_PART, "bad partition"},
    {ERR_RDLAB, "can't read disk label"},
    {ERR_UNLAB, "disk unlabelled"},
    {ERR_OFFSET, "illegal seek"},
};

// Big enough for "unknown error (" and the most negative int.
char unknown_text[40];

} // namespace

// A known number yields a string literal, which stays valid; an unknown one yields unknown_text,
// which the next unknown number overwrites. Callers must not free either.
const char *strerror(int error) {
    for (const error_text &e : ERROR_TEXTS) {
        if (e.error == error) {
            return e.text;
        }
    }
    // For ERR_EXIST this writes "unknown error (17)".
    snprintf(unknown_text, sizeof unknown_text, "unknown error (%d)", error);
    return unknown_text;
}

} // namespace ldr
