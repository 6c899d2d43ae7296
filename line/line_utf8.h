// A caller whose terminal speaks UTF-8 (the door's UTF8 word): a line that
// sits on the caller's real line and turns the door's CP437 text into UTF-8
// on the way out and the terminal's UTF-8 back into CP437 on the way in.
//
// Out: bytes 00h-7Fh (text, control bytes, every escape sequence) go as they
// are; bytes 80h-FFh go as the UTF-8 of the glyph the local screen shows for
// them (platform/cp437's table). In: ASCII comes through as it is; a
// character CP437 has above 7Fh becomes its byte; anything else (a
// character CP437 lacks, a broken sequence, one of the PC's glyphs for the
// control bytes, which would otherwise arrive as Ctrl-K or XOFF) becomes
// "?". Everything else (DTR, carrier, purges) is the real line's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cp437.h"
#include "line/line.h"

namespace kestro {

class Utf8Line final : public Line {
 public:
  explicit Utf8Line(std::unique_ptr<Line> inner);
  ~Utf8Line() override;

  [[nodiscard]] IoResult write_some(const uint8_t* data, size_t n) override;
  [[nodiscard]] IoResult read_some(uint8_t* buf, size_t n) override;
  void set_dtr(bool on) override { inner_->set_dtr(on); }
  void set_rts(bool on) override { inner_->set_rts(on); }
  ModemStatus modem_status() override;
  void purge_input() override;
  void purge_output() override { inner_->purge_output(); }
  size_t output_pending() override;
  int poll_fd() const override { return inner_->poll_fd(); }
  bool network_stream() const override { return inner_->network_stream(); }
  void close() override { inner_->close(); }

  Line& inner() { return *inner_; }

  // The translations, for a whole buffer.
  static std::string encode(std::string_view cp437);
  static std::string decode(std::string_view utf8);

 private:
  // Hands encoded bytes to the real line; false while some stay.
  bool flush();
  IoStatus inner_status_ = IoStatus::ok;
  int inner_error_ = 0;

  std::unique_ptr<Line> inner_;
  std::string out_;
  size_t out_pos_ = 0;
  std::string in_;  // CP437 bytes decoded and not yet read
  size_t in_pos_ = 0;
  Utf8Decoder decoder_;
};

// UTF8=AUTO: asks the caller's terminal what it speaks, as boards do at
// log-on. Between two cursor position requests (ESC [ 6 n) goes one
// character of two bytes in UTF-8 (U+00E9): a UTF-8 terminal advances one
// column, a CP437 one two. A terminal that has not answered both within
// `wait_ms` (by the clock) is taken as CP437. What the probe showed is
// erased again (the cursor put back where the first answer said it was, the
// rest of that line cleared). Bytes that came meanwhile and are not one of
// the answers (the caller typing ahead) are handed back in order.
struct Utf8Probe {
  enum class Answer : uint8_t { utf8, cp437, none };
  Answer answer = Answer::none;
  std::string typed;
};
inline constexpr int64_t kUtf8ProbeWaitMs = 1000;
class Clock;
[[nodiscard]] Utf8Probe probe_utf8_terminal(Line& line, Clock& clock,
                                            int64_t wait_ms = kUtf8ProbeWaitMs);

}  // namespace kestro
