// PC key codes and the decoder of terminal key sequences.
#include "terminal/keys.h"

#include <array>
#include <cstdio>
#include <vector>

namespace kestro {
namespace {

// US keyboard scan codes of the printable ASCII characters 20h-7Eh.
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

constexpr uint8_t kAltDigitBase = 0x78;  // Alt-1 .. Alt-9 78h-80h, Alt-0 81h
// Shift-F1..F10 54h-5Dh, Ctrl-F1..F10 5Eh-67h, Alt-F1..F10 68h-71h.
constexpr uint8_t kShiftF1 = 0x54, kCtrlF1 = 0x5E;
constexpr uint8_t kShiftTabScan = 0x0F;
constexpr size_t kMaxSequence = 16;

// A function key (1-10) with an xterm modifier parameter (1 none, 2 shift,
// 3 alt, 5 ctrl, 9 meta ...).
PcKey fkey_with_modifier(int n, int modifier) {
  int bits = modifier > 1 ? modifier - 1 : 0;  // 1 shift, 2 alt, 4 ctrl, 8 meta
  uint8_t base = scan::kF1;
  if (bits & (2 | 8)) base = scan::kAltF1;
  else if (bits & 4) base = kCtrlF1;
  else if (bits & 1) base = kShiftF1;
  return PcKey{0, static_cast<uint8_t>(base + n - 1)};
}

std::vector<int> split_params(const std::string& s) {
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : s) {
    if (c == ';') {
      out.push_back(any ? v : 0);
      v = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      if (v < 1000) v = v * 10 + (c - '0');
      any = true;
    }
  }
  out.push_back(any ? v : 0);
  return out;
}

}  // namespace

PcKey key_for_char(uint8_t ch) {
  switch (ch) {
    case 0x08: return PcKey{ch, scan::kBackspace};
    case 0x09: return PcKey{ch, scan::kTab};
    case 0x0D: return PcKey{ch, scan::kEnter};
    case 0x1B: return PcKey{ch, scan::kEsc};
    default: break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return PcKey{ch, kPrintableScan['a' + ch - 1 - 0x20]};  // Ctrl-letter
  if (ch >= 0x20 && ch <= 0x7E) return PcKey{ch, kPrintableScan[ch - 0x20]};
  return PcKey{ch, 0};
}

std::optional<PcKey> alt_key_for_char(uint8_t ch) {
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
  if (ch >= 'a' && ch <= 'z') return PcKey{0, kPrintableScan[ch - 0x20]};
  if (ch >= '1' && ch <= '9') return PcKey{0, static_cast<uint8_t>(kAltDigitBase + ch - '1')};
  if (ch == '0') return PcKey{0, static_cast<uint8_t>(kAltDigitBase + 9)};
  return std::nullopt;
}

std::string key_name(PcKey key) {
  char buf[32];
  if (!key.extended()) {
    switch (key.ch) {
      case 0x0D: return "Enter";
      case 0x1B: return "Esc";
      case 0x08: return "Backspace";
      case 0x09: return "Tab";
      default: break;
    }
    if (key.ch >= 0x20 && key.ch < 0x7F) {
      std::snprintf(buf, sizeof buf, "'%c'", key.ch);
    } else {
      std::snprintf(buf, sizeof buf, "char %02Xh", key.ch);
    }
    return buf;
  }
  uint8_t s = key.scan;
  if (s >= scan::kF1 && s <= scan::kF10) { std::snprintf(buf, sizeof buf, "F%d", s - scan::kF1 + 1); return buf; }
  if (s >= kShiftF1 && s < kShiftF1 + 10) { std::snprintf(buf, sizeof buf, "Shift-F%d", s - kShiftF1 + 1); return buf; }
  if (s >= kCtrlF1 && s < kCtrlF1 + 10) { std::snprintf(buf, sizeof buf, "Ctrl-F%d", s - kCtrlF1 + 1); return buf; }
  if (s >= scan::kAltF1 && s <= scan::kAltF10) { std::snprintf(buf, sizeof buf, "Alt-F%d", s - scan::kAltF1 + 1); return buf; }
  switch (s) {
    case scan::kUp: return "Up";
    case scan::kDown: return "Down";
    case scan::kLeft: return "Left";
    case scan::kRight: return "Right";
    case scan::kHome: return "Home";
    case scan::kEnd: return "End";
    case scan::kPgUp: return "PgUp";
    case scan::kPgDn: return "PgDn";
    case scan::kIns: return "Ins";
    case scan::kDel: return "Del";
    default: break;
  }
  for (uint8_t c = 'a'; c <= 'z'; ++c)
    if (kPrintableScan[c - 0x20] == s) { std::snprintf(buf, sizeof buf, "Alt-%c", c - 'a' + 'A'); return buf; }
  std::snprintf(buf, sizeof buf, "scan %02Xh", s);
  return buf;
}

void KeyDecoder::feed(std::string_view bytes) {
  for (char c : bytes) feed(static_cast<uint8_t>(c));
}

std::optional<PcKey> KeyDecoder::next() {
  if (keys_.empty()) return std::nullopt;
  PcKey k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::emit_char(uint8_t ch) {
  bool was_cr = last_was_cr_;
  last_was_cr_ = false;
  if (mode_ == Mode::kStream) {
    if (ch == '\n') {
      if (!was_cr) emit(key_for_char(kEnterChar));  // the LF of CR LF is swallowed
      return;
    }
    if (ch == '\r') last_was_cr_ = true;
  }
  if (ch == 0x7F) {
    // What a terminal's Backspace key sends.
    emit(key_for_char(kBackspaceChar));
    return;
  }
  emit(key_for_char(ch));
}

void KeyDecoder::flush() {
  if (held_.empty()) return;
  std::string held = std::move(held_);
  held_.clear();
  last_was_cr_ = false;
  emit(key_for_char(kEscChar));
  for (size_t i = 1; i < held.size(); ++i) emit_char(static_cast<uint8_t>(held[i]));
}

void KeyDecoder::abandon() {
  skipping_ = false;
  if (held_.size() == 1) {
    flush();
    return;
  }
  held_.clear();
  last_was_cr_ = false;
}

// The sequence in held_ cannot be a key we know: it is dropped, as a
// terminal's unknown key should not type its bytes into a prompt.
void KeyDecoder::give_up_sequence() {
  held_.clear();
  skipping_ = true;
}

void KeyDecoder::feed(uint8_t byte) {
  if (skipping_) {
    // The rest of an abandoned sequence, up to its final byte.
    if (byte >= 0x40 && byte <= 0x7E) {
      skipping_ = false;
      return;
    }
    if (byte >= 0x20 && byte < 0x7F) return;
    skipping_ = false;  // a control byte (ESC included) is taken on its own
  }
  if (held_.empty()) {
    if (byte == kEscChar) {
      held_.push_back(static_cast<char>(byte));
      last_was_cr_ = false;
    } else {
      emit_char(byte);
    }
    return;
  }
  if (held_.size() == 1) {
    // ESC and one more byte.
    if (byte == '[' || byte == 'O') {
      held_.push_back(static_cast<char>(byte));
    } else if (byte == kEscChar) {
      emit(key_for_char(kEscChar));  // the first ESC was the Esc key
    } else if (auto alt = alt_letters_ ? alt_key_for_char(byte) : std::nullopt) {
      held_.clear();
      emit(*alt);
    } else {
      held_.clear();
      emit(key_for_char(kEscChar));
      emit_char(byte);
    }
    return;
  }
  held_.push_back(static_cast<char>(byte));
  if (byte == kEscChar) {
    // A new sequence starts before the old one ended.
    held_.clear();
    held_.push_back(static_cast<char>(kEscChar));
    return;
  }
  if (held_[1] == 'O') {
    // SS3: one letter (optionally after modifier digits).
    if (byte >= '0' && byte <= '9' && held_.size() < kMaxSequence) return;
    finish_sequence();
    return;
  }
  // CSI. The linux console sends ESC [ [ A..E for F1-F5.
  if (held_.size() == 3 && byte == '[') return;
  if (held_.size() == 4 && held_[2] == '[') {
    finish_sequence();
    return;
  }
  if ((byte >= '0' && byte <= '9') || byte == ';') {
    if (held_.size() >= kMaxSequence) give_up_sequence();
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    finish_sequence();
    return;
  }
  // A control byte or other junk inside a sequence: the sequence is
  // abandoned and the byte taken on its own.
  held_.clear();
  if (byte < 0x20 || byte == 0x7F) {
    emit_char(byte);
  } else {
    skipping_ = true;
  }
}

void KeyDecoder::finish_sequence() {
  std::string seq = std::move(held_);
  held_.clear();
  const char final_byte = seq.back();
  const std::string params = seq.substr(2, seq.size() - 3);
  auto ext = [&](uint8_t s) { emit(PcKey{0, s}); };

  if (seq[1] == '[' && seq.size() == 4 && seq[2] == '[') {
    if (final_byte >= 'A' && final_byte <= 'E') ext(static_cast<uint8_t>(scan::kF1 + final_byte - 'A'));
    return;
  }
  std::vector<int> p = split_params(params);
  const int modifier = p.size() >= 2 ? p[1] : (seq[1] == 'O' && !params.empty() ? p[0] : 1);
  switch (final_byte) {
    case 'A': ext(scan::kUp); return;
    case 'B': ext(scan::kDown); return;
    case 'C': ext(scan::kRight); return;
    case 'D': ext(scan::kLeft); return;
    case 'H': ext(scan::kHome); return;
    case 'F': ext(scan::kEnd); return;
    case 'P': case 'Q': case 'R': case 'S':
      emit(fkey_with_modifier(final_byte - 'P' + 1, modifier));
      return;
    case 'Z':
      if (seq[1] == '[') emit(PcKey{0, kShiftTabScan});
      return;
    case '~':
      if (seq[1] != '[') return;
      switch (p[0]) {
        case 1: case 7: ext(scan::kHome); return;
        case 2: ext(scan::kIns); return;
        case 3: ext(scan::kDel); return;
        case 4: case 8: ext(scan::kEnd); return;
        case 5: ext(scan::kPgUp); return;
        case 6: ext(scan::kPgDn); return;
        case 11: case 12: case 13: case 14: case 15:
          emit(fkey_with_modifier(p[0] - 10, modifier));
          return;
        case 17: case 18: case 19: case 20: case 21:
          emit(fkey_with_modifier(p[0] - 11, modifier));
          return;
        default: return;
      }
    default:
      return;  // a key we do not know: nothing
  }
}

}  // namespace kestro
