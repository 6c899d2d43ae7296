// CP437 <-> UTF-8 on the caller's line.
#include "line/line_utf8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"

namespace kestro {

namespace {

constexpr size_t kEncodeChunk = 1024;  // door bytes encoded per write

void append_cp437(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  const std::optional<uint8_t> b = unicode_to_cp437(cp);
  // A glyph of a control byte would be a control byte: not from the keyboard.
  out.push_back(b && *b >= 0x80 ? static_cast<char>(*b) : '?');
}

}  // namespace

Utf8Line::Utf8Line(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}

Utf8Line::~Utf8Line() = default;

std::string Utf8Line::encode(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, cp437_to_unicode(b));
    }
  }
  return out;
}

std::string Utf8Line::decode(std::string_view utf8) {
  Utf8Decoder d;
  std::u32string cps;
  for (char c : utf8) d.feed(static_cast<uint8_t>(c), cps);
  std::string out;
  for (char32_t cp : cps) append_cp437(out, cp);
  return out;
}

bool Utf8Line::flush() {
  while (out_pos_ < out_.size()) {
    const IoResult r = inner_->write_some(reinterpret_cast<const uint8_t*>(out_.data()) + out_pos_,
                                          out_.size() - out_pos_);
    if (r.status != IoStatus::ok) {
      if (r.status != IoStatus::would_block) {
        inner_status_ = r.status;
        inner_error_ = r.error;
        out_.clear();
        out_pos_ = 0;
      }
      return false;
    }
    out_pos_ += r.count;
  }
  out_.clear();
  out_pos_ = 0;
  return true;
}

IoResult Utf8Line::write_some(const uint8_t* data, size_t n) {
  if (inner_status_ != IoStatus::ok) return {inner_status_, 0, inner_error_};
  if (!flush()) {
    if (inner_status_ != IoStatus::ok) return {inner_status_, 0, inner_error_};
    return {IoStatus::would_block, 0, 0};
  }
  if (n == 0) return {IoStatus::ok, 0, 0};
  // The door's bytes are taken whole once encoded: a character's UTF-8 is
  // never split between what went and what is dropped.
  const size_t take = std::min(n, kEncodeChunk);
  out_ = encode(std::string_view(reinterpret_cast<const char*>(data), take));
  out_pos_ = 0;
  flush();
  return {IoStatus::ok, take, 0};
}

IoResult Utf8Line::read_some(uint8_t* buf, size_t n) {
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
    uint8_t raw[512];
    const IoResult r = inner_->read_some(raw, sizeof raw);
    if (r.status != IoStatus::ok) return r;
    std::u32string cps;
    for (size_t i = 0; i < r.count; ++i) decoder_.feed(raw[i], cps);
    for (char32_t cp : cps) append_cp437(in_, cp);
    if (in_.empty()) return {IoStatus::would_block, 0, 0};  // half a character so far
  }
  if (n == 0) return {IoStatus::ok, 0, 0};
  const size_t take = std::min(n, in_.size() - in_pos_);
  std::memcpy(buf, in_.data() + in_pos_, take);
  in_pos_ += take;
  return {IoStatus::ok, take, 0};
}

ModemStatus Utf8Line::modem_status() {
  flush();
  return inner_->modem_status();
}

void Utf8Line::purge_input() {
  in_.clear();
  in_pos_ = 0;
  decoder_ = Utf8Decoder();
  inner_->purge_input();
}

size_t Utf8Line::output_pending() { return out_.size() - out_pos_ + inner_->output_pending(); }

// ---- UTF8=AUTO ---------------------------------------------------------------

namespace {

constexpr int kProbeStepMs = 10;
constexpr std::string_view kAskPosition = "\x1b[6n";
constexpr std::string_view kProbeCharacter = "\xC3\xA9";  // U+00E9 in UTF-8

// Hands all of `bytes` to the line by the deadline; false when it cannot.
bool send_all(Line& line, Clock& clock, std::string_view bytes, int64_t deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    const IoResult r = line.write_some(reinterpret_cast<const uint8_t*>(bytes.data()) + done,
                                       bytes.size() - done);
    if (r.status == IoStatus::ok) {
      done += r.count;
    } else if (r.status != IoStatus::would_block || clock.monotonic_ms() >= deadline) {
      return false;
    } else {
      clock.sleep_ms(kProbeStepMs);
    }
  }
  return true;
}

// Picks the cursor position reports (ESC [ row ; column R) out of what
// arrives; everything else is the caller's.
class ReportScanner {
 public:
  struct Position {
    int row, column;
  };
  void feed(uint8_t b, std::vector<Position>& reports, std::string& typed) {
    if (held_.empty()) {
      if (b == 0x1B) held_.push_back(static_cast<char>(b));
      else typed.push_back(static_cast<char>(b));
      return;
    }
    const char last = held_.back();
    const bool last_digit = last >= '0' && last <= '9';
    held_.push_back(static_cast<char>(b));
    if (held_.size() == 2 && b == '[') return;
    if (held_.size() > 2 && held_.size() < 16) {
      if (b >= '0' && b <= '9') return;
      if (b == ';' && !semicolon_ && last_digit) {
        semicolon_ = true;
        return;
      }
      if (b == 'R' && semicolon_ && last_digit) {
        const size_t sep = held_.find(';');
        reports.push_back({std::atoi(held_.c_str() + 2), std::atoi(held_.c_str() + sep + 1)});
        reset();
        return;
      }
    }
    // Not a report: the bytes are the caller's after all (an ESC among them
    // may begin the next report).
    held_.pop_back();
    typed += held_;
    reset();
    feed(b, reports, typed);
  }
  void finish(std::string& typed) {
    typed += held_;
    reset();
  }

 private:
  void reset() {
    held_.clear();
    semicolon_ = false;
  }
  std::string held_;
  bool semicolon_ = false;
};

}  // namespace

Utf8Probe probe_utf8_terminal(Line& line, Clock& clock, int64_t wait_ms) {
  Utf8Probe probe;
  const int64_t deadline = clock.monotonic_ms() + wait_ms;
  std::string ask(kAskPosition);
  ask += kProbeCharacter;
  ask += kAskPosition;
  if (!send_all(line, clock, ask, deadline)) return probe;

  ReportScanner scanner;
  std::vector<ReportScanner::Position> reports;
  while (reports.size() < 2) {
    uint8_t buf[64];
    const IoResult r = line.read_some(buf, sizeof buf);
    if (r.status == IoStatus::ok) {
      for (size_t i = 0; i < r.count; ++i) scanner.feed(buf[i], reports, probe.typed);
      continue;
    }
    if (r.status != IoStatus::would_block || clock.monotonic_ms() >= deadline) break;
    clock.sleep_ms(kProbeStepMs);
  }
  scanner.finish(probe.typed);

  // Put the screen back as it was: to where the character went, that line
  // cleared from there; without an answer, over the probe with blanks.
  std::string erase;
  if (!reports.empty()) {
    erase = "\x1b[" + std::to_string(reports[0].row) + ";" + std::to_string(reports[0].column) +
            "H\x1b[K";
  } else {
    erase = "\r" + std::string(12, ' ') + "\r";
  }
  (void)send_all(line, clock, erase, clock.monotonic_ms() + wait_ms);

  if (reports.size() == 2) {
    probe.answer = reports[1].row == reports[0].row && reports[1].column == reports[0].column + 1
                       ? Utf8Probe::Answer::utf8
                       : Utf8Probe::Answer::cp437;
  }
  return probe;
}

}  // namespace kestro
