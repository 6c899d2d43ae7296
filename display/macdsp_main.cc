// The command lines of macdsp: the BBS's BBSDIR FILE, and the sysop's
// --help, --version and --preview.
#include <string>
#include <vector>

#include "display/display_door.h"
#include "terminal/console_memory.h"
#include "platform/program_exit.h"
#include "terminal/screen.h"
#include "platform/version.h"

namespace kestro::macdsp {
namespace {

// The same status as for a port that can't be opened, as the help text says.
constexpr int kUsageError = 2;

const char kHelp[] =
    "Usage: macdsp BBSDIR FILE\n"
    "       macdsp --preview [--plain] BBSDIR FILE\n"
    "       macdsp --help | --version\n"
    "\n"
    "The BBS runs macdsp as a door: it shows the display file FILE to the\n"
    "caller with the BBS's @-macros filled in and @X colour codes turned into\n"
    "ANSI, using the node's PCBOARD.SYS and PCBOARD.DAT in BBSDIR (a DOS or\n"
    "Linux path). An ANSI caller gets FILE followed by G when it exists.\n"
    "\n"
    "  --preview  write what a caller would get to standard output (no line,\n"
    "             no status rows, every prompt answered with Enter); no file\n"
    "             is changed\n"
    "  --plain    with --preview: a caller without ANSI (FILE, no colours)\n"
    "\n"
    "Exit status: 0 after a visit (also after a log-off) and after the usage\n"
    "line, 1 when PCBOARD.SYS cannot be read or a log-off cannot blank it\n"
    "(the file is then as it was), 2 when the port cannot be\n"
    "opened or the command line is wrong; --preview gives 1 when FILE is\n"
    "missing.\n";

}  // namespace

bool is_option_command(const std::vector<std::string>& args) {
  // Only the first argument decides; a later one that starts with "--" doesn't make it an option
  // command.
  return !args.empty() && args[0].rfind("--", 0) == 0;
}

// Adds its text to out and err and returns the exit status. It needs at least one argument, which
// is_option_command() makes sure of, because the last branch names args[0].
int macdsp_option_command(const std::vector<std::string>& args, Clock& clock, std::string& out,
                          std::string& err, const DisplayDoor::OutputSink& out_sink) {
  // Must stand alone: "--help" with anything after it ends up as an unknown option.
  if (args.size() == 1 && args[0] == "--help") {
    out += kHelp;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out += std::string("macdsp ") + kVersion + "\n";
    return 0;
  }
  if (!args.empty() && args[0] == "--preview") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    bool plain = false;
    // --plain counts only directly after --preview.
    if (!rest.empty() && rest[0] == "--plain") {
      plain = true;
      rest.erase(rest.begin());
    }
    // A leftover option is refused instead of being taken for a path, so "--preview DIR --plain"
    // gets the usage error.
    if (rest.size() == 2 && rest[0].rfind("--", 0) != 0 && rest[1].rfind("--", 0) != 0) {
      MemoryConsole console;
      // The null pointer stands for the line, and the console lives in memory, so a preview
      // touches neither a port nor the terminal.
      DisplaySurroundings s{clock, console, nullptr, {}, {}};
      ProgramEnd ending;
      DisplayDoor door(s, ending);
      return door.preview(rest[0], rest[1], plain, out, err, out_sink) ? 0 : 1;
    }
    err += "macdsp: --preview needs [--plain] BBSDIR FILE\n";
  } else {
    err += "macdsp: unknown option " + args[0] + "\n";
  }
  // Reached by both kinds of wrong command line, after the message of its own.
  err += "Try 'macdsp --help'.\n";
  return kUsageError;
}

int macdsp_visit(const std::vector<std::string>& args, DisplaySurroundings& surroundings) {
  ProgramEnd ending;
  DisplayDoor door(surroundings, ending);
  // The door runs inside run_program(), which yields the exit status, so the code below still runs
  // after the door has ended the visit.
  const int code = run_program([&] { return door.run(args); });
  // Brings the last text written to the screen before the caller of this function goes on.
  surroundings.console.refresh();
  return code;
}

std::string last_screen_text(const TextScreen& screen) {
  return screen_text_to_last_row(screen, kWindowRows);
}

}  // namespace kestro::macdsp
