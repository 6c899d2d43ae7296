// kestro: the callback-verification door, run by the BBS for one caller.
//   kestro DROPFILE USERS CONFIG [PORT:AAAA:X | DEBUG] [DEBUG]
//
// When the program ends, a terminal that had switched to a screen of its
// own for the door switches back and the door's last screen disappears with
// it; the text is written again on the terminal's screen, as a DOS door left
// its last screen (the usage text, a start-up error, the goodbye line) in
// front of the sysop.
#include <cstdio>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  kestro::install_break_handlers();
  kestro::RealClock clock;
  std::unique_ptr<kestro::Console> console = kestro::make_console(clock);
  std::vector<std::string> args(argv + 1, argv + argc);
  kestro::KestroSurroundings surroundings{clock, *console, nullptr, false, {}};
  // Without a terminal nobody sees the local screen: start-up errors go to
  // standard error as well.
  if (!console->is_terminal()) surroundings.error_stream = stderr;
  const int code = kestro::kestro_main(args, std::move(surroundings));
  if (console->is_terminal()) {
    const std::string last = kestro::last_screen_text(console->screen());
    console.reset();
    std::fputs(last.c_str(), stdout);
    std::fflush(stdout);
  }
  return code;
}
