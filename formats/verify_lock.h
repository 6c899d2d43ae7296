// The writers' lock of VERIFY.FON, and the locked rewrite and backup that
// the door's maintenance and KSTPURGE use.
//
// Writers: the append, the maintenance rewrite and the purge. Every one of
// them holds an exclusive open-file-description lock on the first 78 bytes
// (the region the DOS record lock used), so they exclude one another on every
// node. A rewriter keeps the lock from before its backup until after its
// rename; it replaces the file through a ReplacementFile (keeping the old
// one's spelling). Whoever is granted the lock first checks that its
// descriptor is still the file at the path (same device and inode) and if
// not reopens and locks again, so a line appended while a rewrite ran lands
// in the new file.
//
// Paths here are Linux paths (resolve DOS paths with resolve_dos_path first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "formats/replacement_file.h"
#include "formats/verify_fon.h"
#include "platform/clock.h"

namespace kestro {

// The writers' lock region.
constexpr int64_t kVerifyLockStart = 0;
constexpr int64_t kVerifyLockLength = static_cast<int64_t>(kVerifyLineSize);
// How long a writer waits for another node's lock before giving up.
constexpr int64_t kVerifyLockWaitMs = 30000;

// Creates the file empty when it does not exist (O_CREAT without O_EXCL or
// O_TRUNC: an existing file, or one another node creates at the same moment,
// is left as it is). Returns 0 or an errno.
[[nodiscard]] int create_verify_file_if_missing(const std::string& path);

// The writers' lock held on the file at a path, for a rewriter. Closing the
// object (or destroying it) releases the lock and closes the descriptor.
class VerifyLock {
 public:
  VerifyLock() = default;
  VerifyLock(VerifyLock&& other) noexcept;
  VerifyLock& operator=(VerifyLock&& other) noexcept;
  VerifyLock(const VerifyLock&) = delete;
  VerifyLock& operator=(const VerifyLock&) = delete;
  ~VerifyLock() { release(); }

  // Opens the file read-write (creating it when `create`, never truncating),
  // takes the lock (waiting at most max_wait_ms through the clock) and
  // re-checks that the descriptor is the file at the path.
  [[nodiscard]] WriteStatus acquire(const std::string& path, Clock& clock, bool create,
                                    int64_t max_wait_ms = kVerifyLockWaitMs);
  void release();

  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The rewrite of a locked VERIFY.FON: `produce` is given the locked file's
// descriptor (positioned at 0) and a ReplacementFile to fill; when it returns
// ok the new file is synced, `before_rename` (when given) is asked, and when
// that is ok too the new file is renamed over lock.path(). The lock stays
// held throughout and afterwards (the caller releases it). On any failure the
// old file is left byte for byte as it was.
using VerifyRewriteProducer = std::function<WriteStatus(int locked_fd, ReplacementFile& out)>;
using VerifyRewriteGate = std::function<WriteStatus()>;
[[nodiscard]] WriteStatus rewrite_verify_file(VerifyLock& lock,
                                              const VerifyRewriteProducer& produce,
                                              const WriteFaults& faults = {},
                                              std::size_t buffer_size = kReplacementBuffer,
                                              const VerifyRewriteGate& before_rename = {});

// Copies the locked file (from offset 0) to `backup_path` through a
// ReplacementFile, by the kernel (a reflink, or copy_file_range: the bytes
// do not pass through this program), checks the copy (size and bytes read
// back) while the disk writes it, and fsyncs it before it takes the
// backup's name. Returns the bytes copied in *size.
[[nodiscard]] WriteStatus backup_verify_file(const VerifyLock& lock, const std::string& backup_path,
                                             uint64_t* size = nullptr,
                                             const WriteFaults& faults = {});

}  // namespace kestro
