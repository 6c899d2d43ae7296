// The modem's result words, read from what arrives on the line while the
// callback dialer waits: a line accumulator fed one received byte at a time.
//
// A Hayes modem frames each result as CR LF word CR LF. A line is complete at
// its CR or LF; empty lines are skipped. What a complete line means, in this
// order of precedence:
//   "BUSY" anywhere in the line          -> busy
//   "NO CARRIER" anywhere in the line    -> no_carrier
//   "DIALTONE" anywhere in the line      -> no_dialtone ("NO DIALTONE")
//   exactly "RING"                       -> ring (someone is calling in;
//                                           "RINGING" call progress is not)
//   a line beginning "CONNECT"           -> connect ("CONNECT 2400/ARQ")
// The words are matched in upper case as the modem sends them.
//
// The accumulator is bounded: it keeps the first kLineKeep bytes of a line
// for display and the exact-line tests, and finds the contained words with a
// sliding window, so a long run of line noise costs nothing and still cannot
// hide a word at its end. NUL bytes (noise, or the padding of a modem that
// sends them) are dropped and never end or split a word.
//
// Not here: carrier detect. A connection is the carrier, not the CONNECT
// text; the dialer reads the modem lines for that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

enum class ModemWord : uint8_t { none, connect, busy, no_carrier, no_dialtone, ring };

// "none", "CONNECT", "BUSY", "NO CARRIER", "NO DIALTONE", "RING".
const char* to_string(ModemWord word);

class ResultWords {
 public:
  static constexpr size_t kLineKeep = 80;  // bytes of one line kept as text

  // Takes one received byte. Returns the meaning of the line this byte
  // completes (a CR or LF after a non-empty line), none otherwise.
  ModemWord feed(uint8_t byte);

  struct FeedResult {
    ModemWord word = ModemWord::none;
    size_t used = 0;  // bytes taken, up to and including the one that gave `word`
  };
  // Takes bytes until one completes a line with a word; the rest are left
  // to the caller (they may be the callee's data after a connection).
  FeedResult feed(std::string_view bytes);

  // Forgets the line being received and the last line (a purge of the input).
  void clear();

  // The line being received, as kept (at most kLineKeep bytes).
  std::string_view partial() const { return std::string_view(line_.data(), kept_); }
  // The last complete non-empty line, as kept, for the trace display.
  const std::string& last_line() const { return last_line_; }
  // Non-NUL bytes taken since the last clear().
  size_t received() const { return received_; }

 private:
  static constexpr size_t kWindow = 10;  // the longest word: "NO CARRIER"

  ModemWord meaning() const;

  std::array<char, kLineKeep> line_{};
  size_t kept_ = 0;    // bytes of line_ in use
  size_t length_ = 0;  // the line's whole length, kept or not
  std::array<char, kWindow> window_{};  // the line's last bytes, oldest first
  size_t window_len_ = 0;
  bool has_busy_ = false;
  bool has_no_carrier_ = false;
  bool has_dialtone_ = false;
  std::string last_line_;
  size_t received_ = 0;
};

}  // namespace kestro
