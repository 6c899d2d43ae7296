// PCBOARD.DAT, the BBS's own configuration text: one setting a line, each
// line ended by CR LF, read by line number (counted from 1).
//
// Lines are read to their LF, however long they are; only the CR and LF at
// a line's end are cut off, so one over-long line never shifts the numbers
// of the lines after it. Of a line longer than kPcboardDatLineLimit only its
// first kPcboardDatLineLimit bytes are kept (no setting of the board is
// that long; a path is at most 4096), and the file is read only as far as
// the last line asked for: memory does not grow with the file. A file with
// fewer lines gives an empty text for each missing one. Values are cut to
// their width by the caller (value()), the way the BBS's programs cut them
// into their fixed fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

constexpr std::size_t kPcboardDatLineLimit = 4096;

// The file is opened without blocking and must be a regular file (a FIFO or
// a directory in its place is an open error). Only the first `max_lines`
// lines are kept and read (0: all of them).
class PcboardDat {
 public:
  PcboardDat() = default;
  // Reads the file at a Linux path. Returns 0 or an errno value; on an error
  // the object holds no lines.
  [[nodiscard]] int load(const std::string& linux_path, std::size_t max_lines = 0);
  // From the file's bytes (tests, and load()).
  void parse(std::string_view content, std::size_t max_lines = 0);

  // Line n (1-based) without its CR / LF; "" when the file has no such line.
  std::string_view line(std::size_t n) const;
  // The same, cut to at most `width` characters.
  std::string value(std::size_t n, std::size_t width) const;
  std::size_t line_count() const { return lines_.size(); }
  bool has_line(std::size_t n) const { return n >= 1 && n <= lines_.size(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace kestro
