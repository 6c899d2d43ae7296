// locked_append: open (create, never truncate), lock [0, n), optionally
// check the inode, one write at the end, unlock, close.
#include "door/locked_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace kestro {

namespace {

constexpr std::int64_t kLockStepMs = 5;
constexpr int kMaxReopens = 8;

// One try of an OFD write lock on [0, len); 0 locked, EAGAIN busy, else errno.
int try_lock(int fd, std::int64_t len, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = len;
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  return (errno == EAGAIN || errno == EACCES) ? EAGAIN : errno;
}

int wait_lock(int fd, std::int64_t len, std::int64_t max_wait_ms, Clock& clock) {
  const std::int64_t start = clock.monotonic_ms();
  for (;;) {
    const int r = try_lock(fd, len, F_WRLCK);
    if (r != EAGAIN) return r;
    if (clock.monotonic_ms() - start >= max_wait_ms) return ETIMEDOUT;
    clock.sleep_ms(kLockStepMs);
  }
}

bool same_file(int fd, const std::string& path) {
  struct stat a {}, b {};
  if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

AppendResult locked_append(const std::string& path, std::string_view data,
                           const AppendOptions& options, Clock& clock) {
  AppendResult result;
  for (int attempt = 0;; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return {AppendError::open, errno};
    const std::int64_t len = options.lock_length > 0 ? options.lock_length : 1;
    if (const int r = wait_lock(fd, len, options.max_wait_ms, clock); r != 0) {
      close(fd);
      return {AppendError::lock, r};
    }
    if (options.recheck_inode && !same_file(fd, path) && attempt < kMaxReopens) {
      // A rewriter replaced the file while we waited: our descriptor is the
      // old one, which nobody reads any more.
      try_lock(fd, len, F_UNLCK);
      close(fd);
      continue;
    }
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = {AppendError::write, errno};
        break;
      }
      if (n == 0) {
        result = {AppendError::write, 0};
        break;
      }
      done += static_cast<size_t>(n);
    }
    try_lock(fd, len, F_UNLCK);
    if (close(fd) != 0 && result.ok()) result = {AppendError::write, errno};
    return result;
  }
}

}  // namespace kestro
