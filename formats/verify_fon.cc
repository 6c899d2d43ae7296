// VERIFY.FON: line codec, block-read searches, the locked append and the safe
// rewrite. The lock protocol is described in verify_fon.h.
#include "formats/verify_fon.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace kestro {
namespace {

constexpr const auto& kDayNames = kVerifyDayNames;
constexpr const auto& kMonthNames = kVerifyMonthNames;
constexpr std::string_view kStampPrefix = kVerifyStampPrefix;
static_assert(kStampPrefix.size() + kVerifyDateTimeSize == kVerifyStampSize);

// How often a writer retries a lock that another node holds. Appends hold it
// for one write, so a short step keeps a verification from idling.
constexpr int64_t kLockStepMs = 10;

std::string fit(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// The line without its terminator (LF, CR LF).
std::string_view line_body(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

int two_digits(std::string_view s, std::size_t at) {
  if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

VerifyWriteStatus fail(VerifyWriteError e, int err) { return {e, err}; }

// Every open of the database: at once, and only a regular file.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  return open_regular_file(path, flags, mode);
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens `path` read-write and takes the writers' lock, then makes sure the
// descriptor is still the file at the path: a rewriter may have renamed a new
// file over it while this one waited. Then it opens and waits again, within
// the same overall wait. Returns the locked descriptor.
VerifyWriteStatus open_and_lock(const std::string& path, Clock& clock, bool create,
                                int64_t max_wait_ms, int& fd_out) {
  fd_out = -1;
  const int64_t began = clock.monotonic_ms();
  while (true) {
    const int fd = open_retry(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644);
    if (fd < 0) return fail(VerifyWriteError::kOpen, errno);
    const int64_t left = std::max<int64_t>(0, max_wait_ms - (clock.monotonic_ms() - began));
    switch (lock_region(fd, kVerifyLockStart, kVerifyLockLength, LockKind::exclusive, clock, left,
                        kLockStepMs)) {
      case LockResult::locked:
        break;
      case LockResult::timed_out:
        ::close(fd);
        return fail(VerifyWriteError::kLockTimedOut, EAGAIN);
      case LockResult::failed: {
        const int err = errno;
        ::close(fd);
        return fail(VerifyWriteError::kLockFailed, err);
      }
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0) {
      const int err = errno;
      ::close(fd);
      return fail(VerifyWriteError::kStat, err);
    }
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      fd_out = fd;
      return {};
    }
    const int err = errno;
    ::close(fd);  // drops the lock with the description
    // Gone from the path and not ours to create: report it as the open would.
    if (!create && ::access(path.c_str(), F_OK) != 0) return fail(VerifyWriteError::kOpen, err);
    if (clock.monotonic_ms() - began > max_wait_ms)
      return fail(VerifyWriteError::kLockTimedOut, EAGAIN);
  }
}

// The phone rule of verify_line_phone_is, inlined for the scan: the number
// stands in the first 12 bytes, before the line's terminator.
inline bool phone_at_start(std::string_view line, const std::string& phone) {
  if (line.size() < kVerifyPhoneSize + 2) {
    std::size_t body = line.size();
    if (body > 0 && line[body - 1] == '\n') --body;
    if (body > 0 && line[body - 1] == '\r') --body;
    if (body < kVerifyPhoneSize) return false;
  }
  uint64_t a, b;
  uint32_t c, d;
  std::memcpy(&a, line.data(), 8);
  std::memcpy(&b, phone.data(), 8);
  std::memcpy(&c, line.data() + 8, 4);
  std::memcpy(&d, phone.data() + 8, 4);
  return ((a ^ b) | (c ^ d)) == 0;
}

// The name rule: most lines differ in the name's first character.
inline bool name_field_is(std::string_view line, const std::string& name) {
  return line.size() > kVerifyNameOffset && line[kVerifyNameOffset] == name[0] &&
         verify_line_name(line) == name;
}

}  // namespace

bool is_name_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_name_blanks(std::string_view s) {
  while (!s.empty() && is_name_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string VerifyEntry::line() const {
  std::string out;
  out.reserve(kVerifyLineSize);
  out += fit(phone, kVerifyPhoneSize);
  out += ' ';
  out += fit(user_name, kVerifyNameSize);
  out += fit(verified_stamp, kVerifyStampSize);
  out += "\r\n";
  return out;
}

std::string format_verify_datetime(const DateTime& t) {
  const int64_t days = days_from_civil(t.year, t.month, t.day);
  const int wd = weekday_from_days(days);
  const int month = std::clamp(t.month, 1, 12);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDayNames[wd],
                kMonthNames[month - 1], t.day % 100, t.hour % 100, t.minute % 100,
                t.second % 100, t.year % 10000);
  return std::string(buf, kVerifyDateTimeSize);
}

std::optional<DateTime> parse_verify_datetime(std::string_view s) {
  if (s.size() != kVerifyDateTimeSize) return std::nullopt;
  if (s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
      s[19] != ' ')
    return std::nullopt;
  const auto day_name = s.substr(0, 3);
  if (std::none_of(std::begin(kDayNames), std::end(kDayNames),
                   [&](const char* d) { return day_name == d; }))
    return std::nullopt;
  DateTime t;
  t.month = 0;
  for (int m = 0; m < 12; ++m)
    if (s.substr(4, 3) == kMonthNames[m]) t.month = m + 1;
  if (t.month == 0) return std::nullopt;
  t.day = two_digits(s, 8);
  t.hour = two_digits(s, 11);
  t.minute = two_digits(s, 14);
  t.second = two_digits(s, 17);
  const int y1 = two_digits(s, 20), y2 = two_digits(s, 22);
  if (t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59 || y1 < 0 || y2 < 0)
    return std::nullopt;
  t.year = y1 * 100 + y2;
  t.weekday = weekday_from_days(days_from_civil(t.year, t.month, t.day));
  return t;
}

VerifyEntry make_verify_entry(std::string_view phone, std::string_view full_name,
                              const DateTime& when) {
  VerifyEntry e;
  e.phone = fit(phone, kVerifyPhoneSize);
  e.user_name = fit(full_name, kVerifyNameSize);
  e.verified_stamp = std::string(kStampPrefix) + format_verify_datetime(when);
  return e;
}

std::optional<VerifyEntry> parse_verify_line(std::string_view line) {
  std::string_view body = line_body(line);
  const std::string_view fields = body.substr(0, kVerifyLineSize - 2);
  if (fields.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  auto field = [&](std::size_t off, std::size_t size) {
    return fit(off < fields.size() ? fields.substr(off, size) : std::string_view(), size);
  };
  VerifyEntry e;
  e.phone = field(kVerifyPhoneOffset, kVerifyPhoneSize);
  e.user_name = field(kVerifyNameOffset, kVerifyNameSize);
  e.verified_stamp = field(kVerifyStampOffset, kVerifyStampSize);
  return e;
}

bool is_well_formed_verify_line(std::string_view line) {
  return line.size() == kVerifyLineSize && line[kVerifyLineSize - 2] == '\r' &&
         line[kVerifyLineSize - 1] == '\n' &&
         line.substr(0, kVerifyLineSize - 2).find_first_of("\r\n") == std::string_view::npos;
}

std::string_view verify_line_body(std::string_view line) { return line_body(line); }

std::string terminated_verify_line(std::string_view line) {
  std::string out(line_body(line));
  out += "\r\n";
  return out;
}

std::string_view verify_line_name(std::string_view line) {
  const std::string_view body = line_body(line);
  if (body.size() <= kVerifyNameOffset) return {};
  return trim_name_blanks(body.substr(kVerifyNameOffset, kVerifyNameSize));
}

bool verify_line_phone_is(std::string_view line, std::string_view phone) {
  // The number must stand before the line's terminator.
  return phone.size() == kVerifyPhoneSize && line_body(line).size() >= kVerifyPhoneSize &&
         std::memcmp(line.data(), phone.data(), kVerifyPhoneSize) == 0;
}

bool verify_line_name_is(std::string_view line, std::string_view name) {
  name = trim_name_blanks(name);
  return !name.empty() && verify_line_name(line) == name;
}

VerifyReadStatus scan_verify_fd(int fd, const VerifyLineVisitor& visit,
                                const VerifyScanOptions& options,
                                const VerifyProgress& progress, uint64_t* lines_seen) {
  LineReader reader(fd, options.block_size, options.include_unterminated_last, progress);
  std::string_view line;
  while (reader.next(line))
    if (!visit(line, reader.lines(), reader.last_line_offset())) break;
  if (lines_seen != nullptr) *lines_seen = reader.lines();
  if (progress) progress(reader.lines());
  if (reader.err_no() != 0) return {VerifyReadError::kRead, reader.err_no()};
  return {};
}

VerifyScanner::VerifyScanner(VerifyScanner&& other) noexcept { *this = std::move(other); }

VerifyScanner& VerifyScanner::operator=(VerifyScanner&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
    reader_ = std::move(other.reader_);
    phone_key_ = std::move(other.phone_key_);
    name_key_ = std::move(other.name_key_);
    want_phone_ = other.want_phone_;
    want_name_ = other.want_name_;
    at_end_ = other.at_end_;
    status_ = other.status_;
    phone_ = std::move(other.phone_);
    name_ = std::move(other.name_);
  }
  return *this;
}

VerifyReadStatus VerifyScanner::open(const std::string& path, std::string_view phone,
                                     std::string_view name, std::size_t block_size) {
  close();
  phone_.reset();
  name_.reset();
  at_end_ = false;
  status_ = {};
  // Without blocking, and a regular file only: a FIFO in the database's place
  // must not hold the visit in open() or read() for ever.
  const int fd = open_regular_file(path, O_RDONLY);
  if (fd < 0) {
    status_ = {VerifyReadError::kOpen, errno};
    return status_;
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  name = trim_name_blanks(name);
  want_phone_ = phone.size() == kVerifyPhoneSize;
  want_name_ = !name.empty();
  phone_key_ = want_phone_ ? std::string(phone) : std::string();
  name_key_ = std::string(name);
  reader_ = std::make_unique<LineReader>(fd_, block_size);
  return status_;
}

void VerifyScanner::close() {
  reader_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool VerifyScanner::done(VerifyKey key) const {
  const bool phone_done = !want_phone_ || phone_.has_value() || at_end_;
  const bool name_done = !want_name_ || name_.has_value() || at_end_;
  switch (key) {
    case VerifyKey::kPhone: return phone_done;
    case VerifyKey::kName: return name_done;
    case VerifyKey::kBoth: return phone_done && name_done;
  }
  return true;
}

uint64_t VerifyScanner::lines_read() const { return reader_ ? reader_->lines() : 0; }

uint64_t VerifyScanner::examined(VerifyKey key) const {
  const uint64_t read = lines_read();
  const uint64_t phone = !want_phone_ ? 0 : phone_ ? phone_->line_number : read;
  const uint64_t name = !want_name_ ? 0 : name_ ? name_->line_number : read;
  switch (key) {
    case VerifyKey::kPhone: return phone;
    case VerifyKey::kName: return name;
    case VerifyKey::kBoth: return std::max(phone, name);
  }
  return read;
}

VerifyReadStatus VerifyScanner::scan_until(VerifyKey key, const VerifyProgress& progress) {
  if (!status_.ok()) return status_;
  if (fd_ < 0) return {VerifyReadError::kOpen, EBADF};
  if (progress) progress(examined(key));
  if (!done(key)) {
    reader_->set_on_block(progress);
    bool test_phone = want_phone_ && !phone_;
    bool test_name = want_name_ && !name_;
    const bool stop_on_phone = key != VerifyKey::kName, stop_on_name = key != VerifyKey::kPhone;
    LineReader& reader = *reader_;
    std::string_view line;
    while (reader.next(line)) {
      // Both keys are tested on every line read, so that a search resumed
      // later never needs to look back.
      if (test_phone && phone_at_start(line, phone_key_)) {
        phone_ = VerifyHit{reader.lines(), reader.last_line_offset(), std::string(line)};
        test_phone = false;
      }
      if (test_name && name_field_is(line, name_key_)) {
        name_ = VerifyHit{reader.lines(), reader.last_line_offset(), std::string(line)};
        test_name = false;
      }
      if ((!stop_on_phone || !test_phone) && (!stop_on_name || !test_name)) break;
    }
    reader.set_on_block({});
    if (reader.err_no() != 0) {
      status_ = {VerifyReadError::kRead, reader.err_no()};
      return status_;
    }
    if (!done(key)) at_end_ = true;
  }
  if (progress) progress(examined(key));
  return {};
}

VerifySearch search_verify_file(const std::string& path, std::string_view phone,
                                std::string_view name, const VerifyProgress& progress,
                                std::size_t block_size) {
  VerifySearch result;
  VerifyScanner scanner;
  result.status = scanner.open(path, phone, name, block_size);
  if (!result.status.ok()) return result;
  result.status = scanner.scan_until(VerifyKey::kBoth, progress);
  result.phone = scanner.phone();
  result.name = scanner.name();
  result.lines = scanner.lines_read();
  return result;
}

VerifySearch find_verify_phone(const std::string& path, std::string_view phone,
                               const VerifyProgress& progress) {
  return search_verify_file(path, phone, {}, progress);
}

VerifySearch find_verify_name(const std::string& path, std::string_view name,
                              const VerifyProgress& progress) {
  return search_verify_file(path, {}, name, progress);
}

const char* verify_write_error_text(VerifyWriteError e) {
  switch (e) {
    case VerifyWriteError::kNone: return "no error";
    case VerifyWriteError::kOpen: return "cannot open the file";
    case VerifyWriteError::kLockTimedOut: return "the file stayed locked by another writer";
    case VerifyWriteError::kLockFailed: return "cannot lock the file";
    case VerifyWriteError::kStat: return "cannot check the file";
    case VerifyWriteError::kWrite: return "write failed";
    case VerifyWriteError::kUndoFailed: return "write failed and could not be undone";
    case VerifyWriteError::kCreateTemp: return "cannot create the new file";
    case VerifyWriteError::kSync: return "cannot flush the file to disk";
    case VerifyWriteError::kRename: return "cannot put the new file in place";
    case VerifyWriteError::kRead: return "read failed";
    case VerifyWriteError::kVerify: return "the copy does not match the original";
    case VerifyWriteError::kState: return "internal error";
    case VerifyWriteError::kStopped: return "stopped";
  }
  return "unknown error";
}

// ---- Append ----------------------------------------------------------------

int create_verify_file_if_missing(const std::string& path) {
  const int fd = open_retry(path.c_str(), O_RDONLY | O_CREAT, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

VerifyWriteStatus append_verify_entry(const std::string& path, std::string_view line,
                                      Clock& clock, int64_t max_wait_ms,
                                      const VerifyFaults& faults) {
  int fd = -1;
  if (VerifyWriteStatus st = open_and_lock(path, clock, true, max_wait_ms, fd); !st.ok())
    return st;
  VerifyWriteStatus result;
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    result = fail(VerifyWriteError::kStat, errno);
  } else {
    // One write at the end as found under the lock. Only lock holders write
    // here, so the size cannot move while we hold it. A file whose last line
    // has no LF (a torn line, a hand edit) gets CR LF first: glued onto that
    // line, the entry could never be found again by its number or its name.
    std::string joined;
    std::string_view data = line;
    int err = 0;
    if (before.st_size > 0) {
      char last = 0;
      ssize_t got;
      do {
        got = ::pread(fd, &last, 1, before.st_size - 1);
      } while (got < 0 && errno == EINTR);
      if (got < 0) err = errno;
      if (got == 1 && last != '\n') {
        joined = "\r\n";
        joined.append(line);
        data = joined;
      }
    }
    if (err != 0) {
      // The end could not be read: nothing is written.
    } else if (faults.fail_write_at == 1) {
      err = EIO;
      if (faults.short_write) (void)::pwrite(fd, data.data(), data.size() / 2, before.st_size);
    } else {
      ssize_t n;
      do {
        n = ::pwrite(fd, data.data(), data.size(), before.st_size);
      } while (n < 0 && errno == EINTR);
      if (n < 0) err = errno;
      else if (static_cast<std::size_t>(n) != data.size()) err = ENOSPC;
    }
    if (err != 0) {
      // Cut any part of the line back off so that every line stays whole.
      result = fail(VerifyWriteError::kWrite, err);
      int rc;
      do {
        rc = ::ftruncate(fd, before.st_size);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) result = fail(VerifyWriteError::kUndoFailed, errno);
    }
  }
  unlock_region(fd, kVerifyLockStart, kVerifyLockLength);
  ::close(fd);
  return result;
}

// ---- The writers' lock -----------------------------------------------------

VerifyLock::VerifyLock(VerifyLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

VerifyLock& VerifyLock::operator=(VerifyLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

VerifyWriteStatus VerifyLock::acquire(const std::string& path, Clock& clock, bool create,
                                      int64_t max_wait_ms) {
  release();
  int fd = -1;
  VerifyWriteStatus st = open_and_lock(path, clock, create, max_wait_ms, fd);
  if (!st.ok()) return st;
  fd_ = fd;
  path_ = path;
  return {};
}

void VerifyLock::release() {
  if (fd_ < 0) return;
  unlock_region(fd_, kVerifyLockStart, kVerifyLockLength);
  ::close(fd_);
  fd_ = -1;
}

// ---- The replacement file --------------------------------------------------

std::string replacement_target(const std::string& target) {
  // A database reached through a symbolic link (nodes sharing one file) is
  // replaced where it lies: renaming over the link would leave the shared
  // file as it was and this path with a copy of its own.
  struct stat link {};
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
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
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    struct stat st {};
    const std::string path = (dir == "/" ? "" : dir) + "/" + std::string(name);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool older = st.st_mtim.tv_sec < started.tv_sec ||
                       (st.st_mtim.tv_sec == started.tv_sec && st.st_mtim.tv_nsec < started.tv_nsec);
    if (!older) continue;
    if (::unlink(path.c_str()) == 0) {
      ++count;
      if (removed != nullptr) removed->push_back(path);
    }
  }
  ::closedir(d);
  return count;
}

VerifyWriteStatus ReplacementFile::create(const std::string& target, const VerifyFaults& faults,
                                          std::size_t buffer_size) {
  abandon();
  target_ = replacement_target(target);
  faults_ = faults;
  buffer_limit_ = std::max<std::size_t>(buffer_size, 1);
  writes_ = 0;
  written_ = 0;
  failed_ = false;
  synced_ = false;
  std::string tmpl = target_ + std::string(kReplacementMark) + "XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(VerifyWriteError::kCreateTemp, errno);
  fd_ = fd;
  temp_path_ = tmpl;
  // The new file takes the old one's owner, group and permission bits, so a
  // purge run by root (or by another user) leaves VERIFY.FON writable for the
  // door. Giving the file away is allowed to root only; otherwise the group
  // alone is tried, and what the system refuses stays as created.
  struct stat st {};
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

VerifyWriteStatus ReplacementFile::raw_write(std::string_view bytes) {
  ++writes_;
  if (faults_.fail_write_at == writes_) {
    if (faults_.short_write) (void)write_all(fd_, bytes.substr(0, bytes.size() / 2));
    return fail(VerifyWriteError::kWrite, EIO);
  }
  if (const int err = write_all(fd_, bytes); err != 0) return fail(VerifyWriteError::kWrite, err);
  written_ += bytes.size();
  return {};
}

VerifyWriteStatus ReplacementFile::flush() {
  if (buffer_.empty()) return {};
  VerifyWriteStatus st = raw_write(buffer_);
  buffer_.clear();
  if (!st.ok()) failed_ = true;
  return st;
}

VerifyWriteStatus ReplacementFile::write(std::string_view bytes) {
  if (fd_ < 0 || failed_ || synced_) return fail(VerifyWriteError::kState, EBADF);
  if (buffer_.size() + bytes.size() > buffer_limit_) {
    if (VerifyWriteStatus st = flush(); !st.ok()) return st;
    if (bytes.size() >= buffer_limit_) {
      VerifyWriteStatus st = raw_write(bytes);
      if (!st.ok()) failed_ = true;
      return st;
    }
  }
  buffer_.append(bytes);
  return {};
}

VerifyWriteStatus ReplacementFile::sync() {
  if (fd_ < 0 || failed_) return fail(VerifyWriteError::kState, EBADF);
  if (synced_) return {};
  if (VerifyWriteStatus st = flush(); !st.ok()) return st;
  if (faults_.fail_sync) {
    failed_ = true;
    return fail(VerifyWriteError::kSync, EIO);
  }
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    failed_ = true;
    return fail(VerifyWriteError::kSync, errno);
  }
  synced_ = true;
  return {};
}

VerifyWriteStatus ReplacementFile::commit() {
  if (VerifyWriteStatus st = sync(); !st.ok()) return st;
  if (faults_.fail_rename) {
    failed_ = true;
    return fail(VerifyWriteError::kRename, EIO);
  }
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    failed_ = true;
    return fail(VerifyWriteError::kRename, errno);
  }
  temp_path_.clear();  // it is the target now
  ::close(fd_);
  fd_ = -1;
  // The rename is done; making the directory entry durable is best effort.
  (void)fsync_path(directory_of(target_));
  return {};
}

void ReplacementFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  buffer_.clear();
}

// ---- Rewrite and backup ----------------------------------------------------

VerifyWriteStatus rewrite_verify_file(VerifyLock& lock, const VerifyRewriteProducer& produce,
                                      const VerifyFaults& faults, std::size_t buffer_size) {
  if (!lock.held()) return fail(VerifyWriteError::kState, EBADF);
  if (::lseek(lock.fd(), 0, SEEK_SET) < 0) return fail(VerifyWriteError::kRead, errno);
  ReplacementFile out;
  if (VerifyWriteStatus st = out.create(lock.path(), faults, buffer_size); !st.ok()) return st;
  if (VerifyWriteStatus st = produce(lock.fd(), out); !st.ok()) return st;
  return out.commit();
}

namespace {

// pread until `len` bytes or the end of the file; returns bytes read or -1.
ssize_t pread_full(int fd, char* buf, std::size_t len, off_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, buf + got, len - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

VerifyWriteStatus backup_verify_file(const VerifyLock& lock, const std::string& backup_path,
                                     uint64_t* size, const VerifyFaults& faults) {
  if (size != nullptr) *size = 0;
  if (!lock.held()) return fail(VerifyWriteError::kState, EBADF);
  // Blocks of 256 KiB: big enough for few system calls, small enough that a
  // small file does not pay for touching megabytes of buffer.
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  ReplacementFile out;
  if (VerifyWriteStatus st = out.create(backup_path, faults, kBlock); !st.ok()) return st;
  const std::unique_ptr<char[]> buffers(new char[2 * kBlock]);
  char* const block = buffers.get();
  char* const again = buffers.get() + kBlock;
  uint64_t copied = 0;
  while (true) {
    const ssize_t n = pread_full(lock.fd(), block, kBlock, static_cast<off_t>(copied));
    if (n < 0) return fail(VerifyWriteError::kRead, errno);
    if (n == 0) break;
    if (VerifyWriteStatus st = out.write(std::string_view(block, static_cast<std::size_t>(n)));
        !st.ok())
      return st;
    copied += static_cast<uint64_t>(n);
  }
  if (VerifyWriteStatus st = out.sync(); !st.ok()) return st;
  // Check the copy before it takes the backup's name: its size, then its bytes.
  struct stat st {};
  if (::fstat(out.fd(), &st) != 0) return fail(VerifyWriteError::kStat, errno);
  if (static_cast<uint64_t>(st.st_size) != copied) return fail(VerifyWriteError::kVerify, EIO);
  for (uint64_t at = 0; at < copied; at += kBlock) {
    const ssize_t a = pread_full(lock.fd(), block, kBlock, static_cast<off_t>(at));
    const ssize_t b = pread_full(out.fd(), again, kBlock, static_cast<off_t>(at));
    if (a < 0 || b < 0) return fail(VerifyWriteError::kRead, errno);
    if (a != b || std::memcmp(block, again, static_cast<std::size_t>(a)) != 0)
      return fail(VerifyWriteError::kVerify, EIO);
  }
  if (VerifyWriteStatus c = out.commit(); !c.ok()) return c;
  if (size != nullptr) *size = copied;
  return {};
}

}  // namespace kestro
