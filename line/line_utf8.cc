// CP437 <-> UTF-8 on the caller's line.
#include "line/line_utf8.h"

#include <algorithm>
#include <cstring>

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

}  // namespace kestro
