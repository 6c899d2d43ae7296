// PCBOARD.DAT line reader.
#include "formats/pcboard_dat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace kestro {

int PcboardDat::load(const std::string& linux_path, std::size_t max_lines) {
  lines_.clear();
  const int fd = open_regular_file(linux_path, O_RDONLY);
  if (fd < 0) return errno;
  std::string content;
  const int err = read_all(fd, content);
  ::close(fd);
  if (err != 0) return err;
  parse(content, max_lines);
  return 0;
}

void PcboardDat::parse(std::string_view content, std::size_t max_lines) {
  lines_.clear();
  while (!content.empty() && (max_lines == 0 || lines_.size() < max_lines)) {
    const std::size_t lf = content.find('\n');
    std::string_view line = content.substr(0, lf);
    content = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
    // CR LF, a lone LF, or CRs before the LF that an editor left behind.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
  }
}

std::string_view PcboardDat::line(std::size_t n) const {
  if (!has_line(n)) return {};
  return lines_[n - 1];
}

std::string PcboardDat::value(std::size_t n, std::size_t width) const {
  return std::string(line(n).substr(0, width));
}

}  // namespace kestro
