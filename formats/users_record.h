// The PCBoard USERS file: one 400-byte record per user, no header; record n
// (from 1) starts at (n - 1) * 400. Old PCBoard versions (old PCBOARD.SYS
// layout) use 256-byte records, which are read but never written.
//
// Raw layout (numbers little-endian, texts space-padded):
//   off size field              off size field
//     0  25  name               123  30  comment1
//    25  24  city               153  30  comment2
//    49  12  password           183   2  elapsed_today
//    61  13  business_phone     185   6  expiration_date (YYMMDD)
//    74  13  home_phone         191   1  expired_security
//    87   6  last_date_on       192   1  last_conference
//    93   5  last_time_on       193   5  conf_registered
//    98   1  expert_mode        198   5  conf_expired
//    99   1  protocol           203   5  conf_selected
//   100   1  user_flags         208   8  total_downloaded
//   101   6  last_dir_scan      216   8  total_uploaded
//   107   1  security_level     224   1  delete_flag
//   108   2  times_on           225 160  last_read (40 x 4)
//   110   1  user_page_length   385  15  (not decoded, kept)
//   111   2  uploads
//   113   2  downloads
//   115   8  downloaded_today
// Bit 0 of user_flags (byte 100) tells PCBoard that another program changed
// the record; the door sets it whenever it writes a changed record.
//
// RawUserRecord keeps the bytes as read plus the door's patched copy, so that
// a write-back changes only the fields the door changed; everything else goes
// back exactly as read. The write-back re-reads the record under a lock, so a
// change made meanwhile on another node survives.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace kestro {

struct WriteSteps;

class Clock;

constexpr std::size_t kUsersRecordSize = 400;
constexpr std::size_t kOldUsersRecordSize = 256;
constexpr std::size_t kUserNameSize = 25;
constexpr std::size_t kUserFlagsOffset = 100;
constexpr std::uint8_t kUserFlagChanged = 0x01;  // bit 0 of user_flags
constexpr int kLastReadEntries = 40;

// Decoded record. Texts marked "trimmed" have trailing spaces removed
// (keeping at least one character); the others hold the stored characters.
struct UserRecord {
  std::string name;              // trimmed, 25
  std::string city;              // trimmed, 24
  std::string password;          // trimmed, 12
  std::string business_phone;    // 13 as stored
  std::string home_phone;        // 13 as stored
  std::string last_date_on;      // 6, YYMMDD
  std::string last_time_on;      // 5, HH:MM
  char expert_mode = 0;
  char protocol = 0;
  std::uint8_t user_flags = 0;
  std::string last_dir_scan;     // 6
  int security_level = 0;        // stored in one byte
  int times_on = 0;              // 16-bit
  int user_page_length = 0;      // one byte
  int uploads = 0;               // 16-bit
  int downloads = 0;             // 16-bit
  std::array<std::uint8_t, 8> downloaded_today{};
  std::string comment1;          // 30 as stored
  std::string comment2;          // 30 as stored
  int elapsed_today = 0;         // 16-bit
  std::string expiration_date;   // 6, YYMMDD
  std::uint8_t expired_security = 0;
  std::uint8_t last_conference = 0;
  std::array<std::uint8_t, 5> conf_registered{};
  std::array<std::uint8_t, 5> conf_expired{};
  std::array<std::uint8_t, 5> conf_selected{};
  std::array<std::uint8_t, 8> total_downloaded{};
  std::array<std::uint8_t, 8> total_uploaded{};
  char delete_flag = 0;
  std::array<std::array<std::uint8_t, 4>, kLastReadEntries> last_read{};
};

// The fields door_user_update can copy back; each last_read entry is a field
// of its own (user_field_last_read(i)).
enum class UserField : std::uint8_t {
  name, city, password, business_phone, home_phone, last_date_on, last_time_on,
  expert_mode, protocol, user_flags, last_dir_scan, security_level, times_on,
  user_page_length, uploads, downloads, downloaded_today, comment1, comment2,
  elapsed_today, expiration_date, expired_security, last_conference,
  conf_registered, conf_expired, conf_selected, total_downloaded, total_uploaded,
  delete_flag,
  last_read_first,
  last_read_last = last_read_first + kLastReadEntries - 1,
  count
};
constexpr UserField user_field_last_read(int index) {
  return static_cast<UserField>(static_cast<int>(UserField::last_read_first) + index);
}
using UserFieldSet = std::bitset<static_cast<std::size_t>(UserField::count)>;

// Raw offset and width of a field in the 400-byte record.
struct UserFieldPlace {
  std::size_t offset;
  std::size_t size;
};
UserFieldPlace user_field_place(UserField f);

// Decodes a 400-byte record (new layout).
UserRecord decode_user_record(Bytes raw400);
// Decodes the beginning of an old 256-byte record: name, city, password,
// phones, last_date_on from MM-DD-YY at 87, last_time_on at 95, expert_mode
// 100, protocol 101, user_flags 102; the rest stays zero.
UserRecord decode_old_user_record(Bytes raw256);
// Encodes a whole record from decoded fields (texts space-padded, bytes
// 385-399 zero). For building user files from code; the door itself patches
// its raw copy instead.
std::array<std::uint8_t, kUsersRecordSize> encode_user_record(const UserRecord& rec);
// Copies one field of `rec` into `raw` in the record's layout: name, city,
// password, phones, comments up to their width and space-padded; everything
// else byte for byte. Returns true when the raw bytes changed.
bool put_user_field(const UserRecord& rec, UserField f, MutableBytes raw400);

// The caller's record as read, and the door's patched copy of it.
class RawUserRecord {
 public:
  RawUserRecord() = default;
  // Takes exactly 400 bytes.
  explicit RawUserRecord(Bytes raw400);

  const std::array<std::uint8_t, kUsersRecordSize>& as_read() const { return as_read_; }
  const std::array<std::uint8_t, kUsersRecordSize>& bytes() const { return bytes_; }
  UserRecord decode() const { return decode_user_record(bytes_); }

  // door_user_update: copies field f of `rec` into the patched copy. The
  // field is remembered as changed when its bytes now differ from those read
  // (setting a field back to what it was forgets it again).
  void update(const UserRecord& rec, UserField f);
  const UserFieldSet& changed() const { return changed_; }
  bool is_changed() const { return changed_.any(); }

  // The exit rule applied to a fresh copy of the record read from the file:
  // the changed fields' bytes of the patched copy are put into `fresh`, and
  // bit 0 of byte 100 is set. No other byte of `fresh` changes.
  void apply_changes_to(MutableBytes fresh400) const;
  // The undo of that: the changed fields and byte 100 as they were read.
  void restore_read_bytes_to(MutableBytes fresh400) const;

 private:
  std::array<std::uint8_t, kUsersRecordSize> as_read_{};
  std::array<std::uint8_t, kUsersRecordSize> bytes_{};
  UserFieldSet changed_;
};

// Errors of reading the caller's record, numbered as start-up reports them.
enum class UsersError : std::uint8_t {
  none = 0,
  open = 4,   // the USERS file cannot be opened
  seek = 5,   // the record's position cannot be reached (record number 0 or less)
  read = 6,   // the record cannot be read, or is only partly there
};

// What the exit write-back did.
enum class UserWriteResult : std::uint8_t {
  written,          // the changed fields were written
  not_changed,      // nothing to write
  record_one,       // the sysop's record 1 is never written
  name_changed,     // the record now holds another user: not written
  lock_timed_out,   // another program held the record too long: not written
  io_error,         // a read, write, sync or lock failed (errno_value says why);
                    // the record holds what it held before
  io_error_torn,    // as io_error, but the record could not be put back as it
                    // was: it may hold the change, or part of it
};

// The open USERS file of a visit (read and write, sharing allowed).
class UsersFile {
 public:
  UsersFile() = default;
  ~UsersFile();
  UsersFile(const UsersFile&) = delete;
  UsersFile& operator=(const UsersFile&) = delete;
  UsersFile(UsersFile&& other) noexcept;
  UsersFile& operator=(UsersFile&& other) noexcept;

  [[nodiscard]] UsersError open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  void close();
  int errno_value() const { return errno_; }

  // Reads record `record_number` (from 1) of `record_size` bytes (400, or
  // 256 for the old layout) into `out` (resized to record_size). A record
  // not wholly in the file is read error 6.
  [[nodiscard]] UsersError read_record(int record_number, std::size_t record_size,
                                       std::vector<std::uint8_t>& out);

  // The exit write-back of the caller's record: nothing for record 1 or an
  // unchanged record; otherwise lock the record's 400 bytes (waiting at most
  // max_wait_ms on `clock`), re-read it, check that it still holds the name
  // that was read, apply only the changed fields (RawUserRecord::
  // apply_changes_to), write the 400 bytes in one write, fdatasync them and
  // read them back, unlock. When the write, the sync or the check fails, the
  // record's bytes as found under the lock are written back (and synced), so
  // that a record the door reports as not written is not written: io_error;
  // io_error_torn when even that fails.
  [[nodiscard]] UserWriteResult write_back(int record_number, const RawUserRecord& rec,
                                           Clock& clock, int max_wait_ms);

  // Undoes a write_back that succeeded: the changed fields of `rec` get the
  // bytes they had when the record was read (RawUserRecord::as_read), and
  // byte 100 too, under the same lock, check of the name, sync and read-back.
  // Not written: nothing to undo (record 1, no change).
  [[nodiscard]] UserWriteResult restore(int record_number, const RawUserRecord& rec, Clock& clock,
                                        int max_wait_ms);

  // Tests only: the seam that counts (and fails, or stops at) this file's
  // write-like steps.
  void set_write_steps(WriteSteps* steps) { steps_ = steps; }

 private:
  // Under the record's lock: `change` turns the record as it is now into
  // the record to write; written, synced and read back, or put back as found.
  template <typename Change>
  UserWriteResult rewrite_record(int record_number, const RawUserRecord& rec, Clock& clock,
                                 int max_wait_ms, Change change);

  int fd_ = -1;
  int errno_ = 0;
  WriteSteps* steps_ = nullptr;
};

}  // namespace kestro
