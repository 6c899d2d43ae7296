// PCBOARD.DAT line reader.
#include "formats/pcboard_dat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_io.h"

namespace kestro {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

// Collects lines as their bytes arrive, keeping at most the line limit of
// each one, so that whatever the file holds only the lines kept take memory.
class LineCollector {
 public:
  LineCollector(std::vector<std::string>& lines, std::size_t max_lines)
      : lines_(lines), max_(max_lines) {}

  bool full() const { return max_ != 0 && lines_.size() >= max_; }

  // Takes bytes; returns false once the last line asked for is complete.
  bool take(std::string_view bytes) {
    while (!bytes.empty() && !full()) {
      const std::size_t lf = bytes.find('\n');
      const std::string_view part = bytes.substr(0, lf);
      started_ = true;
      if (current_.size() < kPcboardDatLineLimit)
        current_.append(part.substr(0, kPcboardDatLineLimit - current_.size()));
      length_ += part.size();
      if (lf == std::string_view::npos) return true;
      finish();
      bytes.remove_prefix(lf + 1);
    }
    return !full();
  }

  // The end of the file: a last line without its LF counts when it has any byte.
  void end() {
    if (started_ && !full()) finish();
  }

 private:
  void finish() {
    // CR LF, a lone LF, or CRs before the LF that an editor left behind; a
    // line cut at the limit is its first bytes as they are.
    if (length_ <= kPcboardDatLineLimit)
      while (!current_.empty() && current_.back() == '\r') current_.pop_back();
    lines_.push_back(std::move(current_));
    current_.clear();
    length_ = 0;
    started_ = false;
  }

  std::vector<std::string>& lines_;
  std::size_t max_;
  std::string current_;
  std::size_t length_ = 0;  // the whole line's length so far
  bool started_ = false;
};

}  // namespace

int PcboardDat::load(const std::string& linux_path, std::size_t max_lines) {
  lines_.clear();
  const int fd = open_regular_file(linux_path, O_RDONLY);
  if (fd < 0) return errno;
  // Read only as far as the last line asked for, a block at a time.
  const std::unique_ptr<char[]> block(new char[kReadBlock]);
  LineCollector collect(lines_, max_lines);
  int err = 0;
  while (true) {
    const ssize_t n = ::read(fd, block.get(), kReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) {
      collect.end();
      break;
    }
    if (!collect.take(std::string_view(block.get(), static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  if (err != 0) lines_.clear();
  return err;
}

void PcboardDat::parse(std::string_view content, std::size_t max_lines) {
  lines_.clear();
  LineCollector collect(lines_, max_lines);
  if (collect.take(content)) collect.end();
}

std::string_view PcboardDat::line(std::size_t n) const {
  if (!has_line(n)) return {};
  return lines_[n - 1];
}

std::string PcboardDat::value(std::size_t n, std::size_t width) const {
  return std::string(line(n).substr(0, width));
}

}  // namespace kestro
