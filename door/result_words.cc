// The modem's result words: the bounded line accumulator and the precedence
// of the words within a line.
#include "door/result_words.h"

#include <algorithm>

namespace kestro {

namespace {

constexpr std::string_view kBusy = "BUSY";
constexpr std::string_view kNoCarrier = "NO CARRIER";
constexpr std::string_view kDialtone = "DIALTONE";
constexpr std::string_view kRing = "RING";
constexpr std::string_view kConnect = "CONNECT";

}  // namespace

const char* to_string(ModemWord word) {
  switch (word) {
    case ModemWord::none: return "none";
    case ModemWord::connect: return "CONNECT";
    case ModemWord::busy: return "BUSY";
    case ModemWord::no_carrier: return "NO CARRIER";
    case ModemWord::no_dialtone: return "NO DIALTONE";
    case ModemWord::ring: return "RING";
  }
  return "none";
}

ModemWord ResultWords::feed(uint8_t byte) {
  if (byte == 0) return ModemWord::none;
  ++received_;
  if (byte == '\r' || byte == '\n') {
    if (length_ == 0) return ModemWord::none;  // the other half of CR LF, or a blank line
    const ModemWord word = meaning();
    last_line_.assign(line_.data(), kept_);
    kept_ = length_ = window_len_ = 0;
    has_busy_ = has_no_carrier_ = has_dialtone_ = false;
    return word;
  }
  const char c = static_cast<char>(byte);
  if (kept_ < kLineKeep) line_[kept_++] = c;
  ++length_;
  if (window_len_ < kWindow) {
    window_[window_len_++] = c;
  } else {
    std::copy(window_.begin() + 1, window_.end(), window_.begin());
    window_[kWindow - 1] = c;
  }
  // A contained word is recognised the moment its last byte arrives, so the
  // window never needs more than the longest word.
  const std::string_view tail(window_.data(), window_len_);
  if (tail.ends_with(kBusy)) has_busy_ = true;
  if (tail.ends_with(kNoCarrier)) has_no_carrier_ = true;
  if (tail.ends_with(kDialtone)) has_dialtone_ = true;
  return ModemWord::none;
}

ResultWords::FeedResult ResultWords::feed(std::string_view bytes) {
  FeedResult r;
  for (char c : bytes) {
    ++r.used;
    r.word = feed(static_cast<uint8_t>(c));
    if (r.word != ModemWord::none) return r;
  }
  return r;
}

ModemWord ResultWords::meaning() const {
  if (has_busy_) return ModemWord::busy;
  if (has_no_carrier_) return ModemWord::no_carrier;
  if (has_dialtone_) return ModemWord::no_dialtone;
  const std::string_view text(line_.data(), kept_);
  if (length_ == kRing.size() && text == kRing) return ModemWord::ring;
  if (text.starts_with(kConnect)) return ModemWord::connect;
  return ModemWord::none;
}

void ResultWords::clear() {
  kept_ = length_ = window_len_ = 0;
  has_busy_ = has_no_carrier_ = has_dialtone_ = false;
  last_line_.clear();
  received_ = 0;
}

}  // namespace kestro
