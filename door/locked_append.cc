// locked_append: open (create, never truncate), lock [0, n), one write at
// the end, unlock, close.
#include "door/locked_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace kestro {

namespace {

constexpr std::int64_t kLockStepMs = 5;

}  // namespace

AppendResult locked_append(const std::string& path, std::string_view data,
                           const AppendOptions& options, Clock& clock) {
  const int fd = open_regular_file(path, O_RDWR | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return {AppendError::open, errno};
  // Every region starts at offset 0, so locks of different lengths, say 41 and 78 bytes, still
  // collide on byte 0. A length of zero or less becomes 1, since a zero length in an fcntl lock
  // means up to the end of the file.
  const std::int64_t len = options.lock_length > 0 ? options.lock_length : 1;
  switch (lock_region(fd, 0, len, LockKind::exclusive, clock, options.max_wait_ms, kLockStepMs)) {
    case LockResult::locked:
      break;
    case LockResult::timed_out:
      close(fd);
      return {AppendError::lock, ETIMEDOUT};
    case LockResult::failed: {
      // Saved first because close may overwrite errno.
      const int err = errno;
      close(fd);
      return {AppendError::lock, err};
    }
  }
  AppendResult result;
  // A failed write does not return early: the unlock and close below must still run.
  if (const int err = write_all(fd, data); err != 0) result = {AppendError::write, err};
  unlock_region(fd, 0, len);
  // A close error counts only when the write succeeded, so the first failure is the one reported.
  if (close(fd) != 0 && result.ok()) result = {AppendError::write, errno};
  return result;
}

}  // namespace kestro
