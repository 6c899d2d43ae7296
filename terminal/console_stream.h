// StreamConsole: standard input is a pipe or a file (a scripted visit,
// `printf 'N\nN\nQ\n' | kestro ...`). Its bytes are read without blocking and
// decoded as keys (a lone LF is Enter, CR LF one Enter). The screen is shown
// on standard output when that is a terminal, else kept in memory only.
#pragma once

#include <memory>

#include "terminal/console.h"
#include "terminal/renderer.h"

namespace kestro {

class StreamConsole final : public Console {
 public:
  // Reads `in_fd` without blocking (each read follows a poll that found
  // data, so the descriptor's own flags are left alone). With a renderer the
  // screen is shown through it.
  StreamConsole(int in_fd, const Clock& clock, std::unique_ptr<TerminalRenderer> renderer);

  TextScreen& screen() override { return screen_; }
  std::optional<PcKey> poll_key() override;
  bool input_ended() const override;
  void refresh() override;
  void suspend() override;
  void resume() override;
  bool is_terminal() const override { return renderer_ != nullptr; }

  // How long a lone ESC waits for the rest of a sequence.
  static constexpr int64_t kEscapePauseMs = 100;

 private:
  void read_available();

  TextScreen screen_;
  int fd_;
  const Clock& clock_;
  std::unique_ptr<TerminalRenderer> renderer_;
  KeyDecoder decoder_{KeyDecoder::Mode::kStream};
  bool eof_ = false;
  int64_t last_input_ms_ = 0;
};

}  // namespace kestro
