// The ANSI.SYS-style interpreter: a small VT-style state machine whose
// transitions are looked up in a table of (state, byte class), then the
// handful of CSI functions the DOS console driver had.
#include "terminal/ansi.h"

#include <algorithm>

#include "terminal/screen.h"

namespace kestro {
namespace {

enum ByteClass : uint8_t {
  kC0,            // 00-1A, 1C-1F: controls, executed by the teletype
  kEsc,           // 1B
  kIntermediate,  // 20-2F
  kDigit,         // 30-39
  kColon,         // 3A: sub-parameters, not understood
  kSemicolon,     // 3B
  kPrivateMark,   // 3C-3F: < = > ?
  kCsiStart,      // 5B '[' (a final byte elsewhere)
  kFinal,         // 40-7E except '['
  kDel,           // 7F
  kHigh,          // 80-FF
  kClassCount,
};

constexpr ByteClass classify(uint8_t b) {
  if (b == 0x1B) return kEsc;
  if (b < 0x20) return kC0;
  if (b < 0x30) return kIntermediate;
  if (b < 0x3A) return kDigit;
  if (b == 0x3A) return kColon;
  if (b == 0x3B) return kSemicolon;
  if (b < 0x40) return kPrivateMark;
  if (b == 0x5B) return kCsiStart;
  if (b < 0x7F) return kFinal;
  if (b == 0x7F) return kDel;
  return kHigh;
}

// ANSI colour order (black red green yellow blue magenta cyan white) to the
// PC's (bit 0 blue, bit 1 green, bit 2 red).
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

AnsiInterpreter::Transition AnsiInterpreter::transition(State state, uint8_t byte) {
  using A = Action;
  using S = State;
  // Rows: states in declaration order; columns: ByteClass.
  static constexpr Transition kTable[5][kClassCount] = {
      // kGround
      {{A::kPrint, S::kGround}, {A::kEnterEsc, S::kEscape}, {A::kPrint, S::kGround},
       {A::kPrint, S::kGround}, {A::kPrint, S::kGround}, {A::kPrint, S::kGround},
       {A::kPrint, S::kGround}, {A::kPrint, S::kGround}, {A::kPrint, S::kGround},
       {A::kPrint, S::kGround}, {A::kPrint, S::kGround}},
      // kEscape: only ESC [ is understood
      {{A::kPrint, S::kEscape}, {A::kEnterEsc, S::kEscape}, {A::kDropEsc, S::kGround},
       {A::kDropEsc, S::kGround}, {A::kDropEsc, S::kGround}, {A::kDropEsc, S::kGround},
       {A::kDropEsc, S::kGround}, {A::kEnterCsi, S::kCsiEntry}, {A::kDropEsc, S::kGround},
       {A::kIgnore, S::kEscape}, {A::kAbort, S::kGround}},
      // kCsiEntry
      {{A::kPrint, S::kCsiEntry}, {A::kEnterEsc, S::kEscape}, {A::kIntermediate, S::kCsiParam},
       {A::kParam, S::kCsiParam}, {A::kIgnore, S::kCsiIgnore}, {A::kParam, S::kCsiParam},
       {A::kPrivate, S::kCsiParam}, {A::kDispatch, S::kGround}, {A::kDispatch, S::kGround},
       {A::kIgnore, S::kCsiEntry}, {A::kAbort, S::kGround}},
      // kCsiParam
      {{A::kPrint, S::kCsiParam}, {A::kEnterEsc, S::kEscape}, {A::kIntermediate, S::kCsiParam},
       {A::kParam, S::kCsiParam}, {A::kIgnore, S::kCsiIgnore}, {A::kParam, S::kCsiParam},
       {A::kIgnore, S::kCsiIgnore}, {A::kDispatch, S::kGround}, {A::kDispatch, S::kGround},
       {A::kIgnore, S::kCsiParam}, {A::kAbort, S::kGround}},
      // kCsiIgnore: swallow up to the final byte
      {{A::kPrint, S::kCsiIgnore}, {A::kEnterEsc, S::kEscape}, {A::kIgnore, S::kCsiIgnore},
       {A::kIgnore, S::kCsiIgnore}, {A::kIgnore, S::kCsiIgnore}, {A::kIgnore, S::kCsiIgnore},
       {A::kIgnore, S::kCsiIgnore}, {A::kIgnore, S::kGround}, {A::kIgnore, S::kGround},
       {A::kIgnore, S::kCsiIgnore}, {A::kAbort, S::kGround}},
  };
  return kTable[static_cast<int>(state)][classify(byte)];
}

void AnsiInterpreter::reset() {
  state_ = State::kGround;
  param_count_ = 0;
  params_.fill(0);
  private_marker_ = false;
  intermediate_ = false;
}

void AnsiInterpreter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (state_ == State::kGround) {
      // Outside a sequence every byte but ESC goes to the teletype: the run
      // up to the next ESC in one call, then a whole plain CSI sequence at once.
      bytes.remove_prefix(screen_.teletype_until(bytes, 0x1B));
      if (bytes.empty()) break;
      if (const std::size_t n = plain_csi(bytes)) {
        bytes.remove_prefix(n);
        continue;
      }
    }
    feed_byte(static_cast<uint8_t>(bytes.front()));
    bytes.remove_prefix(1);
  }
}

std::size_t AnsiInterpreter::plain_csi(std::string_view bytes) {
  // ESC [, parameters of digits and ';' only, a final byte: what the table
  // does with it byte by byte (kEnterEsc, kEnterCsi, kParam..., kDispatch),
  // done in one go. Anything else, or a sequence not whole here, is left to
  // the table.
  if (bytes.size() < 3 || bytes[1] != '[') return 0;
  std::size_t end = 2;
  while (end < bytes.size() && (classify(static_cast<uint8_t>(bytes[end])) == kDigit ||
                                bytes[end] == ';'))
    ++end;
  if (end == bytes.size()) return 0;
  const uint8_t final_byte = static_cast<uint8_t>(bytes[end]);
  const ByteClass c = classify(final_byte);
  if (c != kFinal && c != kCsiStart) return 0;
  start_sequence();
  if (end > 2) {
    // take_param byte by byte, with the number being read kept out of memory.
    int count = 1, value = 0;
    for (std::size_t i = 2; i < end; ++i) {
      if (bytes[i] == ';') {
        if (count <= kMaxParams) params_[count++ - 1] = value;
        value = 0;
      } else {
        value = std::min(value * 10 + (bytes[i] - '0'), kMaxParamValue);
      }
    }
    if (count <= kMaxParams) params_[count - 1] = value;
    param_count_ = count;
  }
  dispatch_csi(final_byte);
  reset();
  return end + 1;
}

void AnsiInterpreter::feed_byte(uint8_t byte) {
  Transition t = transition(state_, byte);
  state_ = t.next;
  do_action(t.action, byte);
}

void AnsiInterpreter::do_action(Action action, uint8_t byte) {
  switch (action) {
    case Action::kPrint:
      screen_.teletype(byte);
      break;
    case Action::kEnterEsc:
      start_sequence();
      break;
    case Action::kEnterCsi:
      break;
    case Action::kDropEsc:
    case Action::kIgnore:
    case Action::kAbort:
      if (state_ == State::kGround) reset();
      break;
    case Action::kParam:
      take_param(byte);
      break;
    case Action::kPrivate:
      private_marker_ = true;
      break;
    case Action::kIntermediate:
      intermediate_ = true;
      break;
    case Action::kDispatch:
      if (!private_marker_ && !intermediate_) dispatch_csi(byte);
      reset();
      break;
  }
}

void AnsiInterpreter::start_sequence() {
  // A new ESC abandons any sequence in progress.
  param_count_ = 0;
  params_.fill(0);
  private_marker_ = false;
  intermediate_ = false;
}

void AnsiInterpreter::take_param(uint8_t byte) {
  if (param_count_ == 0) param_count_ = 1;
  if (byte == ';') {
    // Parameters past the last slot are parsed and thrown away.
    if (param_count_ <= kMaxParams) ++param_count_;
  } else if (param_count_ <= kMaxParams) {
    int& p = params_[param_count_ - 1];
    p = std::min(p * 10 + (byte - '0'), kMaxParamValue);
  }
}

int AnsiInterpreter::param(int index, int fallback) const {
  if (index >= param_count_ || index >= kMaxParams) return fallback;
  return params_[index];
}

void AnsiInterpreter::dispatch_csi(uint8_t final_byte) {
  TextScreen& s = screen_;
  const int row = s.cursor_row();
  const int col = s.cursor_col();
  const uint8_t attr = s.attribute();
  auto count = [&](int fallback) { return std::max(1, param(0, fallback)); };
  switch (final_byte) {
    case 'm':
      select_graphic_rendition();
      break;
    case 'J':
      switch (param(0, 0)) {
        case 0:  // cursor to the end of the screen
          s.clear_region(row, col, row, kScreenCols - 1, attr);
          if (row + 1 < kScreenRows) s.clear_region(row + 1, 0, kScreenRows - 1, kScreenCols - 1, attr);
          break;
        case 1:  // start of the screen to the cursor
          if (row > 0) s.clear_region(0, 0, row - 1, kScreenCols - 1, attr);
          s.clear_region(row, 0, row, col, attr);
          break;
        case 2:  // the whole screen, as the DOS driver did it: one scroll, then home
          s.scroll_up(0, 0, kScreenRows - 1, kScreenCols - 1, 0, attr);
          s.set_cursor(0, 0);
          break;
        default:
          break;
      }
      break;
    case 'K':
      switch (param(0, 0)) {
        case 0: s.clear_region(row, col, row, kScreenCols - 1, attr); break;
        case 1: s.clear_region(row, 0, row, col, attr); break;
        case 2: s.clear_region(row, 0, row, kScreenCols - 1, attr); break;
        default: break;
      }
      break;
    case 'H':
    case 'f': {
      int r = std::max(1, param(0, 1));
      int c = std::max(1, param(1, 1));
      s.set_cursor(std::min(r, kScreenRows) - 1, std::min(c, kScreenCols) - 1);
      break;
    }
    case 'A': s.set_cursor(std::max(0, row - count(1)), col); break;
    case 'B': s.set_cursor(std::min(kScreenRows - 1, row + count(1)), col); break;
    case 'C': s.set_cursor(row, std::min(kScreenCols - 1, col + count(1))); break;
    case 'D': s.set_cursor(row, std::max(0, col - count(1))); break;
    case 's':
      saved_row_ = row;
      saved_col_ = col;
      break;
    case 'u': s.set_cursor(saved_row_, saved_col_); break;
    default:
      break;  // not a function of the DOS driver: dropped
  }
}

void AnsiInterpreter::select_graphic_rendition() {
  uint8_t a = screen_.attribute();
  const int n = std::max(1, std::min(param_count_, kMaxParams));
  for (int i = 0; i < n; ++i) {
    int p = param(i, 0);
    if (p == 0) {
      a = kDefaultAttr;
    } else if (p == 1) {
      a |= 0x08;
    } else if (p == 5) {
      a |= 0x80;
    } else if (p == 7) {
      // Reverse: foreground and background colours swap; intensity and
      // blink stay where they are.
      uint8_t fg = a & 0x07, bg = (a >> 4) & 0x07;
      a = static_cast<uint8_t>((a & 0x88) | (fg << 4) | bg);
    } else if (p == 8) {
      // Concealed: the foreground takes the background colour.
      a = static_cast<uint8_t>((a & 0xF0) | ((a >> 4) & 0x07));
    } else if (p >= 30 && p <= 37) {
      a = static_cast<uint8_t>((a & 0xF8) | kAnsiToPc[p - 30]);
    } else if (p >= 40 && p <= 47) {
      a = static_cast<uint8_t>((a & 0x8F) | (kAnsiToPc[p - 40] << 4));
    }
  }
  screen_.set_attribute(a);
}

}  // namespace kestro
