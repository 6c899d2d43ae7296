// Whole-buffer reads and writes that survive EINTR and short transfers.
//
// A short write is continued from where it stopped; a write that makes no
// progress returns the error the system gave for it (ENOSPC, EFBIG), so a full
// disk is never taken for success.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestro {

int open_regular_file(const std::string& linux_path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(linux_path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else if ((flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int read_all(int fd, std::string& out) {
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

int read_file(const std::string& linux_path, std::string& out) {
  const int fd = open_regular_file(linux_path, O_RDONLY);
  if (fd < 0) return errno;
  const int err = read_all(fd, out);
  ::close(fd);
  return err;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no reason: do not spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int pwrite_all(int fd, std::string_view data, int64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return 0;
}

std::string directory_of(const std::string& linux_path) {
  const auto slash = linux_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return linux_path.substr(0, slash);
}

int fsync_path(const std::string& linux_path) {
  int fd;
  do {
    fd = ::open(linux_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int err = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  ::close(fd);
  return err;
}

}  // namespace kestro
