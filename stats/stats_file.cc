// The statistics file layer over the platform's DOS sharing emulation.
#include "stats/stats_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/share_mode.h"

namespace kestro {

bool retry_dos_operation(Clock& clock, const std::function<TryResult()>& attempt, int* tries) {
  int failures = 0;
  int count = 0;
  bool ok = false;
  while (true) {
    ++count;
    const TryResult r = attempt();
    if (r == TryResult::done) {
      ok = true;
      break;
    }
    if (r == TryResult::failed) break;
    clock.sleep_ms(kDosRetryPauseMs);
    ++failures;
    if (failures == kDosLongPauseAt) clock.sleep_ms(kDosLongPauseMs);
    if (failures == kDosMaxTries) break;
  }
  if (tries) *tries = count;
  return ok;
}

StatsFile::StatsFile(StatsFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), record_count_(other.record_count_) {}

StatsFile& StatsFile::operator=(StatsFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    record_count_ = other.record_count_;
  }
  return *this;
}

StatsFile::~StatsFile() { close(); }

void StatsFile::close() {
  if (fd_ >= 0) dos_close(fd_);
  fd_ = -1;
  record_count_ = 0;
}

StatsOpenError StatsFile::open(const std::string& linux_path, std::optional<std::int64_t> node,
                               Clock& clock) {
  close();
  // DOS found the file with every attribute (read-only, hidden, system);
  // here any regular file is found, and a directory is not a statistics file.
  struct stat st {};
  if (::stat(linux_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return StatsOpenError::not_found;
  }
  // Read and write, deny write to others, not inherited (DOS open mode A2h).
  // Only a sharing conflict is worth another try; DOS suggests giving up on
  // anything else (no permission, the file gone).
  int fd = -1;
  const bool opened = retry_dos_operation(clock, [&] {
    const SharedOpen r = dos_open(linux_path, Access::read_write, Share::deny_write, O_CLOEXEC);
    if (r.fd >= 0) {
      fd = r.fd;
      return TryResult::done;
    }
    return r.sharing_violation ? TryResult::retry : TryResult::failed;
  });
  if (!opened) return StatsOpenError::open_failed;
  fd_ = fd;

  struct stat now {};
  if (::fstat(fd_, &now) != 0) {
    close();
    return StatsOpenError::open_failed;
  }
  record_count_ = static_cast<std::int64_t>(now.st_size) / static_cast<std::int64_t>(kStatsRecordSize);
  if (!node || *node < 0 || *node >= record_count_) {
    close();
    return StatsOpenError::no_such_node;
  }
  return StatsOpenError::none;
}

StatsIoResult StatsFile::read(std::int64_t index, StatsRecord& record) {
  if (fd_ < 0 || index < 0 || index >= record_count_) return StatsIoResult::failed;
  StatsBytes bytes{};
  const off_t base = static_cast<off_t>(index) * static_cast<off_t>(kStatsRecordSize);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                              base + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StatsIoResult::failed;
    if (n == 0) return StatsIoResult::short_read;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  record = decode_stats_record(bytes);
  return StatsIoResult::ok;
}

StatsIoResult StatsFile::write(std::int64_t index, const StatsRecord& record) {
  // Never past the records counted at the open: the file is never extended.
  if (fd_ < 0 || index < 0 || index >= record_count_) return StatsIoResult::failed;
  const StatsBytes bytes = encode_stats_record(record);
  const off_t base = static_cast<off_t>(index) * static_cast<off_t>(kStatsRecordSize);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               base + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return StatsIoResult::failed;
    done += static_cast<std::size_t>(n);
  }
  return StatsIoResult::ok;
}

}  // namespace kestro
