// TerminalConsole: curses input and rendering on a real terminal.
#include "terminal/console_terminal.h"

#include <ncursesw/curses.h>

#include "platform/break_signal.h"
#include "platform/clock.h"
#include "platform/cp437.h"

namespace kestro {

std::optional<PcKey> pc_key_for_curses(uint32_t code) {
  const int k = static_cast<int>(code);
  // xterm-style terminfo numbers the modified function keys on: F13-F24
  // shift, F25-F36 ctrl, F49-F60 alt.
  if (k >= KEY_F(1) && k <= KEY_F(10)) return function_key(k - KEY_F(0));
  // KEY_F(13) gives 54h (Shift-F1) and KEY_F(22) gives 5Dh (Shift-F10). F11, F12 and the other
  // numbers between the ranges fall through to nullopt.
  if (k >= KEY_F(13) && k <= KEY_F(22)) return extended_key(static_cast<uint8_t>(0x54 + k - KEY_F(13)));
  if (k >= KEY_F(25) && k <= KEY_F(34)) return extended_key(static_cast<uint8_t>(0x5E + k - KEY_F(25)));
  if (k >= KEY_F(49) && k <= KEY_F(58)) return alt_function_key(k - KEY_F(48));
  switch (k) {
    case KEY_UP: return extended_key(scan::kUp);
    case KEY_DOWN: return extended_key(scan::kDown);
    case KEY_LEFT: return extended_key(scan::kLeft);
    case KEY_RIGHT: return extended_key(scan::kRight);
    case KEY_HOME: return extended_key(scan::kHome);
    case KEY_END: return extended_key(scan::kEnd);
    case KEY_PPAGE: return extended_key(scan::kPgUp);
    case KEY_NPAGE: return extended_key(scan::kPgDn);
    case KEY_IC: return extended_key(scan::kIns);
    case KEY_DC: return extended_key(scan::kDel);
    // Shift-Tab shares Tab's scan code but carries character 0, which tells it from a plain Tab.
    case KEY_BTAB: return extended_key(scan::kTab);
    case KEY_BACKSPACE: return key_for_char(kBackspaceChar);
    case KEY_ENTER: return key_for_char(kEnterChar);
    default: return std::nullopt;
  }
}

TerminalConsole::TerminalConsole(std::unique_ptr<TerminalRenderer> renderer, const Clock& clock)
    : renderer_(std::move(renderer)), clock_(clock) {
  last_input_ms_ = clock_.monotonic_ms();
}

std::optional<PcKey> TerminalConsole::poll_key() {
  if (!decoder_.has_key()) {
    // Reads only when no decoded key is queued, and at most 64 inputs, so steady typing or pasting
    // cannot hold the caller here.
    for (int i = 0; i < 64; ++i) {
      auto in = renderer_->read_input();
      if (!in) break;
      // Any input restarts the pause, key codes and resizes included.
      last_input_ms_ = clock_.monotonic_ms();
      if (in->is_key_code) {
        if (in->value == static_cast<uint32_t>(KEY_RESIZE)) {
          renderer_->redraw_all(screen_);
        } else if (auto key = pc_key_for_curses(in->value)) {
          // curses has already recognised this key, so it skips the byte decoding; a code without
          // a PC key is dropped.
          decoder_.push(*key);
        }
        continue;
      }
      char32_t wc = in->value;
      // In raw mode Ctrl-C arrives as character 3 and raises no SIGINT, so the break is requested
      // by hand.
      if (wc == 0x03) {
        // Ctrl-C at the console is the sysop's Ctrl-Break.
        request_break();
        continue;
      }
      // The decoder works on CP437 bytes: U+00E9 goes in as 82h, and a character CP437 lacks is
      // dropped.
      if (auto b = unicode_to_cp437(wc)) decoder_.feed(*b);
    }
  }
  // A held ESC becomes the Esc key once 60 ms pass without input; until then it may still begin a
  // sequence.
  if (decoder_.pending() && clock_.monotonic_ms() - last_input_ms_ >= kEscapePauseMs) decoder_.flush();
  return decoder_.next();
}

void TerminalConsole::refresh() { renderer_->draw(screen_); }
void TerminalConsole::suspend() { renderer_->suspend(screen_); }
void TerminalConsole::resume() { renderer_->resume(screen_); }

}  // namespace kestro
