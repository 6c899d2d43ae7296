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
  // Must stay declared before inner_: members are built in this order and destroyed in reverse, so
  // the clock exists when make_console(clock_) takes its reference and outlives the inner console.
  RealClock clock_;
  std::unique_ptr<Console> inner_;
};

}  // namespace

std::unique_ptr<Console> make_console(const Clock& clock) {
  std::string why_not_shown;
  return make_console(clock, why_not_shown);
}

std::unique_ptr<Console> make_console(const Clock& clock, std::string& why_not_shown) {
  // Drops a reason left in a reused string; without a terminal on standard output open() is not
  // tried and it stays empty.
  why_not_shown.clear();
  const bool in_tty = isatty(STDIN_FILENO) == 1;
  const bool out_tty = isatty(STDOUT_FILENO) == 1;
  if (out_tty) {
    if (auto renderer = TerminalRenderer::open(stdout, stdin, nullptr, &why_not_shown)) {
      if (in_tty) return std::make_unique<TerminalConsole>(std::move(renderer), clock);
      // Keys come from StreamConsole's own reads while the renderer still draws, so is_terminal()
      // is true here too.
      return std::make_unique<StreamConsole>(STDIN_FILENO, clock, std::move(renderer));
    }
  }
  // No usable terminal to show the screen on: it is kept in memory only.
  return std::make_unique<StreamConsole>(STDIN_FILENO, clock, nullptr);
}

std::unique_ptr<Console> make_console() { return std::make_unique<ClockOwningConsole>(); }

std::string screen_cut_on(int fd) {
  const std::optional<TerminalSize> size = terminal_size(fd);
  // An unknown size counts as nothing cut.
  if (!size || (size->rows >= kScreenRows && size->cols >= kScreenCols)) return "";
  std::string cut = "the terminal is " + std::to_string(size->cols) + " x " +
                    std::to_string(size->rows) + ", the screen " + std::to_string(kScreenCols) +
                    " x " + std::to_string(kScreenRows) + ": ";
  if (size->rows < kScreenRows) {
    // 24 rows give "row 25 is", 20 rows give "rows 21-25 are". The 25 here and the 80 below are
    // literal text and must follow kScreenRows and kScreenCols.
    cut += size->rows == kScreenRows - 1 ? "row 25 is" : "rows " + std::to_string(size->rows + 1) + "-25 are";
    cut += " not shown";
  }
  if (size->cols < kScreenCols) {
    if (size->rows < kScreenRows) cut += ", ";
    cut += size->cols == kScreenCols - 1 ? "column 80 is"
                                         : "columns " + std::to_string(size->cols + 1) + "-80 are";
    cut += " not shown";
  }
  return cut;
}

std::optional<TerminalSize> terminal_size(int fd) {
  if (isatty(fd) != 1) return std::nullopt;
  winsize ws{};
  // A terminal may report 0 for a size nobody has set. That counts as unknown, or screen_cut_on()
  // would announce rows 1-25 as cut.
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{ws.ws_row, ws.ws_col};
}

}  // namespace kestro
