// The door's append to VERIFY.FON.
#include "formats/verify_append.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"

namespace kestro {
namespace {

WriteStatus fail(WriteError e, int err) { return {e, err}; }

}  // namespace

WriteStatus append_verify_entry(const std::string& path, std::string_view line, Clock& clock,
                                int64_t max_wait_ms, const WriteFaults& faults) {
  WriteSteps* const steps = faults.steps;
  if (const int err = write_step(steps, "open VERIFY.FON to append"); err != 0)
    return fail(WriteError::kOpen, err);
  VerifyLock lock;
  if (WriteStatus st = lock.acquire(path, clock, true, max_wait_ms); !st.ok()) return st;
  const int fd = lock.fd();
  WriteStatus result;
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    result = fail(WriteError::kStat, errno);
  } else {
    // One write at the end as found under the lock. Only lock holders write
    // here, so the size cannot move while we hold it. A file whose last line
    // has no LF (a torn line, a hand edit) gets CR LF first: glued onto that
    // line, the entry could never be found again by its number or its name.
    std::string joined;
    std::string_view data = line;
    int err = 0;
    if (before.st_size > 0) {
      char last = 0;
      ssize_t got;
      do {
        got = ::pread(fd, &last, 1, before.st_size - 1);
      } while (got < 0 && errno == EINTR);
      if (got < 0) err = errno;
      if (got == 1 && last != '\n') {
        joined = "\r\n";
        joined.append(line);
        data = joined;
      }
    }
    if (err != 0) {
      // The end could not be read: nothing is written.
    } else if (faults.fail_write_at == 1) {
      err = EIO;
      if (faults.short_write) (void)::pwrite(fd, data.data(), data.size() / 2, before.st_size);
    } else if (err = write_step(steps, "write the VERIFY.FON entry"); err == 0) {
      ssize_t n;
      do {
        n = ::pwrite(fd, data.data(), data.size(), before.st_size);
      } while (n < 0 && errno == EINTR);
      if (n < 0)
        err = errno;
      else if (static_cast<std::size_t>(n) != data.size())
        err = ENOSPC;
    }
    WriteError error = WriteError::kWrite;
    // The entry is on the disk before the door goes on: the upgrade that
    // follows it must never outlive it in a power cut. A file empty until
    // now may have just been created (here, or by another node a moment
    // ago): its name in fon/ is made durable too.
    if (err == 0) {
      if (faults.fail_sync) {
        err = EIO;
      } else if ((err = write_step(steps, "fdatasync VERIFY.FON")) == 0) {
        int rc;
        do {
          rc = ::fdatasync(fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) err = errno;
      }
      if (err == 0 && before.st_size == 0 &&
          (err = write_step(steps, "fsync VERIFY.FON's directory")) == 0)
        err = fsync_path(directory_of(replacement_target(path)));
      if (err != 0) error = WriteError::kSync;
    }
    if (err != 0) {
      // Cut any part of the line back off so that every line stays whole,
      // and an entry that may not have reached the disk is not left to be
      // found later.
      result = fail(error, err);
      int undo = write_step(steps, "cut VERIFY.FON back");
      if (undo == 0) {
        int rc;
        do {
          rc = ::ftruncate(fd, before.st_size);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) undo = errno;
      }
      if (undo != 0) result = fail(WriteError::kUndoFailed, undo);
    }
  }
  lock.release();
  return result;
}

}  // namespace kestro
