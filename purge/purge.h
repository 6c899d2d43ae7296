// The purge itself, without its screen: the BBS user file's names read once
// into an index, VERIFY.FON streamed once under the writers' lock, and the
// entries of the users that still exist written in user-file order.
//
// The rule: a VERIFY.FON line belongs to a user when its name field (columns
// 13-37, trailing blanks removed) equals the user's name (the record's first
// 25 bytes, trailing blanks removed) -- the same rule as the door's name
// search. Each user keeps his first line; a name that appears in several
// user records keeps one line; an empty name matches nothing. Memory grows
// with the number of users (about 50 bytes each, user_index.h), not with
// the size of VERIFY.FON.
//
// The screen, the messages and the order of the run are in kstpurge.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/replacement_file.h"
#include "formats/verify_lock.h"
#include "purge/user_index.h"

namespace kestro {

enum class UserFileError : uint8_t {
  kNone,
  kOpen,        // cannot be opened (err_no says why)
  kNotRegular,  // a device, FIFO, socket or directory: never read
  kRead,        // a read failed
  kNoRecord,    // shorter than one complete record
  kStopped,     // the stop flag was seen while reading
};
struct UserFileStatus {
  UserFileError error = UserFileError::kNone;
  int err_no = 0;
  bool ok() const { return error == UserFileError::kNone; }
};

// The USERS file, opened read-only. It is read-only input to the purge: it
// is opened without blocking (a FIFO in its place must not hang the run),
// refused unless it is a regular file, and read only up to the size it had
// when it was opened, so a file that grows meanwhile cannot keep the run going.
class UserFile {
 public:
  UserFile() = default;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  ~UserFile() { close(); }

  // kOpen when it cannot be opened, kNotRegular when it is no regular file
  // (a directory is EISDIR), kNoRecord when it is shorter than one record.
  [[nodiscard]] UserFileStatus open(const std::string& linux_path);
  void close();

  // Reads every complete 400-byte record (of the size at open) in large
  // blocks; a partial record at the end is left out. on_record(number from
  // 1, raw 25-byte name) is called for each. `stop` is asked before every
  // block: kStopped. kNoRecord when no complete record was read.
  [[nodiscard]] UserFileStatus read_names(
      UserIndex& index,
      const std::function<void(uint64_t number, std::string_view raw_name)>& on_record = {},
      uint64_t* records = nullptr, const std::function<bool()>& stop = {});

  // The size the file had when it was opened.
  uint64_t size_at_open() const { return size_at_open_; }

 private:
  int fd_ = -1;
  uint64_t size_at_open_ = 0;
};

// "Cannot open users file " with the name as given and the reason; the Linux
// path it resolved to is named too when it differs. An empty name is said
// to be missing rather than printed as nothing, and bytes that would not
// show (control characters) are written as \xNN.
std::string users_file_open_message(std::string_view as_given, const std::string& linux_path,
                                    const UserFileStatus& status);

// VERIFY.FON as it was just before the user file was read: a line added
// after that may belong to a user the board created meanwhile, whom the
// names read do not know. The file is held open from then on, so that the
// file locked later can be told for the same one (its inode cannot be
// taken by another file while it is open).
class VerifySnapshot {
 public:
  VerifySnapshot() = default;
  VerifySnapshot(const VerifySnapshot&) = delete;
  VerifySnapshot& operator=(const VerifySnapshot&) = delete;
  ~VerifySnapshot() { close(); }

  // Notes the file at the path (nothing when it cannot be opened).
  void take(const std::string& linux_path);
  void close();
  // The locked descriptor is the file noted: every line that starts at or
  // after size() was added since. False when nothing was noted, or the file
  // was replaced meanwhile (a deletion, another purge).
  bool same_file(int locked_fd) const;
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct PurgeCounts {
  uint64_t lines_read = 0;    // lines of the old VERIFY.FON
  uint64_t lines_kept = 0;    // lines of the new one
  uint64_t lines_unknown_kept = 0;  // of them: added after the users were read, no user's
};

// Lines starting at or after this offset are added since the users were read.
constexpr uint64_t kNoLineIsNew = ~uint64_t{0};

// Rewrites the locked VERIFY.FON keeping, in user order, each user's first
// line. A line shorter than a whole entry (a tail torn by a power loss) is
// kept only while its user has no whole one: his first whole entry takes
// its place. Lines that start at or after `new_from` and belong to no user
// of the index (added since the users were read, maybe for a user created
// meanwhile) cannot be judged and are kept, after the users' lines in their
// file order. Lines are read to their LF whatever their length; a kept line
// keeps its bytes and ends in CR LF (one is put on a line that lacks it).
// on_match(slot) is called when a user's line is kept. `stop` is asked now
// and then (every few thousand lines, and before the new file is written);
// when it says yes the run ends with kStopped. `before_rename`, when given,
// is asked once the new file is written and synced: only when it is ok does
// the new file take VERIFY.FON's place (the backup made meanwhile is waited
// for there). On any failure the old file stays as it was.
[[nodiscard]] WriteStatus purge_verify_lines(
    VerifyLock& lock, const UserIndex& users, PurgeCounts* counts = nullptr,
    const std::function<void(std::size_t slot)>& on_match = {}, const WriteFaults& faults = {},
    std::size_t buffer_size = kReplacementBuffer, const std::function<bool()>& stop = {},
    uint64_t new_from = kNoLineIsNew, const VerifyRewriteGate& before_rename = {});

}  // namespace kestro
