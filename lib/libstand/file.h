// The open-file layer: a table of open-file slots, the file-system reader record, and the
// descriptor operations that dispatch to a reader or, for a bare device, to its driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/stand.h"

namespace ldr {

struct device_switch;

// Slot flags; 0 is a free slot.
inline constexpr std::uint32_t FILE_READ = 1;
inline constexpr std::uint32_t FILE_WRITE = 2;
inline constexpr std::uint32_t FILE_RAW = 4;   // the path named a device only
inline constexpr std::uint32_t FILE_NODEV = 8; // no device behind the file

// Modes of open.
inline constexpr int OPEN_READ = 0;
inline constexpr int OPEN_WRITE = 1;
inline constexpr int OPEN_READ_WRITE = 2;

// Where an lseek offset counts from.
inline constexpr int SEEK_FROM_START = 0;
inline constexpr int SEEK_FROM_CURRENT = 1;
inline constexpr int SEEK_FROM_END = 2;

inline constexpr int OPEN_FILES_MAX = 64;
inline constexpr std::size_t READAHEAD_SIZE = 512;

// File type bits of file_stat::mode.
inline constexpr std::uint16_t MODE_TYPE_MASK = 0xF000;
inline constexpr std::uint16_t MODE_DIRECTORY = 0x4000;
inline constexpr std::uint16_t MODE_REGULAR = 0x8000;
inline constexpr std::uint16_t MODE_SYMLINK = 0xA000;

// Directory-entry type codes.
inline constexpr std::uint8_t DIRENT_UNKNOWN = 0;
inline constexpr std::uint8_t DIRENT_FIFO = 1;
inline constexpr std::uint8_t DIRENT_CHARACTER = 2;
inline constexpr std::uint8_t DIRENT_DIRECTORY = 4;
inline constexpr std::uint8_t DIRENT_BLOCK = 6;
inline constexpr std::uint8_t DIRENT_REGULAR = 8;
inline constexpr std::uint8_t DIRENT_LINK = 10;
inline constexpr std::uint8_t DIRENT_SOCKET = 12;
inline constexpr std::uint8_t DIRENT_WHITEOUT = 14;

// A file's status. Readers fill mode, nlink, uid, gid and size; the rest keeps what the
// caller's record held.
struct file_stat {
    std::uint16_t mode;
    std::uint16_t nlink;
    std::uint32_t uid;
    std::uint32_t gid;
    std::int64_t size;
    std::uint32_t device;
    std::uint32_t inode;
    time_t access_time;
    time_t modify_time;
    time_t change_time;
    std::int64_t blocks;
    std::uint32_t file_flags;
};

inline constexpr std::size_t DIR_NAME_SIZE = 256;

// One directory entry; readers fill type and name only.
struct dir_entry {
    std::uint32_t fileno;
    std::uint16_t reclen;
    std::uint8_t type;
    std::uint8_t namlen;
    char name[DIR_NAME_SIZE];
};

struct file_slot;

// One file-system reader. open answers ERR_INVAL for "not this file system"; read and write
// report in *residual the bytes NOT transferred; seek returns the new position or -1 with
// errnum set; readdir answers ERR_NOENT at the end of the directory.
struct filesystem_ops {
    const char *name;
    int (*open)(const char *path, file_slot *f);
    int (*close)(file_slot *f);
    int (*read)(file_slot *f, void *buffer, std::size_t size, std::size_t *residual);
    int (*write)(file_slot *f, const void *buffer, std::size_t size, std::size_t *residual);
    off_t (*seek)(file_slot *f, off_t offset, int whence);
    int (*stat)(file_slot *f, file_stat *st);
    int (*readdir)(file_slot *f, dir_entry *entry);
};

// The write of read-only readers (ERR_IO) and the readdir of readers without directories.
int write_unsupported(file_slot *f, const void *buffer, std::size_t size, std::size_t *residual);
int readdir_unsupported(file_slot *f, dir_entry *entry);

// The readers, probed by open in this order; null-terminated. Each program defines its own.
extern const filesystem_ops *const filesystem_table[];

// The readers, each defined in its own file.
extern const filesystem_ops ufs_ops;
extern const filesystem_ops ext2fs_ops;
extern const filesystem_ops dosfs_ops;
extern const filesystem_ops cd9660_ops;
extern const filesystem_ops splitfs_ops;
extern const filesystem_ops gzipfs_ops;

// One open file; a descriptor is its index in open_files.
struct file_slot {
    std::uint32_t flags;
    const device_switch *dev;  // set by devopen on success
    void *device_data;         // the device_desc, or what the driver left there
    const filesystem_ops *ops; // null for raw access
    void *fs_state;
    off_t offset; // raw access only
    std::uint8_t *readahead_buffer;
    std::uint32_t readahead_left;
    std::uint64_t readahead_pos;
};

extern file_slot open_files[OPEN_FILES_MAX];

// The descriptor operations; each returns -1 (no entry for readdir) with errnum set on failure.
[[nodiscard]] int open(const char *path, int mode);
int close(int fd);
[[nodiscard]] ssize_t read(int fd, void *buffer, std::size_t size);
[[nodiscard]] ssize_t write(int fd, const void *buffer, std::size_t size);
[[nodiscard]] off_t lseek(int fd, off_t offset, int whence);
[[nodiscard]] int fstat(int fd, file_stat *st);
[[nodiscard]] int stat(const char *path, file_stat *st);
[[nodiscard]] dir_entry *readdir(int fd);

// Turns the bar on the console by one step; long transfers call it once per step.
void progress_spinner();

// Reads one line of at most size-1 bytes (the CR or LF ending it is dropped) into `buffer`;
// the count stored, or -1 at the end of the file with nothing read or on a read error.
[[nodiscard]] int read_line(char *buffer, int size, int fd);

} // namespace ldr
