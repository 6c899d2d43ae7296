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

}  // namespace kestro
