// Reading a text file of lines in large blocks, as VERIFY.FON's searches and
// KSTPURGE do: each block is read once, its line feeds are found in a
// vectorised pass (AVX2 or SSE2 where the processor has them) over one 16 KiB
// slice at a time, as its lines are needed, and the lines are then handed out
// one by one from the list of line ends without any call per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kestro {

// Writes base + i for every i with data[i] == '\n' (0 <= i < len) to out, in
// order, and returns how many there were. `out` must have room for len
// entries.
std::size_t find_line_feeds(const char* data, std::size_t len, uint32_t base, uint32_t* out);

// The same with a given implementation, for the tests of each; false when
// this processor lacks it (nothing is written then).
enum class LineFeedSearch : uint8_t { kAvx2, kSse2, kScalar };
bool find_line_feeds_using(LineFeedSearch how, const char* data, std::size_t len, uint32_t base,
                           uint32_t* out, std::size_t* count);

class LineReader {
 public:
  // Reads `fd` from its current position. `block_size` is the size of one
  // read (the buffer grows for a line longer than half of it). A last line
  // without LF is handed out only when `include_unterminated_last`.
  // `on_block` is called before each read after the first with the number of
  // lines handed out so far.
  explicit LineReader(int fd, std::size_t block_size = std::size_t{1} << 20,
                      bool include_unterminated_last = false,
                      std::function<void(uint64_t lines)> on_block = {});
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  // The next line with its terminator. False at the end of the file and
  // after a read error (err_no() is then not 0).
  bool next(std::string_view& line) {
    if (next_end_ == end_count_ && !refill()) return false;
    const std::size_t end = std::size_t{ends_[next_end_++]} + 1;
    line = std::string_view(buf_.get() + pos_, end - pos_);
    last_offset_ = base_offset_ + pos_;
    pos_ = end;
    ++lines_;
    return true;
  }

  // The next line only if it is already in the buffer (no read): lines
  // handed out since the last next() that read stay valid until the next
  // read, so a batch taken with next() and then next_buffered() can be
  // looked at together.
  bool next_buffered(std::string_view& line) {
    if (next_end_ == end_count_) return false;
    const std::size_t end = std::size_t{ends_[next_end_++]} + 1;
    line = std::string_view(buf_.get() + pos_, end - pos_);
    last_offset_ = base_offset_ + pos_;
    pos_ = end;
    ++lines_;
    return true;
  }

  // The bytes read but not yet handed out, from the start of the next line
  // (the lines there may be cut off by the end of the read). For a caller
  // that walks lines of a known shape itself: it hands them out with
  // take_lines() and leaves anything else to next().
  std::string_view unread() const {
    return buf_ ? std::string_view(buf_.get() + pos_, have_ - pos_) : std::string_view();
  }
  // The file offset of unread()'s first byte.
  uint64_t unread_offset() const { return base_offset_ + pos_; }
  // Hands out the first `count` lines of unread() at once, `bytes` bytes
  // that the caller has seen to be exactly that many lines, each ending in
  // its only LF. last_line_offset() is then that of the last of them, which
  // is `last_size` bytes long.
  void take_lines(std::size_t bytes, uint64_t count, std::size_t last_size);
  // Moves the reader on to `offset` in the file, over lines the caller has
  // walked in another way (as the searches walk a mapping of the file):
  // `lines` lines handed out in all, the last of them at `last_offset`. What
  // was read and not handed out is dropped; the next read starts there.
  void move_to(uint64_t offset, uint64_t lines, uint64_t last_offset);
  uint64_t lines() const { return lines_; }                // handed out so far
  uint64_t last_line_offset() const { return last_offset_; }  // of the last one handed out
  int err_no() const { return err_no_; }
  // Replaces the block callback (for a reader that is resumed by another part).
  void set_on_block(std::function<void(uint64_t)> on_block) { on_block_ = std::move(on_block); }

 private:
  bool refill();

  int fd_ = -1;
  std::size_t block_ = 0;
  bool include_last_ = false;
  std::function<void(uint64_t)> on_block_;
  std::unique_ptr<char[]> buf_;
  std::unique_ptr<uint32_t[]> ends_;  // line-feed offsets in buf_ (of one read: block_ at most)
  std::size_t cap_ = 0, have_ = 0, pos_ = 0;
  std::size_t scanned_ = 0;  // buf_ up to here has been searched for line feeds
  std::size_t end_count_ = 0, next_end_ = 0;
  uint64_t base_offset_ = 0;  // file offset of buf_[0]
  uint64_t last_offset_ = 0;
  uint64_t lines_ = 0;
  bool at_end_ = false, last_given_ = false, first_read_ = true;
  bool seek_ = false;  // the next read starts at base_offset_ (after move_to)
  int err_no_ = 0;
};

}  // namespace kestro
