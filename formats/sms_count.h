// VERIFY.SMS, beside VERIFY.FON: one line for every verification code the
// door sent by text message, so that no number gets more than a few codes a
// day from all the nodes together (a door that texts any number a stranger
// types could otherwise flood someone's phone).
//
// Line layout (38 bytes, no header; the code itself is never in the file):
//   cols  size
//    0-15  16  the number the message went to, "+18135550123", blank-padded
//   16      1  a space
//   17-35  19  the local date and time it was sent, "1992-03-02 07:00:00"
//   36-37   2  CR LF
//
// Every writer holds an exclusive open-file-description lock on the whole
// file (the same kind of lock VERIFY.FON's writers take) while it reads the
// file, counts, and adds its line; lines older than the window are dropped
// when a line is added. A line that does not parse (a torn tail, a hand
// edit) is left out of the count and dropped at the next rewrite. That
// rewrite goes in place (the lock stays on the one file) and first blanks
// out what it no longer needs before the file is cut to its new length, so
// a writer killed between the two leaves no line twice. A file larger than
// a day's messages can be (kSmsCountMaxBytes) is not read: an error.
//
// Paths here are Linux paths (resolve DOS paths with resolve_dos_path first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace kestro {

constexpr std::size_t kSmsCountLineSize = 38;
constexpr std::size_t kSmsCountNumberSize = 16;
constexpr int64_t kSmsCountWindowSeconds = 24 * 60 * 60;
constexpr int64_t kSmsCountLockWaitMs = 30000;
// 4 MiB: 110,000 codes in a day, far more than a board's nodes can send.
constexpr int64_t kSmsCountMaxBytes = int64_t{4} << 20;

struct WriteSteps;

struct SmsCountEntry {
  std::string number;  // "+18135550123"
  DateTime sent;       // local time
};

// The 38-byte line of an entry (the number cut to 16 characters).
std::string sms_count_line(const SmsCountEntry& entry);
// The entries of a file's content, in order; lines that do not parse are
// passed over.
std::vector<SmsCountEntry> parse_sms_count_file(std::string_view content);
// Entries sent less than kSmsCountWindowSeconds before `now`, or less than
// that after it (a clock set back a little does not free a number; one set
// back a year does not hold every number it texted for a year).
bool sms_count_recent(const SmsCountEntry& entry, const DateTime& now);

enum class SmsReserveStatus : uint8_t {
  granted,   // under the limit: the line is in the file (synced)
  limit,     // `limit` recent codes went to the number already; nothing written
  failed,    // the file cannot be opened, locked, read or written (error)
};

struct SmsReserveResult {
  SmsReserveStatus status = SmsReserveStatus::failed;
  int recent = 0;         // codes to the number within the window, before this one
  int error = 0;          // errno for failed
  std::string what;       // "open", "lock", "size", "read", "write", "sync" for failed
};

// Counts the codes sent to `number` within the window and, when fewer than
// `limit`, records one more at `now`; all under the writers' lock, the file
// created when missing. `steps`: a test's fault seam for the writes.
SmsReserveResult reserve_sms_count(const std::string& path, const std::string& number,
                                   const DateTime& now, int limit, Clock& clock,
                                   int64_t max_wait_ms = kSmsCountLockWaitMs,
                                   WriteSteps* steps = nullptr);

}  // namespace kestro
