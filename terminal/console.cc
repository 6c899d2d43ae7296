// Choosing the process's console.
#include "terminal/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/clock.h"
#include "terminal/console_stream.h"
#include "terminal/console_terminal.h"
#include "terminal/renderer.h"

namespace kestro {
namespace {

// make_console() without a clock: the console owns a RealClock for its
// escape-key pause.
class ClockOwningConsole final : public Console {
 public:
  ClockOwningConsole() : inner_(make_console(clock_)) {}
  TextScreen& screen() override { return inner_->screen(); }
  std::optional<PcKey> poll_key() override { return inner_->poll_key(); }
  bool input_ended() const override { return inner_->input_ended(); }
  void refresh() override { inner_->refresh(); }
  void suspend() override { inner_->suspend(); }
  void resume() override { inner_->resume(); }
  bool is_terminal() const override { return inner_->is_terminal(); }

 private:
  RealClock clock_;
  std::unique_ptr<Console> inner_;
};

}  // namespace

std::unique_ptr<Console> make_console(const Clock& clock) {
  const bool in_tty = isatty(STDIN_FILENO) == 1;
  const bool out_tty = isatty(STDOUT_FILENO) == 1;
  if (out_tty) {
    if (auto renderer = TerminalRenderer::open(stdout, stdin)) {
      if (in_tty) return std::make_unique<TerminalConsole>(std::move(renderer), clock);
      return std::make_unique<StreamConsole>(STDIN_FILENO, clock, std::move(renderer));
    }
  }
  // No usable terminal to show the screen on: it is kept in memory only.
  return std::make_unique<StreamConsole>(STDIN_FILENO, clock, nullptr);
}

std::unique_ptr<Console> make_console() { return std::make_unique<ClockOwningConsole>(); }

std::optional<TerminalSize> terminal_size(int fd) {
  if (isatty(fd) != 1) return std::nullopt;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{ws.ws_row, ws.ws_col};
}

}  // namespace kestro
