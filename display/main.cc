// macdsp: the macro display door, run by the BBS for one caller.
//   macdsp BBSDIR FILE
//   macdsp --preview [--plain] BBSDIR FILE | --help | --version
//
// The sysop's commands run without a console. A visit takes the terminal
// (when there is one); at the end the door's part of its last screen is
// written again on the terminal, as a DOS door left its last screen.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/display_door.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kestro::RealClock clock;
  if (kestro::macdsp::is_option_command(args)) {
    std::string out, err;
    // A preview goes out as it is made: a long file does not gather in memory.
    bool coloured = false;
    const int code = kestro::macdsp::macdsp_option_command(
        args, clock, out, err, [&](std::string_view part) {
          coloured = coloured || part.find('\x1b') != std::string_view::npos;
          std::fwrite(part.data(), 1, part.size(), stdout);
        });
    // A preview shown on a terminal leaves it in its own colours.
    coloured = coloured || out.find('\x1b') != std::string::npos;
    if (isatty(1) && coloured) out += "\x1b[0m";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
  }
  kestro::install_break_handlers();
  bool caller_on_stdio = false;
  for (char n = '1'; n <= '9'; ++n) {
    const char* v = std::getenv((std::string("DOS_COM") + n).c_str());
    caller_on_stdio = caller_on_stdio || (v != nullptr && std::string(v) == "stdio");
  }
  // A terminal that cannot show the sysop's screen, or not all of it, is
  // said once; the visit goes on.
  const std::string cut = caller_on_stdio ? "" : kestro::screen_cut_on(STDOUT_FILENO);
  if (!cut.empty())
    std::fprintf(stderr, "macdsp: the local screen is cut: %s; the visit goes on\n", cut.c_str());
  std::string not_shown;
  std::unique_ptr<kestro::Console> console = kestro::make_console(clock, not_shown);
  if (!not_shown.empty() && !caller_on_stdio)
    std::fprintf(stderr,
                 "macdsp: the local screen is off: %s; the visit goes on, its screen kept in "
                 "memory\n",
                 not_shown.c_str());
  kestro::macdsp::DisplaySurroundings s{clock, *console, nullptr, {}, {}};
  // Without a terminal nobody sees the local screen: the start-up messages
  // go to standard error as well (not when a caller may be on our standard
  // streams, DOS_COMn=stdio).
  if (!console->is_terminal() && !caller_on_stdio) s.error_stream = stderr;
  const int code = kestro::macdsp::macdsp_visit(args, s);
  if (console->is_terminal()) {
    const std::string last = kestro::macdsp::last_screen_text(console->screen());
    console.reset();
    std::fputs(last.c_str(), stdout);
    std::fflush(stdout);
  }
  return code;
}
