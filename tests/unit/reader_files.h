// Test support for the file-system readers: a host file's bytes, and a file or a directory
// of an image in memory read back through the open-file layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lib/libstand/file.h"
#include "memory_device.h"

namespace test {

// A host file's bytes (none when it cannot be read), in one read: images are large.
inline std::vector<std::uint8_t> host_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The whole file through the open-file layer, in pieces of `piece` bytes.
inline std::vector<std::uint8_t> read_back(memory_medium &m, const ldr::filesystem_ops &ops,
                                           const std::string &path, std::size_t piece) {
    int fd = open_on(m, ops, path.c_str());
    EXPECT_GE(fd, 0) << path;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(piece);
    for (ldr::ssize_t n; fd >= 0 && (n = ldr::read(fd, buffer.data(), piece)) > 0;) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    ldr::close(fd);
    return out;
}

// The names readdir gives for a directory, to its end.
inline std::set<std::string> names_in(memory_medium &m, const ldr::filesystem_ops &ops,
                                      const std::string &path) {
    int fd = open_on(m, ops, path.c_str());
    EXPECT_GE(fd, 0) << path;
    std::set<std::string> names;
    while (ldr::dir_entry *e = fd >= 0 ? ldr::readdir(fd) : nullptr) {
        names.insert(e->name);
    }
    EXPECT_EQ(ldr::errnum, ldr::ERR_NOENT);
    ldr::close(fd);
    return names;
}

} // namespace test
