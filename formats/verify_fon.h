// VERIFY.FON, the database of verified numbers: its 78-byte line, the
// searches the door runs before a callback, the locked append after one, and
// the safe rewrite that the door's maintenance and KSTPURGE use.
//
// Line layout (one VerifyEntry, exactly 78 bytes, no header in the file):
//   cols  size field
//    0-11  12  phone           AAA-PPP-SSSS
//   12      1  (a space)
//   13-37  25  user_name       padded with spaces on the right
//   38-75  38  verified_stamp  "  Verified => " + "Www Mmm dd hh:mm:ss yyyy"
//   76-77   2  CR LF
//
// Writers: the append, the maintenance rewrite and the purge. Every one of
// them holds an exclusive open-file-description lock on the first 78 bytes
// (the region the DOS record lock used), so they exclude one another on every
// node. A rewriter keeps the lock from before its backup until after its
// rename; it replaces the file by writing a new file under a unique name in
// the same directory, fsync, and renaming it over the old one (keeping the
// old one's spelling). Whoever is granted the lock first checks that its
// descriptor is still the file at the path (same device and inode) and if
// not reopens and locks again, so a line appended while a rewrite ran lands
// in the new file. Readers take no lock: every line reaches the file in one
// whole 78-byte write, and a line still without its LF is not examined.
//
// Paths here are Linux paths (resolve DOS paths with resolve_dos_path first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

#include "formats/line_reader.h"
#include "platform/clock.h"

namespace kestro {

constexpr std::size_t kVerifyLineSize = 78;
constexpr std::size_t kVerifyPhoneOffset = 0, kVerifyPhoneSize = 12;
constexpr std::size_t kVerifyNameOffset = 13, kVerifyNameSize = 25;
constexpr std::size_t kVerifyStampOffset = 38, kVerifyStampSize = 38;
constexpr std::size_t kVerifyDateTimeSize = 24;  // "Www Mmm dd hh:mm:ss yyyy"
static_assert(kVerifyStampOffset + kVerifyStampSize + 2 == kVerifyLineSize);
static_assert(kVerifyNameOffset + kVerifyNameSize == kVerifyStampOffset);

// The writers' lock region.
constexpr int64_t kVerifyLockStart = 0;
constexpr int64_t kVerifyLockLength = static_cast<int64_t>(kVerifyLineSize);
// How long a writer waits for another node's lock before giving up.
constexpr int64_t kVerifyLockWaitMs = 30000;

// The English day and month names of the stamp.
inline constexpr const char* kVerifyDayNames[7] = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
inline constexpr const char* kVerifyMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The stamp's fixed start, before the date and time.
inline constexpr std::string_view kVerifyStampPrefix = "  Verified => ";

// The blanks removed from the end of a name: space, tab, CR, LF, VT, FF.
bool is_name_blank(char c);
std::string_view trim_name_blanks(std::string_view s);

// ---- The line --------------------------------------------------------------

// One line with its fields as stored (fixed widths, padding kept).
struct VerifyEntry {
  std::string phone;           // 12 characters
  std::string user_name;       // 25 characters, space-padded
  std::string verified_stamp;  // 38 characters

  // The name with trailing blanks removed: what the searches compare.
  std::string_view name() const { return trim_name_blanks(user_name); }
  // The whole 78-byte line with CR LF.
  std::string line() const;
  friend bool operator==(const VerifyEntry&, const VerifyEntry&) = default;
};

// "Www Mmm dd hh:mm:ss yyyy": English day and month names, zero-padded day,
// 24-hour clock. The weekday is computed from the date, not taken from `t`.
std::string format_verify_datetime(const DateTime& t);
// Reads the 24-character form back (day names are checked against the date
// only loosely: any of the seven names is accepted). nullopt if malformed.
std::optional<DateTime> parse_verify_datetime(std::string_view text);

// The entry the door writes after a successful callback: the number (cut or
// space-padded to 12), the name (cut or space-padded to 25), the stamp of `when`.
VerifyEntry make_verify_entry(std::string_view phone, std::string_view full_name,
                              const DateTime& when);

// A stored line as an entry. Accepts the line with or without its CR LF (or
// a lone LF); fields beyond the line's end come out space-filled. A line that
// holds a CR or LF inside its 76 characters is not an entry: nullopt.
std::optional<VerifyEntry> parse_verify_line(std::string_view line);

// The line is exactly 78 bytes, ends in CR LF and holds no other CR or LF.
bool is_well_formed_verify_line(std::string_view line);

// A line without its terminator (a trailing LF, then a CR before it).
std::string_view verify_line_body(std::string_view line);
// The line as a rewrite stores it: its bytes up to the terminator, then
// CR LF. A whole line comes out as it was; a lone LF, or a last line that
// never got its LF (a torn line), gets CR LF.
std::string terminated_verify_line(std::string_view line);

// The name field of a stored line (columns 13-37, or as much of them as the
// line has before its terminator), trailing blanks removed.
std::string_view verify_line_name(std::string_view line);
// The line's phone field equals `phone` (12 characters; an empty or shorter
// number matches nothing, and so does a line shorter than 12 characters).
bool verify_line_phone_is(std::string_view line, std::string_view phone);
// The line's name field equals `name` once trailing blanks are removed from
// both; an empty name matches nothing.
bool verify_line_name_is(std::string_view line, std::string_view name);

// ---- Reading ---------------------------------------------------------------

enum class VerifyReadError : uint8_t { kNone, kOpen, kRead };
struct VerifyReadStatus {
  VerifyReadError error = VerifyReadError::kNone;
  int err_no = 0;
  bool ok() const { return error == VerifyReadError::kNone; }
};

// Called now and then with the number of lines examined so far (once per
// block read and once at the end), so the door can pace its working mark.
using VerifyProgress = std::function<void(uint64_t lines)>;

// Sees each line, terminator included; returns false to stop the scan.
// `number` counts from 1; `offset` is the line's byte offset in the file.
using VerifyLineVisitor =
    std::function<bool(std::string_view line, uint64_t number, uint64_t offset)>;

struct VerifyScanOptions {
  std::size_t block_size = 1 << 20;  // bytes per read
  // A last line without LF is seen too (the purge copies it); the door's
  // searches leave it out, as it may be an append still on its way.
  bool include_unterminated_last = false;
};

// Reads the open descriptor from its current position to the end in large
// blocks and passes each line to `visit`, whole (read to its LF whatever its
// length). The number of lines seen goes to *lines_seen.
[[nodiscard]] VerifyReadStatus scan_verify_fd(int fd, const VerifyLineVisitor& visit,
                                              const VerifyScanOptions& options = {},
                                              const VerifyProgress& progress = {},
                                              uint64_t* lines_seen = nullptr);

struct VerifyHit {
  uint64_t line_number = 0;  // from 1
  uint64_t offset = 0;       // byte offset of the line
  std::string line;          // as stored, with its CR LF
};

struct VerifySearch {
  VerifyReadStatus status;
  std::optional<VerifyHit> phone;  // first line whose phone field equals the number
  std::optional<VerifyHit> name;   // first line whose name field equals the name
  uint64_t lines = 0;              // lines examined
};

// The door's two searches in one pass over the file: the first line with the
// number and the first line with the name (either may be empty to skip that
// search). Stops as soon as both are found. The file is opened read-only and
// never created here. A missing file is kOpen with err_no ENOENT.
[[nodiscard]] VerifySearch search_verify_file(const std::string& path, std::string_view phone,
                                              std::string_view name,
                                              const VerifyProgress& progress = {},
                                              std::size_t block_size = 1 << 20);
// The door's two searches as it runs them, one after the other over one
// read of the file: the number search reads up to the line with the number
// (testing each line for the name as well), and the name search goes on
// from there only if the name was not among the lines already read. Each
// search's lines examined are those a search of its own would have read:
// up to its match, or the whole file.
enum class VerifyKey : uint8_t { kPhone, kName, kBoth };

class VerifyScanner {
 public:
  VerifyScanner() = default;
  VerifyScanner(const VerifyScanner&) = delete;
  VerifyScanner& operator=(const VerifyScanner&) = delete;
  VerifyScanner(VerifyScanner&& other) noexcept;
  VerifyScanner& operator=(VerifyScanner&& other) noexcept;
  ~VerifyScanner() { close(); }

  // Opens the file read-only (never creating it) for the number `phone`
  // (searched only when it has 12 characters) and `name` (trailing blanks
  // removed; searched only when not empty). kOpen with the errno on failure;
  // the open does not block, and anything but a regular file is refused
  // (EISDIR for a directory, EINVAL for a FIFO, socket or device).
  [[nodiscard]] VerifyReadStatus open(const std::string& path, std::string_view phone,
                                      std::string_view name,
                                      std::size_t block_size = kVerifySearchBlock);
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The name searched for (trailing blanks removed), "" when none.
  const std::string& name_key() const { return name_key_; }

  // Reads on until the key's line is found (kBoth: both keys) or the file
  // ends. `progress` is given the key's lines examined so far: when the
  // search starts (lines already read count), before each further block,
  // and when it ends.
  [[nodiscard]] VerifyReadStatus scan_until(VerifyKey key, const VerifyProgress& progress = {});

  const std::optional<VerifyHit>& phone() const { return phone_; }
  const std::optional<VerifyHit>& name() const { return name_; }
  // The lines the key's own search examines (0 for a key not searched).
  uint64_t examined(VerifyKey key) const;
  uint64_t lines_read() const;

  static constexpr std::size_t kVerifySearchBlock = std::size_t{1} << 18;

 private:
  bool done(VerifyKey key) const;

  int fd_ = -1;
  std::unique_ptr<LineReader> reader_;
  std::string phone_key_, name_key_;
  bool want_phone_ = false, want_name_ = false, at_end_ = false;
  VerifyReadStatus status_;
  std::optional<VerifyHit> phone_, name_;
};

// One search only (the same pass with the other key empty).
[[nodiscard]] VerifySearch find_verify_phone(const std::string& path, std::string_view phone,
                                             const VerifyProgress& progress = {});
[[nodiscard]] VerifySearch find_verify_name(const std::string& path, std::string_view name,
                                            const VerifyProgress& progress = {});

// ---- Writing ---------------------------------------------------------------

// Creates the file empty when it does not exist (O_CREAT without O_EXCL or
// O_TRUNC: an existing file, or one another node creates at the same moment,
// is left as it is). Returns 0 or an errno.
[[nodiscard]] int create_verify_file_if_missing(const std::string& path);

enum class VerifyWriteError : uint8_t {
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
};
struct VerifyWriteStatus {
  VerifyWriteError error = VerifyWriteError::kNone;
  int err_no = 0;
  bool ok() const { return error == VerifyWriteError::kNone; }
};
const char* verify_write_error_text(VerifyWriteError e);

// A fault seam for tests: makes the k-th write (counting from 1, every write
// call the writer makes) fail with EIO, or the fsync or the rename fail. The
// default injects nothing.
struct VerifyFaults {
  int fail_write_at = 0;
  bool fail_sync = false;
  bool fail_rename = false;
  bool short_write = false;  // the failing write writes part of its bytes first
};

// Appends one line (normally the 78 bytes of VerifyEntry::line()) at the end
// of the file, creating it if missing (O_CREAT, never truncating), under the
// writers' lock with the inode re-check. When the file does not end in LF
// (its last line torn or edited by hand), CR LF goes first, so the entry is a
// line of its own. A failed or short write is cut back to the size before, so
// every line stays whole; the error is returned.
[[nodiscard]] VerifyWriteStatus append_verify_entry(const std::string& path,
                                                    std::string_view line, Clock& clock,
                                                    int64_t max_wait_ms = kVerifyLockWaitMs,
                                                    const VerifyFaults& faults = {});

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
  [[nodiscard]] VerifyWriteStatus acquire(const std::string& path, Clock& clock,
                                          bool create, int64_t max_wait_ms = kVerifyLockWaitMs);
  void release();

  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Writes a new file under a unique name in the directory of `target` and puts
// it in place of `target` in one rename. Nothing at `target` changes until
// commit() succeeds; on any failure (or without commit) the new file is
// removed. Writes are buffered and go out in pieces of buffer_size bytes; each
// piece is one "write" for VerifyFaults.
constexpr std::size_t kVerifyWriteBuffer = 1 << 20;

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
  [[nodiscard]] VerifyWriteStatus create(const std::string& target,
                                         const VerifyFaults& faults = {},
                                         std::size_t buffer_size = kVerifyWriteBuffer);
  [[nodiscard]] VerifyWriteStatus write(std::string_view bytes);
  // Flushes and fsyncs the new file (commit() does this when not done yet).
  [[nodiscard]] VerifyWriteStatus sync();
  // Renames the synced new file over the target and fsyncs the directory.
  [[nodiscard]] VerifyWriteStatus commit();
  // Removes the new file (if any) and forgets it.
  void abandon();

  const std::string& temp_path() const { return temp_path_; }
  uint64_t bytes_written() const { return written_; }
  // The new file's descriptor (read-write), until commit or abandon.
  int fd() const { return fd_; }

 private:
  VerifyWriteStatus flush();
  VerifyWriteStatus raw_write(std::string_view bytes);

  int fd_ = -1;
  std::string target_, temp_path_;
  std::string buffer_;
  std::size_t buffer_limit_ = kVerifyWriteBuffer;
  uint64_t written_ = 0;
  VerifyFaults faults_;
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

// The rewrite of a locked VERIFY.FON: `produce` is given the locked file's
// descriptor (positioned at 0) and a ReplacementFile to fill; when it returns
// ok the new file is committed over lock.path(). The lock stays held
// throughout and afterwards (the caller releases it). On any failure the old
// file is left byte for byte as it was.
using VerifyRewriteProducer =
    std::function<VerifyWriteStatus(int locked_fd, ReplacementFile& out)>;
[[nodiscard]] VerifyWriteStatus rewrite_verify_file(
    VerifyLock& lock, const VerifyRewriteProducer& produce, const VerifyFaults& faults = {},
    std::size_t buffer_size = kVerifyWriteBuffer);

// Copies the locked file (from offset 0) to `backup_path` through a
// ReplacementFile, fsyncs it and checks the copy (size and bytes read back)
// before it takes the backup's name. Returns the bytes copied in *size.
[[nodiscard]] VerifyWriteStatus backup_verify_file(const VerifyLock& lock,
                                                   const std::string& backup_path,
                                                   uint64_t* size = nullptr,
                                                   const VerifyFaults& faults = {});

}  // namespace kestro
