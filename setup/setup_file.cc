// Loading and saving the configuration file for the setup program.
#include "setup/setup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

namespace kestro {

LoadedConfig load_setup_file(const std::string& linux_path) {
  LoadedConfig out;
  int fd;
  do {
    fd = ::open(linux_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) {
      out.config = default_door_config();
    } else {
      out.error = errno;
    }
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    out.error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    out.error = kNotRegularFile;
  }
  if (out.error != 0) {
    ::close(fd);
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

VerifyWriteStatus ConfigSave::check(const std::string& linux_path, const VerifyFaults& faults) {
  path_ = linux_path;
  faults_ = faults;
  const VerifyWriteStatus st = file_.create(path_, faults_);
  file_.abandon();
  return st;
}

VerifyWriteStatus ConfigSave::commit(const std::array<std::uint8_t, kDoorConfigSize>& bytes) {
  VerifyWriteStatus st = file_.create(path_, faults_);
  if (st.ok())
    st = file_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (st.ok()) st = file_.commit();
  file_.abandon();
  return st;
}

VerifyWriteStatus save_setup_file(const std::string& linux_path, const DoorConfig& config,
                                  const VerifyFaults& faults) {
  ConfigSave save;
  if (VerifyWriteStatus st = save.check(linux_path, faults); !st.ok()) return st;
  return save.commit(encode_door_config(config));
}

std::string load_error_text(const LoadedConfig& in) {
  if (in.error == kNotRegularFile) return "not a regular file (a FIFO, a device, ...)";
  return std::strerror(in.error);
}

std::string save_error_text(const VerifyWriteStatus& status) {
  std::string what;
  switch (status.error) {
    case VerifyWriteError::kCreateTemp: what = "cannot create the new file"; break;
    case VerifyWriteError::kWrite: what = "cannot write the new file"; break;
    case VerifyWriteError::kSync: what = "cannot sync the new file"; break;
    case VerifyWriteError::kRename: what = "cannot put the new file in place"; break;
    default: what = verify_write_error_text(status.error); break;
  }
  if (status.err_no != 0) {
    what += " (";
    what += std::strerror(status.err_no);
    what += ")";
  }
  return what;
}

}  // namespace kestro
