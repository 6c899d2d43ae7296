// TerminalConsole: standard input and output are a terminal. curses (ncursesw)
// runs it raw and without echo; keys come from curses' key codes or are
// decoded from the bytes; the TextScreen is rendered on refresh(). Ctrl-C
// typed here is the sysop's Ctrl-Break: it sets the break flag
// (break_signal.h) and is not returned as a key.
#pragma once

#include <memory>

#include "terminal/console.h"
#include "terminal/renderer.h"

namespace kestro {

class TerminalConsole final : public Console {
 public:
  TerminalConsole(std::unique_ptr<TerminalRenderer> renderer, const Clock& clock);

  TextScreen& screen() override { return screen_; }
  std::optional<PcKey> poll_key() override;
  bool input_ended() const override { return false; }
  void refresh() override;
  void suspend() override;
  void resume() override;
  bool is_terminal() const override { return true; }

  static constexpr int64_t kEscapePauseMs = 60;

 private:
  TextScreen screen_;
  std::unique_ptr<TerminalRenderer> renderer_;
  const Clock& clock_;
  KeyDecoder decoder_{KeyDecoder::Mode::kTerminal};
  int64_t last_input_ms_ = 0;
};

// A curses key code (KEY_F(1), KEY_UP, ...) as a PC key; nullopt for codes
// that have none.
std::optional<PcKey> pc_key_for_curses(uint32_t key_code);

}  // namespace kestro
