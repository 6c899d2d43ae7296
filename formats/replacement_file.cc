// The replacement file: a new file beside the old one, fsync, rename.
#include "formats/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/file_io.h"

namespace kestro {
namespace {

WriteStatus fail(WriteError e, int err) { return {e, err}; }

}  // namespace

// Test seam: numbers and names the steps of a write so that a test can make a chosen one fail. A
// return of 0 tells the caller to go on; any other value is the errno to report instead of taking
// the step. The mutex is static, so all WriteSteps objects share it.
int WriteSteps::step(const char* what) {
  static std::mutex counting;
  int number;
  {
    const std::lock_guard<std::mutex> hold(counting);
    number = ++taken;
    names.emplace_back(what);
  }
  // With `at` 0 nothing is disturbed. `at` 3 and `through` 0 hit step 3 alone; `at` 3 and
  // `through` 5 hit steps 3, 4 and 5.
  if (at == 0 || number < at || number > std::max(at, through)) return 0;
  // A stop that returns leaves the step not taken, as a failure would.
  if (stop && number == at) stop(number, what);
  return error;
}

const char* write_error_text(WriteError e) {
  // There is no default case, so a compiler can warn when a new WriteError has no text. The return
  // after the switch serves values outside the enum.
  switch (e) {
    case WriteError::kNone: return "no error";
    case WriteError::kOpen: return "cannot open the file";
    case WriteError::kLockTimedOut: return "the file stayed locked by another writer";
    case WriteError::kLockFailed: return "cannot lock the file";
    case WriteError::kStat: return "cannot check the file";
    case WriteError::kWrite: return "write failed";
    case WriteError::kUndoFailed: return "write failed and could not be undone";
    case WriteError::kCreateTemp: return "cannot create the new file";
    case WriteError::kSync: return "cannot flush the file to disk";
    case WriteError::kRename: return "cannot put the new file in place";
    case WriteError::kRead: return "read failed";
    case WriteError::kVerify: return "the copy does not match the original";
    case WriteError::kState: return "internal error";
    case WriteError::kStopped: return "stopped";
    case WriteError::kChanged: return "the file is no longer the one that was read";
  }
  return "unknown error";
}

std::string replacement_target(const std::string& target) {
  // A database reached through a symbolic link (nodes sharing one file) is
  // replaced where it lies: renaming over the link would leave the shared
  // file as it was and this path with a copy of its own.
  struct stat link {};
  // lstat looks at the link itself; stat would follow it and not show that there is one.
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // realpath follows a whole chain of links and allocates the result, which is freed here. When
    // it fails, as for a link to nothing, the path is returned as given.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      std::string out = real;
      ::free(real);
      return out;
    }
  }
  return target;
}

std::size_t remove_stale_replacements(const std::string& target, const struct timespec& started,
                                      std::vector<std::string>* removed) {
  // create() puts its new files beside the resolved target, so leftovers have to be looked for
  // there and not beside the link.
  const std::string real = replacement_target(target);
  const std::string dir = directory_of(real);
  const auto slash = real.rfind('/');
  const std::string prefix =
      (slash == std::string::npos ? real : real.substr(slash + 1)) + std::string(kReplacementMark);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::size_t count = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // mkostemp fills in six characters, so a leftover's name is the prefix plus exactly six.
    // Longer or shorter names belong to something else and are kept.
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    struct stat st {};
    const std::string path = (dir == "/" ? "" : dir) + "/" + std::string(name);
    // lstat again, so a symbolic link or a directory with a matching name is left alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file stamped at `started` or later is kept, since it may belong to a write begun after
    // that. With `started` at 100.5 s, one from 100.4 s goes and one from 100.5 s stays.
    const bool older = st.st_mtim.tv_sec < started.tv_sec || (st.st_mtim.tv_sec == started.tv_sec &&
                                                              st.st_mtim.tv_nsec < started.tv_nsec);
    if (!older) continue;
    if (::unlink(path.c_str()) == 0) {
      ++count;
      if (removed != nullptr) removed->push_back(path);
    }
  }
  ::closedir(d);
  return count;
}

WriteStatus ReplacementFile::create(const std::string& target, const WriteFaults& faults,
                                    std::size_t buffer_size) {
  // Drops an unfinished file from an earlier use first, while temp_path_ and the old faults_ still
  // belong to it.
  abandon();
  target_ = replacement_target(target);
  faults_ = faults;
  // At least 1, so that the limit tests in write() also work for a requested size of 0.
  buffer_limit_ = std::max<std::size_t>(buffer_size, 1);
  writes_ = 0;
  written_ = 0;
  failed_ = false;
  synced_ = false;
  // Built from the resolved target, so both names lie in one directory, and so normally on one
  // file system, which rename needs.
  std::string tmpl = target_ + std::string(kReplacementMark) + "XXXXXX";
  if (const int err = write_step(faults_.steps, "create the new file"); err != 0)
    return fail(WriteError::kCreateTemp, err);
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(WriteError::kCreateTemp, errno);
  fd_ = fd;
  // Set after the file exists, so abandon() has no name to remove when the creation failed.
  temp_path_ = tmpl;
  // The new file takes the old one's owner, group and permission bits, so a
  // purge run by root (or by another user) leaves VERIFY.FON writable for the
  // door. Giving the file away is allowed to root only; otherwise the group
  // alone is tried, and what the system refuses stays as created.
  struct stat st {};
  // Used when there is no old file. mkostemp creates with 0600, which would otherwise keep other
  // users out of the finished file.
  mode_t mode = 0644;
  if (::stat(target_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0)
      (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
  }
  (void)::fchmod(fd_, mode);  // after the chown, which may clear set-id bits
  buffer_.clear();
  buffer_.reserve(buffer_limit_);
  return {};
}

WriteStatus ReplacementFile::raw_write(std::string_view bytes) {
  // Counting starts at 1, so fail_write_at 0 matches no write.
  ++writes_;
  if (faults_.fail_write_at == writes_) {
    // Imitates a disk that fills up: of 10 bytes, 5 reach the file before the error. written_ is
    // not advanced. This method does not set failed_; its callers do.
    if (faults_.short_write) (void)write_all(fd_, bytes.substr(0, bytes.size() / 2));
    return fail(WriteError::kWrite, EIO);
  }
  if (const int err = write_step(faults_.steps, "write the new file"); err != 0)
    return fail(WriteError::kWrite, err);
  if (const int err = write_all(fd_, bytes); err != 0) return fail(WriteError::kWrite, err);
  written_ += bytes.size();
  return {};
}

WriteStatus ReplacementFile::flush() {
  if (buffer_.empty()) return {};
  WriteStatus st = raw_write(buffer_);
  // Emptied even after a failure: failed_ then refuses further writes, so the lost bytes cannot be
  // followed by later ones.
  buffer_.clear();
  if (!st.ok()) failed_ = true;
  return st;
}

WriteStatus ReplacementFile::write(std::string_view bytes) {
  if (fd_ < 0 || failed_ || synced_) return fail(WriteError::kState, EBADF);
  // With a limit of 100 and 60 bytes waiting, 40 more still fit. 41 more flush the 60 first and
  // then wait in the buffer, and a block of 100 or more goes straight to the file after the flush,
  // which keeps the order.
  if (buffer_.size() + bytes.size() > buffer_limit_) {
    if (WriteStatus st = flush(); !st.ok()) return st;
    if (bytes.size() >= buffer_limit_) {
      WriteStatus st = raw_write(bytes);
      if (!st.ok()) failed_ = true;
      return st;
    }
  }
  buffer_.append(bytes);
  return {};
}

WriteStatus ReplacementFile::copy_from(int from, uint64_t size) {
  // Buffered bytes count too, because copy_in() flushes them before the first copied byte; this is
  // where the copy will begin in the new file.
  const uint64_t start = written_ + buffer_.size();
  WriteStatus st = copy_in(from, size);
  if (st.ok() && faults_.corrupt_copy && size > 0) {
    // The test seam: one byte of the copy made different.
    const auto at = static_cast<off_t>(start + size / 2);
    char c = 0;
    if (::pread(fd_, &c, 1, at) == 1) {
      // Flipping one bit guarantees a different byte, whatever it was.
      c = static_cast<char>(c ^ 0x20);
      (void)::pwrite(fd_, &c, 1, at);
    }
  }
  return st;
}

WriteStatus ReplacementFile::copy_in(int from, uint64_t size) {
  if (fd_ < 0 || failed_ || synced_) return fail(WriteError::kState, EBADF);
  if (WriteStatus st = flush(); !st.ok()) return st;
  uint64_t done = 0;
  // A planned write failure turns off both the clone and the kernel copy, so that the data goes
  // through raw_write(), where the writes are counted.
  const bool faults = faults_.fail_write_at != 0;
  // A reflink shares the blocks and copies nothing; it takes the whole file,
  // so only when the new file is empty and `size` is all of `from`.
  struct stat st {};
  if (!faults && written_ == 0 && size > 0 && ::fstat(from, &st) == 0 &&
      static_cast<uint64_t>(st.st_size) == size) {
    if (const int err = write_step(faults_.steps, "clone into the new file"); err != 0) {
      failed_ = true;
      return fail(WriteError::kWrite, err);
    }
    // A refusal is no error: file systems without shared blocks end up here, and the loop below
    // copies the bytes instead.
    if (::ioctl(fd_, FICLONE, from) == 0) {
      written_ = size;
      ++writes_;
      return {};
    }
  }
  bool kernel = !faults;
  std::unique_ptr<char[]> block;
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  while (done < size) {
    if (kernel) {
      // A separate offset leaves the read position of `from` alone, while the output goes to the
      // current position of fd_.
      loff_t in = static_cast<loff_t>(done);
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size - done, 1u << 30));
      if (const int err = write_step(faults_.steps, "copy into the new file"); err != 0) {
        failed_ = true;
        return fail(WriteError::kWrite, err);
      }
      const ssize_t n = ::copy_file_range(from, &in, fd_, nullptr, want, 0);
      if (n > 0) {
        ++writes_;
        done += static_cast<uint64_t>(n);
        written_ += static_cast<uint64_t>(n);
        continue;
      }
      // Interrupted before anything was copied: the same range is tried again, and it counts as a
      // new step.
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;  // `from` is shorter than `size`: the check will say so
      // Not between these files (EXDEV on an old kernel, EINVAL, ENOSYS, ...):
      // the rest through this program.
      kernel = false;
    }
    if (!block) block.reset(new char[kBlock]);
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(size - done, kBlock));
    ssize_t n;
    do {
      // Goes on at `done`, so whatever the kernel already copied is kept and not copied twice.
      n = ::pread(from, block.get(), want, static_cast<off_t>(done));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      failed_ = true;
      return fail(WriteError::kRead, errno);
    }
    if (n == 0) break;
    if (WriteStatus w = raw_write(std::string_view(block.get(), static_cast<std::size_t>(n)));
        !w.ok()) {
      failed_ = true;
      return w;
    }
    done += static_cast<uint64_t>(n);
  }
  return {};
}

// Starts the disk writes early without waiting, to leave less for the fsync in sync(). It promises
// no durability and does not set synced_, so more data may still be written.
void ReplacementFile::start_writeback() {
  if (fd_ < 0 || failed_ || synced_) return;
  if (!flush().ok()) return;  // failed_ is set; sync() reports it
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

WriteStatus ReplacementFile::sync() {
  if (fd_ < 0 || failed_) return fail(WriteError::kState, EBADF);
  // Makes a second call harmless: commit() calls sync() again after replace_if_unchanged() has
  // already done so.
  if (synced_) return {};
  if (WriteStatus st = flush(); !st.ok()) return st;
  if (faults_.fail_sync) {
    failed_ = true;
    return fail(WriteError::kSync, EIO);
  }
  if (const int err = write_step(faults_.steps, "fsync the new file"); err != 0) {
    failed_ = true;
    return fail(WriteError::kSync, err);
  }
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    failed_ = true;
    return fail(WriteError::kSync, errno);
  }
  // From here on write() and copy_in() refuse with kState, so nothing unsynced can be added before
  // the rename.
  synced_ = true;
  return {};
}

WriteStatus ReplacementFile::commit() {
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // a file whose content was never stored.
  if (WriteStatus st = sync(); !st.ok()) return st;
  if (faults_.fail_rename) {
    failed_ = true;
    return fail(WriteError::kRename, EIO);
  }
  if (const int err = write_step(faults_.steps, "rename the new file"); err != 0) {
    failed_ = true;
    return fail(WriteError::kRename, err);
  }
  // rename swaps the name in one step, so someone opening the path gets the old file or the new
  // one, not a mixture. On failure temp_path_ stays set, so that abandon() can remove the file.
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    failed_ = true;
    return fail(WriteError::kRename, errno);
  }
  temp_path_.clear();  // it is the target now
  ::close(fd_);
  fd_ = -1;
  // The rename is done; making the directory entry durable is best effort.
  if (write_step(faults_.steps, "fsync the directory") == 0)
    (void)fsync_path(directory_of(target_));
  // A directory that could not be synced is not reported, because the target has already been
  // replaced.
  return {};
}

void ReplacementFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Empty after a successful commit(), so abandoning afterwards cannot delete the target.
  if (!temp_path_.empty()) {
    // A test that stops this step leaves the file behind, as a crash would;
    // remove_stale_replacements() is what collects such files.
    if (write_step(faults_.steps, "remove the new file") == 0) ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  buffer_.clear();
}

int see_open_file(int fd, std::size_t max_bytes, FileSeen& out) {
  // Cleared first and marked known last, so after an error a caller cannot mistake a partial
  // reading for a complete one.
  out = FileSeen{};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  // One byte more than wanted tells a file that ends there from a longer one.
  std::string data(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // With max_bytes 100, a file of 100 bytes gives got = 100 and is whole. A longer one gives 101,
  // is not whole, and its bytes are cut back to 100.
  out.whole = got <= max_bytes;
  data.resize(std::min(got, max_bytes));
  out.bytes = std::move(data);
  out.known = true;
  return 0;
}

CheckedReplace replace_if_unchanged(const std::string& target, const FileSeen& expected,
                                    std::string_view bytes, const WriteFaults& faults) {
  CheckedReplace r;
  // A partial earlier reading cannot prove that the file is unchanged, so nothing is written at
  // all. The error number is 0 because no system call failed.
  if (!expected.known || !expected.whole) {
    r.status = fail(WriteError::kChanged, 0);
    r.reason = expected.known ? "the file was longer than was read" : "the file was never read";
    return r;
  }
  // The new file is written and synced before the old one is compared, so the slow work does not
  // lie between the comparison and the rename.
  ReplacementFile out;
  r.status = out.create(target, faults);
  if (r.status.ok()) r.status = out.write(bytes);
  if (r.status.ok()) r.status = out.sync();
  if (!r.status.ok()) return r;
  // The file at the path now, read as it was read before.
  FileSeen there;
  const int fd = open_regular_file(replacement_target(target), O_RDONLY);
  if (fd < 0) {
    // Saved at once, since building the strings below may change errno.
    const int open_errno = errno;
    r.status = fail(WriteError::kChanged, open_errno);
    r.reason = std::string("it cannot be opened again: ") + std::strerror(open_errno);
    return r;
  }
  // The limit is the earlier length, so a file that has grown since comes back with whole false
  // and fails the content check below.
  const int err = see_open_file(fd, expected.bytes.size(), there);
  ::close(fd);
  if (err != 0) {
    r.status = fail(WriteError::kRead, err);
    return r;
  }
  // Catches a file that was itself replaced by a rename, even when its bytes are the same.
  if (there.device != expected.device || there.inode != expected.inode) {
    r.status = fail(WriteError::kChanged, 0);
    r.reason = "another file stands at its path now";
    return r;
  }
  if (!there.whole || there.bytes != expected.bytes) {
    r.status = fail(WriteError::kChanged, 0);
    r.reason = "its content changed";
    return r;
  }
  // Taken before commit(), which closes the descriptor. Device and inode stay the same through the
  // rename, so they describe the file that will stand at the path.
  struct stat st {};
  if (::fstat(out.fd(), &st) != 0) {
    r.status = fail(WriteError::kStat, errno);
    return r;
  }
  r.status = out.commit();
  if (!r.status.ok()) return r;
  r.replaced = true;
  // `now` is filled in as see_open_file() would do it, so it can be passed as `expected` to the
  // next call without reading the file again.
  r.now.known = true;
  r.now.device = static_cast<uint64_t>(st.st_dev);
  r.now.inode = static_cast<uint64_t>(st.st_ino);
  r.now.bytes = std::string(bytes);
  r.now.whole = true;
  return r;
}

}  // namespace kestro
