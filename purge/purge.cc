// The purge: user names into an index, one pass over VERIFY.FON, the kept
// lines written in user order through the safe rewrite.
#include "purge/purge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/line_reader.h"
#include "formats/users_record.h"
#include "platform/file_io.h"

namespace kestro {
namespace {

constexpr std::size_t kUserReadRecords = 2048;  // records per read of the user file
constexpr std::size_t kPurgeReadBlock = std::size_t{1} << 18;  // bytes per read of VERIFY.FON

// The name field of a line (columns 13-37, or what the line has of them
// before its terminator), trailing blanks removed: verify_line_name inlined.
inline std::string_view name_field(std::string_view line) {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  if (end <= kVerifyNameOffset) return {};
  end = std::min(end, kVerifyNameOffset + kVerifyNameSize);
  const char* p = line.data();
  while (end > kVerifyNameOffset &&
         (p[end - 1] == ' ' || (p[end - 1] >= '\t' && p[end - 1] <= '\r')))
    --end;
  return std::string_view(p + kVerifyNameOffset, end - kVerifyNameOffset);
}

// A line shorter than a whole entry (76 characters and CR LF).
inline bool is_short_line(std::string_view line) {
  return verify_line_body(line).size() + 2 < kVerifyLineSize;
}

}  // namespace

UserFileStatus UserFile::open(const std::string& linux_path) {
  close();
  // Without blocking: a FIFO in the file's place opens at once (and is then
  // refused) instead of waiting for a writer that never comes.
  const int fd = open_regular_file(linux_path, O_RDONLY);
  if (fd < 0 && errno == EINVAL) return {UserFileError::kNotRegular, 0};
  if (fd < 0) return {UserFileError::kOpen, errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return {UserFileError::kOpen, err};
  }
  fd_ = fd;
  size_at_open_ = static_cast<uint64_t>(st.st_size);
  if (size_at_open_ < kUsersRecordSize) return {UserFileError::kNoRecord, 0};
  return {};
}

void UserFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

UserFileStatus UserFile::read_names(
    UserIndex& index, const std::function<void(uint64_t, std::string_view)>& on_record,
    uint64_t* records, const std::function<bool()>& stop) {
  if (records != nullptr) *records = 0;
  if (fd_ < 0) return {UserFileError::kOpen, EBADF};
  // Only the records the file held when it was opened.
  const uint64_t total = size_at_open_ / kUsersRecordSize;
  index.reserve(static_cast<std::size_t>(total));
  const std::unique_ptr<char[]> storage(new char[kUserReadRecords * kUsersRecordSize]);
  char* const buf = storage.get();
  uint64_t number = 0;
  while (number < total) {
    if (stop && stop()) return {UserFileError::kStopped, EINTR};
    const uint64_t want = std::min<uint64_t>(total - number, kUserReadRecords) * kUsersRecordSize;
    const uint64_t at = number * kUsersRecordSize;
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd_, buf + got, want - got, static_cast<off_t>(at + got));
      if (n < 0) {
        if (errno == EINTR) {
          if (stop && stop()) return {UserFileError::kStopped, EINTR};
          continue;
        }
        return {UserFileError::kRead, errno};
      }
      if (n == 0) break;  // cut short since it was opened: what is there counts
      got += static_cast<std::size_t>(n);
    }
    // The table slots of the names a few records ahead are fetched while
    // this one is added, so that the index's cache misses overlap.
    constexpr std::size_t kAhead = 8 * kUsersRecordSize;
    for (std::size_t pos = 0; pos + kUsersRecordSize <= got; pos += kUsersRecordSize) {
      ++number;
      if (pos + kAhead + kUsersRecordSize <= got)
        index.prefetch_name(std::string_view(buf + pos + kAhead, kUserNameSize));
      const std::string_view raw_name(buf + pos, kUserNameSize);
      index.add(raw_name);
      if (on_record) on_record(number, raw_name);
    }
    if (got < want) break;
  }
  if (records != nullptr) *records = number;
  if (number == 0) return {UserFileError::kNoRecord, 0};
  return {};
}

namespace {

// The name as given, with what would not show written as \xNN.
std::string shown_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string users_file_open_message(std::string_view as_given, const std::string& linux_path,
                                    const UserFileStatus& status) {
  std::string text = "Cannot open users file ";
  if (as_given.empty()) {
    text += "(no file name was given)";
    return text;
  }
  text += '"' + shown_name(as_given) + '"';
  std::string reason;
  switch (status.error) {
    case UserFileError::kNotRegular: reason = "not a regular file"; break;
    case UserFileError::kNoRecord: reason = "no complete user record in it"; break;
    default: reason = std::strerror(status.err_no != 0 ? status.err_no : EIO); break;
  }
  text += " (";
  if (linux_path != as_given) text += shown_name(linux_path) + ": ";
  text += reason + ")";
  return text;
}

void VerifySnapshot::take(const std::string& linux_path) {
  close();
  const int fd = open_regular_file(linux_path, O_RDONLY);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
}

void VerifySnapshot::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool VerifySnapshot::same_file(int locked_fd) const {
  struct stat noted {}, locked {};
  return fd_ >= 0 && ::fstat(fd_, &noted) == 0 && ::fstat(locked_fd, &locked) == 0 &&
         noted.st_dev == locked.st_dev && noted.st_ino == locked.st_ino;
}

WriteStatus purge_verify_lines(VerifyLock& lock, const UserIndex& users,
                                     PurgeCounts* counts,
                                     const std::function<void(std::size_t)>& on_match,
                                     const WriteFaults& faults, std::size_t buffer_size,
                                     const std::function<bool()>& stop, uint64_t new_from,
                                     const VerifyRewriteGate& before_rename) {
  PurgeCounts local;
  PurgeCounts& c = counts != nullptr ? *counts : local;
  c = {};
  return rewrite_verify_file(
      lock,
      [&](int fd, ReplacementFile& out) -> WriteStatus {
        // Each user's first line, kept until all of VERIFY.FON has been seen:
        // the result is in user order, not in the old file's order.
        KeptLines kept(users.size());
        // The lines added since the users were read that are no user's, in
        // file order: only what the door appended meanwhile, so few.
        std::string unknown_new;
        LineReader reader(fd, kPurgeReadBlock, /*include_unterminated_last=*/true);
        // Lines go through the index a batch at a time: the table slots, then
        // the names, then the kept lines of the whole batch are fetched from
        // memory ahead, so that the cache misses overlap instead of adding up.
        constexpr int kBatch = 32;
        std::string_view line[kBatch], name[kBatch];
        uint64_t hash[kBatch];
        uint64_t offset[kBatch];
        uint32_t entry[kBatch];
        int64_t slot_of[kBatch];
        uint64_t next_stop_check = 4096;
        while (true) {
          int n = 0;
          if (!reader.next(line[0])) break;
          offset[0] = reader.last_line_offset();
          for (n = 1; n < kBatch && reader.next_buffered(line[n]); ++n)
            offset[n] = reader.last_line_offset();
          for (int i = 0; i < n; ++i) {
            name[i] = name_field(line[i]);
            hash[i] = UserIndex::hash(name[i]);
            users.prefetch(hash[i]);
          }
          for (int i = 0; i < n; ++i) {
            entry[i] = name[i].empty() ? UserIndex::kNoEntry : users.candidate(hash[i]);
            users.prefetch_entry(entry[i]);
          }
          for (int i = 0; i < n; ++i) {
            slot_of[i] = users.confirm(name[i], hash[i], entry[i]);
            if (slot_of[i] >= 0) kept.prefetch(static_cast<std::size_t>(slot_of[i]));
          }
          for (int i = 0; i < n; ++i) {
            const int64_t slot = slot_of[i];
            if (slot < 0) {
              if (offset[i] >= new_from) {
                unknown_new += terminated_verify_line(line[i]);
                ++c.lines_unknown_kept;
              }
              continue;
            }
            const auto s = static_cast<std::size_t>(slot);
            // A torn line gives way to the user's first whole entry.
            if (kept.has(s) && !(kept.is_short(s) && !is_short_line(line[i]))) continue;
            kept.keep(s, line[i], name[i]);  // the user's name: confirm compared them
            if (on_match) on_match(s);
          }
          if (reader.lines() >= next_stop_check) {
            next_stop_check = reader.lines() + 4096;
            if (stop && stop()) return {WriteError::kStopped, EINTR};
          }
        }
        c.lines_read = reader.lines();
        if (reader.err_no() != 0) return {WriteError::kRead, reader.err_no()};
        if (stop && stop()) return {WriteError::kStopped, EINTR};
        char buf[kVerifyLineSize];
        for (std::size_t s = 0; s < users.size(); ++s) {
          if (!kept.has(s)) continue;
          if (WriteStatus w = out.write(kept.line(s, users.name(s), buf)); !w.ok()) return w;
          ++c.lines_kept;
        }
        if (WriteStatus w = out.write(unknown_new); !w.ok()) return w;
        c.lines_kept += c.lines_unknown_kept;
        return {};
      },
      faults, buffer_size, before_rename);
}

}  // namespace kestro
