// Callers-log records and their append.
#include "formats/callers_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "formats/bytes.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace kestro {

std::string format_callers_line(std::string_view text) {
  // A CR, LF or NUL inside would split the 64-byte record or end it early.
  std::string out = blank_control_bytes(text.substr(0, kCallersLogTextSize));
  out.resize(kCallersLogTextSize, ' ');
  out += "\r\n";
  return out;
}

std::string format_callers_info(std::string_view text) {
  return format_callers_line(std::string("        ") + std::string(text));
}

std::string format_callers_event(std::string_view text) {
  return format_callers_line(std::string("     ** ") + std::string(text));
}

std::string format_callers_error(std::string_view text) {
  return format_callers_line(std::string("      ***** ") + std::string(text));
}

std::string callers_log_fill(uint64_t size) {
  std::string fill;
  for (uint64_t at = size % kCallersLogRecordSize; at != 0 && at < kCallersLogRecordSize; ++at)
    fill += at < kCallersLogTextSize ? ' ' : at == kCallersLogTextSize ? '\r' : '\n';
  return fill;
}

namespace {

CallersLogResult write_and_close(int fd, std::string_view record, Clock* clock);

}  // namespace

CallersLogResult append_callers_log(const std::string& path, std::string_view record,
                                    Clock* clock) {
  CallersLogResult r;
  // A FIFO or device in the log's place is an open error, never a wait.
  const int fd = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) {
    r.error = CallersLogError::open;
    r.errno_value = errno;
    return r;
  }
  return write_and_close(fd, record, clock);
}

CallersLogResult append_existing_callers_log(const std::string& path, std::string_view records,
                                             Clock* clock) {
  CallersLogResult r;
  // Anything but a regular file is ENXIO, as a FIFO without a reader is.
  const int fd = open_regular_file(path, O_WRONLY | O_APPEND);
  if (fd < 0) {
    r.error = CallersLogError::open;
    r.errno_value = errno == EINVAL ? ENXIO : errno;
    return r;
  }
  return write_and_close(fd, records, clock);
}

namespace {

constexpr int64_t kLockStepMs = 2;

CallersLogResult write_and_close(int fd, std::string_view record, Clock* clock) {
  CallersLogResult r;
  // Under the lock the end cannot move by one of our own writers between
  // the look at the size and the write, so the fill is made once.
  RealClock real;
  const bool locked =
      lock_region(fd, 0, static_cast<int64_t>(kCallersLogRecordSize), LockKind::exclusive,
                  clock != nullptr ? *clock : real, kCallersLogLockWaitMs,
                  kLockStepMs) == LockResult::locked;
  std::string joined;
  std::size_t fill = 0;
  struct stat before {};
  if (locked && ::fstat(fd, &before) == 0) {
    joined = callers_log_fill(static_cast<uint64_t>(before.st_size));
    fill = joined.size();
    if (fill != 0) {
      joined.append(record);
      record = joined;
    }
  }
  // One write: with O_APPEND each record lands whole at the end even when
  // the BBS or another node appends at the same time.
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    r.error = CallersLogError::write;
    r.errno_value = errno;
    r.written = 0;
  } else {
    // The records' bytes: the fill of a torn record is not counted.
    r.written = std::max<std::ptrdiff_t>(0, n - static_cast<std::ptrdiff_t>(fill));
    if (static_cast<std::size_t>(n) != record.size()) {
      r.error = CallersLogError::write;
      r.errno_value = ENOSPC;
      // A full disk (or a size limit) took part of the records: cut them
      // off again, so that the log keeps whole 64-byte records and a
      // log-off's lines are there all together or not at all. Only when
      // nobody has appended behind them.
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      struct stat st {};
      if (n > 0 && end >= n && ::fstat(fd, &st) == 0 && st.st_size == end)
        (void)::ftruncate(fd, end - n);
    }
  }
  if (locked) unlock_region(fd, 0, static_cast<int64_t>(kCallersLogRecordSize));
  if (::close(fd) != 0 && r.ok()) {
    r.error = CallersLogError::write;
    r.errno_value = errno;
  }
  return r;
}

}  // namespace

}  // namespace kestro
