// Record locks as open-file-description locks, with a bounded wait.
//
// F_OFD_SETLK is tried without blocking and retried through the Clock rather
// than blocking in F_OFD_SETLKW, so that a lock held by a hung node ends in a
// time-out the caller can report, and so that tests run on a ManualClock.
#include "platform/file_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/break_signal.h"

namespace kestro {
namespace {

// Fills a lock description; false when the region reaches into the bytes
// reserved for the sharing modes (or is not a region at all).
bool describe(int64_t start, int64_t len, short type, struct flock& fl) {
  if (start < 0 || len < 0 || start >= kShareLockBase) return false;
  if (len == 0) len = kShareLockBase - start;
  if (len > kShareLockBase - start) return false;
  fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;  // required by the OFD commands
  return true;
}

}  // namespace

LockResult lock_region(int fd, int64_t start, int64_t len, LockKind kind, Clock& clock,
                       int64_t max_wait_ms, int64_t step_ms) {
  struct flock fl;
  const short type = kind == LockKind::shared ? F_RDLCK : F_WRLCK;
  if (!describe(start, len, type, fl)) {
    errno = EINVAL;
    return LockResult::failed;
  }
  if (step_ms <= 0) step_ms = 1;
  const int64_t began = clock.monotonic_ms();
  while (true) {
    struct flock attempt = fl;
    if (::fcntl(fd, F_OFD_SETLK, &attempt) == 0) return LockResult::locked;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EACCES) return LockResult::failed;
    const int64_t waited = clock.monotonic_ms() - began;
    // A stop signal (SIGTERM, SIGINT, SIGHUP) ends the wait at once: the
    // program is to end, not to sit out another node's lock first.
    if (waited >= max_wait_ms || break_requested()) return LockResult::timed_out;
    clock.sleep_ms(std::min(step_ms, max_wait_ms - waited));
  }
}

void unlock_region(int fd, int64_t start, int64_t len) {
  struct flock fl;
  if (!describe(start, len, F_UNLCK, fl)) return;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
  }
}

}  // namespace kestro
