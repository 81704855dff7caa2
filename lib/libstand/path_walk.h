// Walking a path from the root of a file system of inodes and directories of names, expanding
// symbolic links on the way: the same walk for every reader of that kind, on its own inode
// operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"

namespace ldr {

// A path's component longer than this names nothing.
inline constexpr std::size_t WALK_NAME_MAX_LENGTH = 255;
// More links than this on one walk are taken for a loop.
inline constexpr int WALK_SYMLINKS_MAX = 32;

// A reader's operations on its open file `File`, whose current inode they read or change; the
// current inode's number is in its `inumber`.
template <class File>
struct inode_walk_ops {
    std::uint32_t root_inode;
    // Makes inode `inumber` the current one.
    int (*read_inode)(file_slot *f, File *fp, std::uint32_t inumber);
    std::uint16_t (*inode_mode)(const File *fp);
    // The inode of `name` in the current directory, in *found.
    int (*search_directory)(file_slot *f, File *fp, const char *name, std::size_t name_length,
                            std::uint32_t *found);
    // The text of the current inode (a symbolic link) followed by `rest`, in *path (malloc'd).
    int (*expand_link)(file_slot *f, File *fp, const char *rest, char **path);
};

// What a reader's expand_link ends in: the link's `link_length` bytes, at `text` when they lie
// in the inode, else at the start of its first block (`first_block` reads the block at the
// file's position), followed by `rest`, in *path: malloc'd and charged to the caller's `file`
// and `line`.
template <class File>
int link_then_rest(file_slot *f, File *fp, bool in_inode, const std::uint8_t *text,
                   std::size_t link_length, const char *rest,
                   int (*first_block)(file_slot *, File *, const std::uint8_t **, std::size_t *),
                   char **path, const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (!in_inode && link_length > 0) {
        std::size_t length;
        fp->position = 0;
        int error = first_block(f, fp, &text, &length);
        if (error != 0) {
            return error;
        }
        if (length < link_length) {
            return ERR_IO;
        }
    }
    std::size_t rest_length = strlen(rest);
    auto *expanded = static_cast<char *>(malloc(link_length + rest_length + 1, file, line));
    if (expanded == nullptr) {
        return ERR_NOMEM;
    }
    memcpy(expanded, text, link_length);
    memcpy(expanded + link_length, rest, rest_length + 1);
    *path = expanded;
    return 0;
}

// Walks `path` (malloc'd; it frees it) from the root; the file found is left as the current
// inode.
template <class File>
int walk_path(const inode_walk_ops<File> &ops, file_slot *f, File *fp, char *path) {
    int error = ops.read_inode(f, fp, ops.root_inode);
    int links = 0;
    const char *cp = path;
    while (error == 0) {
        while (*cp == '/') {
            cp++;
        }
        if (*cp == '\0') {
            break;
        }
        if ((ops.inode_mode(fp) & MODE_TYPE_MASK) != MODE_DIRECTORY) {
            error = ERR_NOTDIR;
            break;
        }
        const char *name = cp;
        while (*cp != '\0' && *cp != '/') {
            cp++;
        }
        std::size_t name_length = static_cast<std::size_t>(cp - name);
        std::uint32_t found = 0;
        if (name_length > WALK_NAME_MAX_LENGTH) {
            error = ERR_NOENT;
            break;
        }
        error = ops.search_directory(f, fp, name, name_length, &found);
        if (error != 0) {
            break;
        }
        std::uint32_t parent = fp->inumber;
        error = ops.read_inode(f, fp, found);
        if (error != 0 || (ops.inode_mode(fp) & MODE_TYPE_MASK) != MODE_SYMLINK) {
            continue;
        }
        if (++links > WALK_SYMLINKS_MAX) {
            error = ERR_NOENT;
            break;
        }
        char *expanded;
        error = ops.expand_link(f, fp, cp, &expanded);
        if (error != 0) {
            break;
        }
        free(path);
        path = expanded;
        cp = path;
        error = ops.read_inode(f, fp, *cp == '/' ? ops.root_inode : parent);
    }
    free(path);
    return error;
}

} // namespace ldr
