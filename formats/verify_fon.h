// VERIFY.FON, the database of verified numbers: its 78-byte line and the
// searches the door runs before a callback. Its writers are in
// verify_lock.h (the writers' lock, the locked rewrite and backup) and
// verify_append.h (the door's append after a callback).
//
// Line layout (one VerifyEntry, exactly 78 bytes, no header in the file):
//   cols  size field
//    0-11  12  phone           AAA-PPP-SSSS
//   12      1  (a space)
//   13-37  25  user_name       padded with spaces on the right
//   38-75  38  verified_stamp  "  Verified => " + "Www Mmm dd hh:mm:ss yyyy"
//   76-77   2  CR LF
//
// Readers take no lock: every line reaches the file in one whole 78-byte
// write, and a line still without its LF is not examined. The door's
// searches read runs of whole entries straight from a mapping of the file
// and everything else with read(); a file cut shorter under the mapping is
// read on with read() from where the search was (platform/mapped_file.h).
//
// Paths here are Linux paths (resolve DOS paths with resolve_dos_path first).
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/line_reader.h"
#include "platform/clock.h"
#include "platform/mapped_file.h"

namespace kestro {

constexpr std::size_t kVerifyLineSize = 78;
constexpr std::size_t kVerifyPhoneOffset = 0, kVerifyPhoneSize = 12;
constexpr std::size_t kVerifyNameOffset = 13, kVerifyNameSize = 25;
constexpr std::size_t kVerifyStampOffset = 38, kVerifyStampSize = 38;
constexpr std::size_t kVerifyDateTimeSize = 24;  // "Www Mmm dd hh:mm:ss yyyy"
static_assert(kVerifyStampOffset + kVerifyStampSize + 2 == kVerifyLineSize);
static_assert(kVerifyNameOffset + kVerifyNameSize == kVerifyStampOffset);

// The English day and month names of the stamp.
inline constexpr const char* kVerifyDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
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
  // The whole 78-byte line with CR LF; a control byte in a field is stored
  // as a blank, so the line is always one line.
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
// A control byte in the number or the name (a drop file's name field may hold
// CR LF) is stored as a blank: inside the line it would split it in two, and
// 25 bytes are enough to forge a whole entry for another number.
VerifyEntry make_verify_entry(std::string_view phone, std::string_view full_name,
                              const DateTime& when);
// The name the searches look for: its control bytes blanked as the entry
// stores them, trailing blanks removed.
std::string verify_name_key(std::string_view name);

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

// How the scanner gets at the file's bytes: runs of whole entries straight
// from a mapping of the file (the default; anything else, and whatever is
// appended after the open, by read()), or by read() alone.
enum class VerifySource : uint8_t { kMapped, kRead };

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
  // `block_size` is the bytes of one read, and of one stretch of the
  // mapping between two progress calls.
  [[nodiscard]] VerifyReadStatus open(const std::string& path, std::string_view phone,
                                      std::string_view name,
                                      std::size_t block_size = kVerifySearchBlock,
                                      VerifySource source = VerifySource::kMapped);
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
  // The file as it was when opened. The reader's position is the scan's
  // position in both ways of reading: it is moved on over what was passed in
  // the mapping.
  MappedFile map_;
  std::size_t block_size_ = kVerifySearchBlock;
  bool in_map_ = false;
  uint64_t left_map_at_ = 0;  // where the mapping last handed over to the reader
  std::string phone_key_, name_key_;
  bool want_phone_ = false, want_name_ = false, at_end_ = false;
  VerifyReadStatus status_;
  std::optional<VerifyHit> phone_, name_;
};

// The pass over runs of whole entries compares 32 bytes at a time where the
// processor has AVX2 (the searches start with it then), 16 (SSE2)
// otherwise. For the tests of each: chooses one; false if the processor
// lacks AVX2, and the SSE2 pass is used.
enum class VerifyEntryPass : uint8_t { kAvx2, kSse2 };
bool use_verify_entry_pass(VerifyEntryPass pass);

// One search only (the same pass with the other key empty).
[[nodiscard]] VerifySearch find_verify_phone(const std::string& path, std::string_view phone,
                                             const VerifyProgress& progress = {});
[[nodiscard]] VerifySearch find_verify_name(const std::string& path, std::string_view name,
                                            const VerifyProgress& progress = {});

}  // namespace kestro
