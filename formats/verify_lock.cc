// The writers' lock of VERIFY.FON and the locked rewrite and backup. The
// lock protocol is described in verify_lock.h.
#include "formats/verify_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace kestro {
namespace {

// How often a writer retries a lock that another node holds. Appends hold it
// for one write, so a short step keeps a verification from idling.
constexpr int64_t kLockStepMs = 10;

WriteStatus fail(WriteError e, int err) { return {e, err}; }

// Every open of the database: at once, and only a regular file.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  return open_regular_file(path, flags, mode);
}

// Opens `path` read-write and takes the writers' lock, then makes sure the
// descriptor is still the file at the path: a rewriter may have renamed a new
// file over it while this one waited. Then it opens and waits again, within
// the same overall wait. Returns the locked descriptor.
WriteStatus open_and_lock(const std::string& path, Clock& clock, bool create, int64_t max_wait_ms,
                          int& fd_out) {
  fd_out = -1;
  const int64_t began = clock.monotonic_ms();
  while (true) {
    const int fd = open_retry(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644);
    if (fd < 0) return fail(WriteError::kOpen, errno);
    const int64_t left = std::max<int64_t>(0, max_wait_ms - (clock.monotonic_ms() - began));
    switch (lock_region(fd, kVerifyLockStart, kVerifyLockLength, LockKind::exclusive, clock, left,
                        kLockStepMs)) {
      case LockResult::locked: break;
      case LockResult::timed_out: ::close(fd); return fail(WriteError::kLockTimedOut, EAGAIN);
      case LockResult::failed: {
        const int err = errno;
        ::close(fd);
        return fail(WriteError::kLockFailed, err);
      }
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0) {
      const int err = errno;
      ::close(fd);
      return fail(WriteError::kStat, err);
    }
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      fd_out = fd;
      return {};
    }
    const int err = errno;
    ::close(fd);  // drops the lock with the description
    // Gone from the path and not ours to create: report it as the open would.
    if (!create && ::access(path.c_str(), F_OK) != 0) return fail(WriteError::kOpen, err);
    if (clock.monotonic_ms() - began > max_wait_ms) return fail(WriteError::kLockTimedOut, EAGAIN);
  }
}

}  // namespace

int create_verify_file_if_missing(const std::string& path) {
  const int fd = open_retry(path.c_str(), O_RDONLY | O_CREAT, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

VerifyLock::VerifyLock(VerifyLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

VerifyLock& VerifyLock::operator=(VerifyLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

WriteStatus VerifyLock::acquire(const std::string& path, Clock& clock, bool create,
                                int64_t max_wait_ms) {
  release();
  int fd = -1;
  WriteStatus st = open_and_lock(path, clock, create, max_wait_ms, fd);
  if (!st.ok()) return st;
  fd_ = fd;
  path_ = path;
  return {};
}

void VerifyLock::release() {
  if (fd_ < 0) return;
  unlock_region(fd_, kVerifyLockStart, kVerifyLockLength);
  ::close(fd_);
  fd_ = -1;
}

WriteStatus rewrite_verify_file(VerifyLock& lock, const VerifyRewriteProducer& produce,
                                const WriteFaults& faults, std::size_t buffer_size,
                                const VerifyRewriteGate& before_rename) {
  if (!lock.held()) return fail(WriteError::kState, EBADF);
  if (::lseek(lock.fd(), 0, SEEK_SET) < 0) return fail(WriteError::kRead, errno);
  ReplacementFile out;
  if (WriteStatus st = out.create(lock.path(), faults, buffer_size); !st.ok()) return st;
  if (WriteStatus st = produce(lock.fd(), out); !st.ok()) return st;
  if (before_rename) {
    if (WriteStatus st = out.sync(); !st.ok()) return st;
    if (WriteStatus st = before_rename(); !st.ok()) return st;
  }
  return out.commit();
}

namespace {

// pread until `len` bytes or the end of the file; returns bytes read or -1.
ssize_t pread_full(int fd, char* buf, std::size_t len, off_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, buf + got, len - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

WriteStatus backup_verify_file(const VerifyLock& lock, const std::string& backup_path,
                               uint64_t* size, const WriteFaults& faults) {
  if (size != nullptr) *size = 0;
  if (!lock.held()) return fail(WriteError::kState, EBADF);
  // Blocks of 256 KiB: big enough for few system calls, small enough that a
  // small file does not pay for touching megabytes of buffer.
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  ReplacementFile out;
  if (WriteStatus st = out.create(backup_path, faults, kBlock); !st.ok()) return st;
  // The copy is the kernel's (a reflink, or copy_file_range): its bytes do
  // not pass through here. No other writer changes the file while the lock
  // is held, so its size now is what is copied.
  struct stat held {};
  if (::fstat(lock.fd(), &held) != 0) return fail(WriteError::kStat, errno);
  const uint64_t copied = static_cast<uint64_t>(held.st_size);
  if (WriteStatus st = out.copy_from(lock.fd(), copied); !st.ok()) return st;
  // The disk writes the copy while it is checked; commit() waits for it
  // (fsync) before the copy takes the backup's name.
  out.start_writeback();
  const std::unique_ptr<char[]> buffers(new char[2 * kBlock]);
  char* const block = buffers.get();
  char* const again = buffers.get() + kBlock;
  // Check the copy before it takes the backup's name: its size, then its bytes.
  struct stat st {};
  if (::fstat(out.fd(), &st) != 0) return fail(WriteError::kStat, errno);
  if (static_cast<uint64_t>(st.st_size) != copied) return fail(WriteError::kVerify, EIO);
  for (uint64_t at = 0; at < copied; at += kBlock) {
    const ssize_t a = pread_full(lock.fd(), block, kBlock, static_cast<off_t>(at));
    const ssize_t b = pread_full(out.fd(), again, kBlock, static_cast<off_t>(at));
    if (a < 0 || b < 0) return fail(WriteError::kRead, errno);
    if (a != b || std::memcmp(block, again, static_cast<std::size_t>(a)) != 0)
      return fail(WriteError::kVerify, EIO);
  }
  if (WriteStatus c = out.commit(); !c.ok()) return c;
  if (size != nullptr) *size = copied;
  return {};
}

}  // namespace kestro
