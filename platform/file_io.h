// Small helpers for whole-file and whole-buffer I/O on descriptors: retry on
// EINTR, finish short writes, and make a rename durable. Errors are errno
// values (0 = success), so the caller can log them with the path in hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

// Reads from fd until end of file, appending to out. Returns 0 or an errno.
[[nodiscard]] int read_all(int fd, std::string& out);
// Reads a whole file by Linux path. Returns 0 or an errno.
[[nodiscard]] int read_file(const std::string& linux_path, std::string& out);
// Writes all of data (retrying short writes and EINTR). Returns 0 or an errno.
[[nodiscard]] int write_all(int fd, std::string_view data);
// Writes all of data at offset (pwrite). Returns 0 or an errno.
[[nodiscard]] int pwrite_all(int fd, std::string_view data, int64_t offset);
// fsyncs the file or directory at path. Returns 0 or an errno.
[[nodiscard]] int fsync_path(const std::string& linux_path);

}  // namespace kestro
