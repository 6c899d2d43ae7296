// Loading and saving the configuration file for the setup program.
#include "setup/setup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "platform/file_io.h"

namespace kestro {
namespace {

constexpr time_t kStaleWorkFileSeconds = 60;

}  // namespace

LoadedConfig load_setup_file(const std::string& linux_path) {
  LoadedConfig out;
  // A FIFO or device named as the file is an error at once, never a wait.
  const int fd = open_regular_file(linux_path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) {
      out.config = default_door_config();
    } else {
      out.error = errno == EINVAL ? kNotRegularFile : errno;
    }
    return out;
  }
  std::array<std::uint8_t, kDoorConfigSize> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Bytes the file does not have stay zero.
  out.config = decode_door_config(std::span<const std::uint8_t>(buf.data(), got));
  out.loaded = true;
  return out;
}

WriteStatus ConfigSave::check(const std::string& linux_path, const WriteFaults& faults) {
  path_ = linux_path;
  faults_ = faults;
  in_place_ = false;
  old_kept_ = true;
  const std::string target = replacement_target(path_);
  // The new file takes the old one's place; a file this user may not write
  // (a read-only KESTRO.DAT, another user's file) stays as it is, as a save
  // into it would have been refused.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    return {WriteError::kOpen, errno};
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // A rename would give this name a new inode and leave the other links
  // with the old record.
  if (exists && st.st_nlink > 1) {
    in_place_ = true;
    return {};
  }
  const WriteStatus made = file_.create(path_, faults_);
  file_.abandon();
  // A directory that cannot take a new file: the file itself is written.
  if (!made.ok() && made.error == WriteError::kCreateTemp && exists &&
      (made.err_no == EACCES || made.err_no == EPERM)) {
    in_place_ = true;
    return {};
  }
  return made;
}

WriteStatus ConfigSave::write_in_place(const std::array<std::uint8_t, kDoorConfigSize>& bytes) {
  const int fd = open_regular_file(replacement_target(path_), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return {WriteError::kOpen, errno};
  WriteStatus st;
  if (faults_.fail_write_at == 1) {
    st = {WriteError::kWrite, EIO};
  } else if (const int err = write_step(faults_.steps, "write the record in place"); err != 0) {
    st = {WriteError::kWrite, err};
  } else {
    ssize_t n;
    do {
      n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(bytes.size())) {
      st = {WriteError::kWrite, n < 0 ? errno : EIO};
      if (n > 0) old_kept_ = false;
    }
  }
  if (st.ok()) {
    old_kept_ = false;  // from here on the file holds the new bytes, synced or not
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(bytes.size())) {
      if (const int err = write_step(faults_.steps, "cut the file to the record"); err != 0)
        st = {WriteError::kWrite, err};
      else if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        st = {WriteError::kWrite, errno};
    }
  }
  if (st.ok()) {
    if (const int err = write_step(faults_.steps, "fsync the file"); err != 0)
      st = {WriteError::kSync, err};
  }
  if (st.ok() && (faults_.fail_sync || ::fsync(fd) != 0))
    st = {WriteError::kSync, faults_.fail_sync ? EIO : errno};
  ::close(fd);
  return st;
}

WriteStatus ConfigSave::commit(const std::array<std::uint8_t, kDoorConfigSize>& bytes) {
  if (in_place_) return write_in_place(bytes);
  WriteStatus st = file_.create(path_, faults_);
  if (st.ok())
    st = file_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (st.ok()) st = file_.commit();
  file_.abandon();
  if (st.ok()) {
    // New files that a save killed in its last milliseconds left behind (a
    // minute old at least: no save still running has one that old).
    struct timespec before {};
    ::clock_gettime(CLOCK_REALTIME, &before);
    before.tv_sec -= kStaleWorkFileSeconds;
    (void)remove_stale_replacements(path_, before);
  }
  return st;
}

WriteStatus save_setup_file(const std::string& linux_path, const DoorConfig& config,
                            const WriteFaults& faults, ConfigSave* save) {
  ConfigSave own;
  ConfigSave& s = save != nullptr ? *save : own;
  if (WriteStatus st = s.check(linux_path, faults); !st.ok()) return st;
  return s.commit(encode_door_config(config));
}

std::string save_outcome_text(const ConfigSave& save) {
  if (save.old_file_kept()) return "the old file is as it was";
  return "it was being written in place and may not hold the whole new record";
}

std::string load_error_text(const LoadedConfig& in) {
  if (in.error == kNotRegularFile) return "not a regular file (a FIFO, a device, ...)";
  return std::strerror(in.error);
}

std::string save_error_text(const WriteStatus& status) {
  std::string what;
  switch (status.error) {
    case WriteError::kOpen: what = "the file cannot be written"; break;
    case WriteError::kCreateTemp: what = "cannot create the new file"; break;
    case WriteError::kWrite: what = "cannot write the new file"; break;
    case WriteError::kSync: what = "cannot sync the new file"; break;
    case WriteError::kRename: what = "cannot put the new file in place"; break;
    default: what = write_error_text(status.error); break;
  }
  if (status.err_no != 0) {
    what += " (";
    what += std::strerror(status.err_no);
    what += ")";
  }
  return what;
}

}  // namespace kestro
