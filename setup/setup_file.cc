// Loading and saving the configuration file for the setup program.
#include "setup/setup_file.h"

#include <fcntl.h>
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
  // The new file takes the old one's place; a file this user may not write
  // (a read-only KESTRO.DAT, another user's file) stays as it is, as a save
  // into it would have been refused.
  if (::faccessat(AT_FDCWD, replacement_target(path_).c_str(), W_OK, AT_EACCESS) != 0 &&
      errno != ENOENT)
    return {WriteError::kOpen, errno};
  const WriteStatus st = file_.create(path_, faults_);
  file_.abandon();
  return st;
}

WriteStatus ConfigSave::commit(const std::array<std::uint8_t, kDoorConfigSize>& bytes) {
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
                                  const WriteFaults& faults) {
  ConfigSave save;
  if (WriteStatus st = save.check(linux_path, faults); !st.ok()) return st;
  return save.commit(encode_door_config(config));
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
