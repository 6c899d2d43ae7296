// The replace-by-rename machinery of every writer that rewrites a whole
// board file (VERIFY.FON and its backups, KESTRO.DAT, the write-back of a
// drop file): a new file under a unique name in the same directory, fsync,
// one rename over the old one, the directory fsynced; and the status every
// such writer reports.
//
// Paths here are Linux paths (resolve DOS paths with resolve_dos_path first).
#pragma once

#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

enum class WriteError : uint8_t {
  kNone,
  kOpen,          // the file cannot be opened (or created, for the append)
  kLockTimedOut,  // another writer held the lock for longer than the wait
  kLockFailed,    // the lock cannot be had at all
  kStat,          // fstat/stat failed while checking the file at the path
  kWrite,         // a write failed or was short; nothing of it stays in the file
  kUndoFailed,    // a short append could not be cut back: the file may end torn
  kCreateTemp,    // the new file of a rewrite cannot be created
  kSync,          // fsync failed
  kRename,        // the new file cannot be renamed over the old one
  kRead,          // reading the old file failed
  kVerify,        // a copy read back differs from what was written
  kState,         // the operation does not fit the object's state (a bug)
  kStopped,       // the caller asked to stop (Ctrl-Break) before the replace
  kChanged,       // the file is no longer the one that was read: left alone
};
struct WriteStatus {
  WriteError error = WriteError::kNone;
  int err_no = 0;
  bool ok() const { return error == WriteError::kNone; }
};
const char* write_error_text(WriteError e);

// A fault seam for tests that spans every writer of one operation (the
// files of a completed verification, say): each write-like step they take
// (creating a file to write, a write, an fsync or fdatasync, a rename, an
// ftruncate, an unlink) is counted in the order taken, and the step numbered
// `at` (from 1) fails with `error`, and so does every step after it up to
// `through` (a disk that has gone bad); or, when `stop` is set, `stop` is
// called in place of step `at` and the step is not taken (a test ends the
// process there, as a kill or a power cut would). The default injects
// nothing. Writers on several threads (KSTPURGE's backup beside its new
// file) may share one: each step is counted under a lock, in the order the
// threads take them.
struct WriteSteps {
  int at = 0;
  int through = 0;
  int error = EIO;
  std::function<void(int step, const char* what)> stop;
  int taken = 0;                     // steps counted so far
  std::vector<std::string> names;    // what each step was, for a test's messages
  // Counts one step: 0 to take it, or the errno it fails with.
  int step(const char* what);
};
// The step through an optional seam: 0 when there is none.
inline int write_step(WriteSteps* steps, const char* what) {
  return steps != nullptr ? steps->step(what) : 0;
}

// A fault seam for tests: makes the k-th write (counting from 1, every write
// call the writer makes) fail with EIO, or the fsync or the rename fail. The
// default injects nothing. `steps` counts this writer's steps together with
// those of the other writers it is handed to.
struct WriteFaults {
  int fail_write_at = 0;
  bool fail_sync = false;
  bool fail_rename = false;
  bool short_write = false;  // the failing write writes part of its bytes first
  // copy_from()'s copy comes out with its middle byte changed, as a copy
  // that went wrong would (the copy itself still takes the kernel's way).
  bool corrupt_copy = false;
  WriteSteps* steps = nullptr;
};

// Writes a new file under a unique name in the directory of `target` and puts
// it in place of `target` in one rename. Nothing at `target` changes until
// commit() succeeds; on any failure (or without commit) the new file is
// removed. Writes are buffered and go out in pieces of buffer_size bytes; each
// piece is one "write" for WriteFaults.
constexpr std::size_t kReplacementBuffer = 1 << 20;

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { abandon(); }

  // Creates "<target>.kestro-tmp.XXXXXX" (mkostemp) with the mode, and where
  // the system allows it the owner and group, of the existing target (0644
  // and the creator's when there is none). A target that is a symbolic link
  // stands for the file it points to: that file is the one replaced.
  [[nodiscard]] WriteStatus create(const std::string& target, const WriteFaults& faults = {},
                                   std::size_t buffer_size = kReplacementBuffer);
  [[nodiscard]] WriteStatus write(std::string_view bytes);
  // Appends the first `size` bytes of `from` (read from offset 0) without
  // passing them through this program where the kernel can: a reflink of the
  // whole file on a file system that shares blocks (an empty new file only),
  // else copy_file_range; where neither works (another file system, an old
  // kernel) the bytes go through write(). The bytes copied count in
  // bytes_written(). Each piece the kernel copies is one write for
  // WriteFaults (a test that injects a write fault gets the write() path).
  [[nodiscard]] WriteStatus copy_from(int from, uint64_t size);
  // Flushes and starts the new file's writeback without waiting for it, so
  // that the fsync later finds less to do (nothing is promised yet).
  void start_writeback();
  // Flushes and fsyncs the new file (commit() does this when not done yet).
  [[nodiscard]] WriteStatus sync();
  // Renames the synced new file over the target and fsyncs the directory.
  [[nodiscard]] WriteStatus commit();
  // Removes the new file (if any) and forgets it.
  void abandon();

  const std::string& temp_path() const { return temp_path_; }
  uint64_t bytes_written() const { return written_; }
  // The new file's descriptor (read-write), until commit or abandon.
  int fd() const { return fd_; }

 private:
  WriteStatus flush();
  WriteStatus raw_write(std::string_view bytes);
  WriteStatus copy_in(int from, uint64_t size);

  int fd_ = -1;
  std::string target_, temp_path_;
  std::string buffer_;
  std::size_t buffer_limit_ = kReplacementBuffer;
  uint64_t written_ = 0;
  WriteFaults faults_;
  int writes_ = 0;
  bool failed_ = false;
  bool synced_ = false;
};

// What a ReplacementFile's name puts between the target's name and the six
// characters mkostemp chooses, so that a later writer can tell a work file
// that a killed run left behind from anything else in the directory.
inline constexpr std::string_view kReplacementMark = ".kestro-tmp.";

// The file a ReplacementFile for `target` replaces: the target itself, or
// the file it points to when it is a symbolic link.
std::string replacement_target(const std::string& target);

// Removes the work files of ReplacementFiles for `target` (its name, the
// mark and six characters, a regular file) last changed before `started`:
// the leftovers of a writer that was killed before it could remove them. To
// be called under the writers' lock, which every writer of such a file holds
// while it exists, with `started` the moment this run began, so that nothing
// a run newer than this one made is touched. Returns the number removed; the
// names removed go to *removed.
std::size_t remove_stale_replacements(const std::string& target, const struct timespec& started,
                                      std::vector<std::string>* removed = nullptr);

// A file as a reader saw it: which file it was and the bytes it held, so
// that a writer can tell it from a new file put at the same path meanwhile
// (a board that gave the node to the next caller writes his drop file there).
// A new file may be given the inode number of one just removed: then its
// bytes are what tells it apart (byte for byte the same, it holds nothing
// else).
struct FileSeen {
  bool known = false;
  uint64_t device = 0, inode = 0;
  std::string bytes;
  bool whole = false;  // `bytes` is the whole file
};
// The file behind an open descriptor, read from offset 0: at most
// `max_bytes` (whole false when there was more). 0 or an errno.
[[nodiscard]] int see_open_file(int fd, std::size_t max_bytes, FileSeen& out);

// What a checked replace did.
struct CheckedReplace {
  WriteStatus status;
  bool replaced = false;  // the new bytes are in place
  FileSeen now;           // the file now at the path, when replaced
  std::string reason;     // why not, for kChanged: what differs
};
// Replaces the file at `target` by `bytes` through a ReplacementFile, but
// only if the file there is still `expected`, whole: the same device and
// inode and the same bytes, checked once the new file is synced, just before
// the rename. Otherwise nothing changes: kChanged with the reason.
[[nodiscard]] CheckedReplace replace_if_unchanged(const std::string& target,
                                                  const FileSeen& expected,
                                                  std::string_view bytes,
                                                  const WriteFaults& faults = {});

}  // namespace kestro
