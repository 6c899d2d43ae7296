// The purge: user names into an index, one pass over VERIFY.FON, the kept
// lines written in user order through the safe rewrite.
#include "purge/purge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/users_record.h"

namespace kestro {
namespace {

constexpr std::size_t kUserReadRecords = 2048;  // records per read of the user file

}  // namespace

std::size_t UserIndex::Hash::operator()(std::string_view s) const noexcept {
  // FNV-1a: names are short, and this keeps lookups free of allocation.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

bool UserIndex::add(std::string_view name) {
  name = trim_name_blanks(name);
  if (name.empty() || slots_.find(name) != slots_.end()) return false;
  slots_.emplace(std::string(name), static_cast<uint32_t>(names_.size()));
  names_.emplace_back(name);
  return true;
}

int64_t UserIndex::find(std::string_view name) const {
  name = trim_name_blanks(name);
  if (name.empty()) return -1;
  const auto it = slots_.find(name);
  return it == slots_.end() ? -1 : static_cast<int64_t>(it->second);
}

void UserIndex::reserve(std::size_t n) {
  names_.reserve(n);
  slots_.reserve(n);
}

UserFileStatus UserFile::open(const std::string& linux_path) {
  close();
  int fd;
  do {
    fd = ::open(linux_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {UserFileError::kOpen, errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return {UserFileError::kOpen, err};
  }
  fd_ = fd;
  if (S_ISDIR(st.st_mode)) return {UserFileError::kOpen, EISDIR};
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < kUsersRecordSize)
    return {UserFileError::kNoRecord, 0};
  return {};
}

void UserFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

UserFileStatus UserFile::read_names(
    UserIndex& index, const std::function<void(uint64_t, std::string_view)>& on_record,
    uint64_t* records) {
  if (records != nullptr) *records = 0;
  if (fd_ < 0) return {UserFileError::kOpen, EBADF};
  if (::lseek(fd_, 0, SEEK_SET) < 0) return {UserFileError::kRead, errno};
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
    index.reserve(static_cast<std::size_t>(st.st_size) / kUsersRecordSize);
  std::string buf(kUserReadRecords * kUsersRecordSize, '\0');
  std::size_t have = 0;
  uint64_t number = 0;
  while (true) {
    const ssize_t n = ::read(fd_, buf.data() + have, buf.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {UserFileError::kRead, errno};
    }
    if (n == 0) break;  // what is left in the buffer is a partial record
    have += static_cast<std::size_t>(n);
    std::size_t pos = 0;
    for (; pos + kUsersRecordSize <= have; pos += kUsersRecordSize) {
      ++number;
      const std::string_view raw_name(buf.data() + pos, kUserNameSize);
      index.add(raw_name);
      if (on_record) on_record(number, raw_name);
    }
    std::memmove(buf.data(), buf.data() + pos, have - pos);
    have -= pos;
  }
  if (records != nullptr) *records = number;
  if (number == 0) return {UserFileError::kNoRecord, 0};
  return {};
}

VerifyWriteStatus purge_verify_lines(VerifyLock& lock, const UserIndex& users,
                                     PurgeCounts* counts,
                                     const std::function<void(std::size_t)>& on_match,
                                     const VerifyFaults& faults, std::size_t buffer_size,
                                     const std::function<bool()>& stop) {
  PurgeCounts local;
  PurgeCounts& c = counts != nullptr ? *counts : local;
  c = {};
  return rewrite_verify_file(
      lock,
      [&](int fd, ReplacementFile& out) -> VerifyWriteStatus {
        // Each user's first line, kept until all of VERIFY.FON has been seen:
        // the result is in user order, not in the old file's order.
        std::vector<std::string> first(users.size());
        VerifyScanOptions options;
        options.include_unterminated_last = true;
        bool stopped = false;
        const VerifyReadStatus st = scan_verify_fd(
            fd,
            [&](std::string_view line, uint64_t number, uint64_t) {
              if ((number & 4095) == 0 && stop && stop()) {
                stopped = true;
                return false;
              }
              const int64_t slot = users.find(verify_line_name(line));
              if (slot >= 0 && first[static_cast<std::size_t>(slot)].empty()) {
                std::string& kept = first[static_cast<std::size_t>(slot)];
                if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") {
                  kept.assign(line);
                } else {
                  std::string_view body = line;
                  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
                  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
                  kept.assign(body);
                  kept += "\r\n";
                }
                if (on_match) on_match(static_cast<std::size_t>(slot));
              }
              return true;
            },
            options, {}, &c.lines_read);
        if (!st.ok()) return {VerifyWriteError::kRead, st.err_no};
        if (stopped || (stop && stop())) return {VerifyWriteError::kStopped, EINTR};
        for (const std::string& line : first) {
          if (line.empty()) continue;
          if (VerifyWriteStatus w = out.write(line); !w.ok()) return w;
          ++c.lines_kept;
        }
        return {};
      },
      faults, buffer_size);
}

}  // namespace kestro
