// Small helpers for whole-file and whole-buffer I/O on descriptors: retry on
// EINTR, finish short writes, and make a rename durable. Errors are errno
// values (0 = success), so the caller can log them with the path in hand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

// Opens a file the programs read or append to without ever waiting in open():
// the open is made with O_NONBLOCK (a FIFO with no writer, a serial device
// waiting for carrier, would otherwise hold the program there for ever, deaf
// to its stop signals), the result must be a regular file, and O_NONBLOCK is
// then cleared again. flags are open(2)'s (O_CLOEXEC is always added). Returns
// the descriptor, or -1 with errno set: a directory gives EISDIR, a FIFO,
// socket or device EINVAL, so the caller reports it as that file's open
// failure.
[[nodiscard]] int open_regular_file(const std::string& linux_path, int flags, mode_t mode = 0644);

// Reads from fd until end of file, appending to out. Returns 0 or an errno.
[[nodiscard]] int read_all(int fd, std::string& out);
// Reads a whole regular file by Linux path (opened with open_regular_file).
// Returns 0 or an errno.
[[nodiscard]] int read_file(const std::string& linux_path, std::string& out);
// Writes all of data (retrying short writes and EINTR). Returns 0 or an errno.
[[nodiscard]] int write_all(int fd, std::string_view data);
// Writes all of data at offset (pwrite). Returns 0 or an errno.
[[nodiscard]] int pwrite_all(int fd, std::string_view data, int64_t offset);
// fsyncs the file or directory at path. Returns 0 or an errno.
[[nodiscard]] int fsync_path(const std::string& linux_path);
// The directory that holds the file at path: "." for a bare name, "/" for a
// file in the root.
std::string directory_of(const std::string& linux_path);

}  // namespace kestro
