// VERIFY.SMS: its line and the locked count-and-add.
#include "formats/sms_count.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "formats/replacement_file.h"
#include "platform/break_signal.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace kestro {

namespace {

// Counts the date and time as they stand, with no time zone, so the result is only good for the
// difference between two local times.
int64_t local_seconds(const DateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Checks nothing itself: parse_line runs digits() over each field first, and with at most four
// digits the int cannot overflow.
int number_of(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<SmsCountEntry> parse_line(std::string_view l) {
  // The line comes without its CR LF, so it must be exactly 36 characters. This test goes first
  // because it makes the fixed indexes below valid: the date part d then has 19 characters, 0 to
  // 18.
  if (l.size() != kSmsCountLineSize - 2 || l[kSmsCountNumberSize] != ' ') return std::nullopt;
  std::string_view number = l.substr(0, kSmsCountNumberSize);
  while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
  // Only trailing blanks were taken off, so a blank inside the number fails digits(), and a lone
  // "+" fails the size test.
  if (number.size() < 2 || number[0] != '+' || !digits(number.substr(1))) return std::nullopt;
  const std::string_view d = l.substr(kSmsCountNumberSize + 1);  // yyyy-mm-dd hh:mm:ss
  if (d[4] != '-' || d[7] != '-' || d[10] != ' ' || d[13] != ':' || d[16] != ':') return std::nullopt;
  for (size_t at : {0u, 5u, 8u, 11u, 14u, 17u}) {
    const size_t len = at == 0 ? 4 : 2;
    if (!digits(d.substr(at, len))) return std::nullopt;
  }
  SmsCountEntry e;
  e.number = std::string(number);
  e.sent.year = number_of(d.substr(0, 4));
  e.sent.month = number_of(d.substr(5, 2));
  e.sent.day = number_of(d.substr(8, 2));
  e.sent.hour = number_of(d.substr(11, 2));
  e.sent.minute = number_of(d.substr(14, 2));
  e.sent.second = number_of(d.substr(17, 2));
  if (e.sent.month < 1 || e.sent.month > 12 || e.sent.day < 1 || e.sent.day > 31 ||
      e.sent.hour > 23 || e.sent.minute > 59 || e.sent.second > 59)
    return std::nullopt;
  return e;
}

// Callers pass errno as an argument, so it is read before the unlock and close that run on their
// return could change it.
SmsReserveResult failed(const char* what, int err) {
  SmsReserveResult r;
  r.status = SmsReserveStatus::failed;
  r.what = what;
  r.error = err;
  return r;
}

}  // namespace

std::string sms_count_line(const SmsCountEntry& e) {
  std::string number = e.number.substr(0, kSmsCountNumberSize);
  number.resize(kSmsCountNumberSize, ' ');
  char when[32];
  // The remainders keep each field to its width, so that the line stays at 38 bytes: a year of
  // 12024 would print as 2024.
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", e.sent.year % 10000,
                e.sent.month % 100, e.sent.day % 100, e.sent.hour % 100, e.sent.minute % 100,
                e.sent.second % 100);
  return number + " " + when + "\r\n";
}

std::vector<SmsCountEntry> parse_sms_count_file(std::string_view content) {
  std::vector<SmsCountEntry> out;
  size_t start = 0;
  while (start < content.size()) {
    const size_t lf = content.find('\n', start);
    if (lf == std::string_view::npos) break;  // a tail without its line end is torn
    std::string_view l = content.substr(start, lf - start);
    // A line ending in LF alone is still counted, but sms_count_line gives it back with CR LF, so
    // the next granted call rewrites the file.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (auto e = parse_line(l)) out.push_back(std::move(*e));
    start = lf + 1;
  }
  return out;
}

bool sms_count_recent(const SmsCountEntry& entry, const DateTime& now) {
  // Both bounds are strict: a code sent at 07:00:00 still counts at 06:59:59 the next day (86399
  // seconds) and no longer at 07:00:00 (86400).
  const int64_t age = local_seconds(now) - local_seconds(entry.sent);
  return age < kSmsCountWindowSeconds && age > -kSmsCountWindowSeconds;
}

SmsReserveResult reserve_sms_count(const std::string& path, const std::string& number,
                                   const DateTime& now, int limit, Clock& clock,
                                   int64_t max_wait_ms, WriteSteps* steps) {
  const int fd = open_regular_file(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) return failed("open", errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  switch (lock_region(fd, 0, 0, LockKind::exclusive, clock, max_wait_ms)) {
    case LockResult::locked: break;
    // A stop signal ends the wait too: said as such, not as a lock held.
    case LockResult::timed_out: return failed("lock", break_requested() ? EINTR : EAGAIN);
    case LockResult::failed: return failed("lock", errno);
  }
  // Declared after closer, so it is destroyed first: the lock is released while the descriptor is
  // still open.
  struct Unlocker {
    int fd;
    ~Unlocker() { unlock_region(fd, 0, 0); }
  } unlocker{fd};

  struct stat st{};
  if (::fstat(fd, &st) != 0) return failed("size", errno);
  if (st.st_size > kSmsCountMaxBytes) return failed("size", EFBIG);
  std::string content;
  if (const int err = read_all(fd, content); err != 0) return failed("read", err);
  const std::vector<SmsCountEntry> entries = parse_sms_count_file(content);
  std::string kept;
  SmsReserveResult r;
  for (const SmsCountEntry& e : entries) {
    if (!sms_count_recent(e, now)) continue;
    kept += sms_count_line(e);
    if (e.number == number) ++r.recent;
  }
  // Returns before any write, so outdated lines stay in the file until a call is granted. A limit
  // of 0 refuses every number.
  if (r.recent >= limit) {
    r.status = SmsReserveStatus::limit;
    return r;
  }
  const std::string line = sms_count_line({number, now});
  // Nothing to drop: the line goes at the end in one write. Otherwise the
  // file is rewritten in place with only the lines still in the window.
  int err = 0;
  // Equal only when every line is recent and exactly as sms_count_line writes it; an empty file
  // passes too. A torn tail makes them differ, so a new line is never appended to half a line.
  if (kept.size() == content.size() && kept == content) {
    if ((err = write_step(steps, "write VERIFY.SMS")) == 0)
      err = pwrite_all(fd, line, static_cast<int64_t>(content.size()));
  } else {
    kept += line;
    // What lies past the new content is blanked in the same write: cut
    // short there (a kill before the ftruncate), the file holds each line
    // once, and blanks that count for nothing.
    std::string image = kept;
    // With four lines of which two are outdated, kept is 76 + 38 = 114 bytes and the image is
    // padded to the old 152. The 38 blanks have no line end, so parse_sms_count_file stops at
    // them.
    if (image.size() < content.size()) image.resize(content.size(), ' ');
    if ((err = write_step(steps, "write VERIFY.SMS")) == 0) err = pwrite_all(fd, image, 0);
    // The cut comes only after a successful write; cutting first could lose lines that still
    // count. An injected error stays in err, and errno is read only when ftruncate itself fails.
    if (err == 0 && (err = write_step(steps, "cut VERIFY.SMS to its new size")) == 0 &&
        ::ftruncate(fd, static_cast<off_t>(kept.size())) != 0)
      err = errno;
  }
  if (err != 0) return failed("write", err);
  if ((err = write_step(steps, "fdatasync VERIFY.SMS")) != 0) return failed("sync", err);
  if (::fdatasync(fd) != 0) return failed("sync", errno);
  // Set only once the data is synced. r.recent leaves out the line just added.
  r.status = SmsReserveStatus::granted;
  return r;
}

}  // namespace kestro
