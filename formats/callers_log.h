// The BBS callers log: a file of 64-byte records, each 62 characters of text
// (cut, or filled up with spaces) and CR LF. Programs only append to it.
//
// Line forms: information lines start with eight spaces, events with five
// spaces and "** ", errors with six spaces and "***** ". A control byte
// (CR, LF, NUL, ...) inside the text would split or end the record, so each
// one is stored as a space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

class Clock;

constexpr std::size_t kCallersLogTextSize = 62;
constexpr std::size_t kCallersLogRecordSize = 64;

// The text as one record: 62 characters and CR LF.
std::string format_callers_line(std::string_view text);
// "        " + text, "     ** " + text, "      ***** " + text, as one record.
std::string format_callers_info(std::string_view text);
std::string format_callers_event(std::string_view text);
std::string format_callers_error(std::string_view text);

enum class CallersLogError { none, open, write };

struct CallersLogResult {
  CallersLogError error = CallersLogError::none;
  int errno_value = 0;       // why open or write failed (ENOSPC for a short write)
  std::ptrdiff_t written = 0;  // bytes of the records written ("Wrote %d bytes")
  bool ok() const { return error == CallersLogError::none; }
};

// Every append starts at a record boundary, since the BBS reads the log
// backwards by 64 bytes: a log whose last record was torn (a power loss
// cut a write short) has that record filled up first, under a lock that
// our own writers share (an exclusive lock on the first record, waited for
// at most kCallersLogLockWaitMs): blanks up to its 62 characters and its
// CR LF, so the bytes that reached the disk stay and every later record
// stands where the BBS looks for it. The fill goes out in the same write
// as the records. When the lock cannot be had the records are appended as
// they are, without the fill.
constexpr int64_t kCallersLogLockWaitMs = 2000;

// The bytes that complete a torn last record of a log `size` bytes long
// ("" when it ends at a record boundary).
std::string callers_log_fill(uint64_t size);

// Appends one record: opens with O_WRONLY | O_APPEND | O_CREAT (creating
// the log, never truncating it), writes the bytes in one write and closes.
// A short write is a write failure, and the part written is cut off again.
// The lock is waited for through `clock` (none: the real clock).
[[nodiscard]] CallersLogResult append_callers_log(const std::string& path,
                                                  std::string_view record,
                                                  Clock* clock = nullptr);

// Appends records (any number of whole 64-byte records) to a callers log
// that must already exist: it is never created. The file is opened without
// blocking and must be a regular file; everything goes in one write, so the
// lines of one log-off stay together. An open failure is `open` (ENOENT when
// the log does not exist).
[[nodiscard]] CallersLogResult append_existing_callers_log(const std::string& path,
                                                           std::string_view records,
                                                           Clock* clock = nullptr);

}  // namespace kestro
