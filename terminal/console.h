// The local console: the sysop's screen and keyboard as the programs see
// them, in place of the BIOS video and keyboard services.
//
// Implementations: MemoryConsole (tests; console_memory.h), StreamConsole
// (standard input is not a terminal; console_stream.h) and TerminalConsole
// (ncursesw; console_terminal.h). make_console() picks one for the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "terminal/keys.h"
#include "terminal/screen.h"

namespace kestro {

class Clock;

class Console {
 public:
  virtual ~Console() = default;

  virtual TextScreen& screen() = 0;
  // The next key, if one is waiting. Never blocks.
  virtual std::optional<PcKey> poll_key() = 0;
  // The keyboard is gone: standard input reached its end (or, in tests, the
  // pushed keys are used up). Keys still queued are returned first.
  virtual bool input_ended() const = 0;
  // Shows the screen on the terminal, if there is one; cheap when nothing
  // changed since the last refresh.
  virtual void refresh() = 0;
  // Around running another program on the real terminal (a shell, NODETALY):
  // the screen is shown, the terminal is handed over in its normal modes
  // with rows 24-25 kept out of its scrolling and the cursor where the
  // screen's is (moved up into rows 1-23 if below); resume() takes it back
  // and redraws the whole screen from the TextScreen (what the program wrote
  // is not captured). Call install_break_handlers() before make_console() so
  // that curses leaves the break signals to us.
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // A real terminal shows the screen.
  virtual bool is_terminal() const = 0;
};

// Chooses by isatty(0) / isatty(1): both terminals -> TerminalConsole;
// otherwise a StreamConsole reading fd 0, rendering only when fd 1 is a
// terminal. `clock` times the pause after a lone ESC; it must outlive the
// console. The form without a clock uses a RealClock of its own.
std::unique_ptr<Console> make_console(const Clock& clock);
std::unique_ptr<Console> make_console();
// The same; when standard output is a terminal that cannot show the screen,
// `why_not_shown` says why (see TerminalRenderer::open) and the screen is
// kept in memory only. It stays empty when the screen is shown, and when
// standard output is no terminal at all (a pipe, a file: nobody to show it to).
std::unique_ptr<Console> make_console(const Clock& clock, std::string& why_not_shown);

// For a terminal on `fd` that is smaller than the 80 x 25 screen: what is
// cut ("the terminal is 80 x 24, row 25 is not shown"); "" otherwise.
std::string screen_cut_on(int fd);

// The size of the terminal on descriptor fd, when it is one that says.
struct TerminalSize {
  int rows = 0;
  int cols = 0;
};
std::optional<TerminalSize> terminal_size(int fd);

}  // namespace kestro
