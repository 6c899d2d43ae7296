// kestro: the callback-verification door, run by the BBS for one caller.
//   kestro DROPFILE USERS CONFIG [PORT:AAAA:X | STDIO | DEBUG] [DEBUG] [UTF8 | UTF8=AUTO]
//          [WRITEBACK]
//
// When the program ends, a terminal that had switched to a screen of its
// own for the door switches back and the door's last screen disappears with
// it; the text is written again on the terminal's screen, as a DOS door left
// its last screen (the usage text, a start-up error, the goodbye line) in
// front of the sysop.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "platform/program_options.h"

namespace {

constexpr const char kHelp[] =
    "Usage: kestro DROPFILE USERS CONFIG [PORT:AAAA:X | STDIO | DEBUG] [DEBUG]\n"
    "              [UTF8 | UTF8=AUTO] [WRITEBACK]\n"
    "       kestro --help | --version\n"
    "\n"
    "The callback-verification door. The BBS runs it for one caller with the\n"
    "node's drop file (PCBOARD.SYS, CALLINFO.BBS, DOOR.SYS, DORINFOn.DEF,\n"
    "GENERIC.SYS or DOOR32.SYS), the BBS user file and the door's configuration\n"
    "file, from the door's directory (text/, fon/, ksterror.log):\n"
    "\n"
    "  kestro 'C:\\PCB\\PCBOARD.SYS' 'C:\\PCB\\MAIN\\USERS' KESTRO.DAT\n"
    "\n"
    "  PORT:AAAA:X  the COM port by base address (3F8, 2F8, 3E8, 2E8) and IRQ;\n"
    "               PORT:F:n is COMn\n"
    "  DEBUG        writes a trace of every step to ksterror.log\n"
    "  STDIO        the caller is on standard input and output (no local screen)\n"
    "  UTF8         the caller's terminal speaks UTF-8, not CP437\n"
    "  UTF8=AUTO    asks the caller's terminal at start which of the two it speaks\n"
    "  WRITEBACK    a verification writes the new level and expiration into DOOR.SYS\n"
    "\n"
    "A drive letter X: maps to the directory in $DOS_DRIVE_X; COMn is /dev/ttyS(n-1)\n"
    "unless $DOS_COMn names a device, ip232:127.0.0.1:PORT, fd:N or stdio. A caller\n"
    "on telnet or stdio is called back on $KESTRO_DIALOUT (same forms); after a\n"
    "verification $KESTRO_UPGRADE_COMMAND runs with record, name, level, expiration.\n"
    "A code by text message proves the number instead where $KESTRO_VERIFY=SMS, or\n"
    "where there is no callback line: over the GSM modem $KESTRO_SMS_LINE (same\n"
    "forms) or the gateway $KESTRO_SMS_COMMAND ({number} and {text} replaced), to\n"
    "+$KESTRO_SMS_COUNTRY (default 1) and the ten digits; three a day a number.\n"
    "\n"
    "Boards (the recipes in full: kestro(1), /usr/share/doc/kestro/README.md.gz):\n"
    "  Synchronet, stdio with DOOR.SYS: I/O Method Standard, Modify User Data Yes,\n"
    "  BBS Drop File Type GAP DOOR.SYS, Command Line\n"
    "    /usr/bin/kestro %f %nUSERS KESTRO.DAT STDIO WRITEBACK\n"
    "  Synchronet, DOOR32.SYS on the socket: I/O Method Socket, Mystic DOOR32.SYS,\n"
    "  Command Line\n"
    "    /usr/bin/kestro %f %nUSERS KESTRO.DAT UTF8=AUTO\n"
    "  ENiGMA, abracadabra with io: stdio, encoding: cp437, acs: \"!GM[verified]\"\n"
    "  and an env: of PATH, KESTRO_DIALOUT, KESTRO_UPGRADE_COMMAND, ENIGMA_OPUTIL:\n"
    "    dropFileType: DOOR32\n"
    "    args: [ \"{dropFilePath}\", \"USERS\", \"/srv/kestro/KESTRO.DAT\", \"STDIO\" ]\n"
    "    KESTRO_UPGRADE_COMMAND: /usr/share/kestro/sample/enigma-upgrade.sh\n"
    "    kstsetup --set access_level=30 KESTRO.DAT\n"
    "  Mystic, DOOR32.SYS (not tried): a D3 menu command with\n"
    "    /usr/bin/kestro %PDOOR32.SYS %PUSERS /srv/kestro/KESTRO.DAT\n"
    "\n"
    "Exit status: 0 a normal end, 1 a usage, start-up, configuration or file\n"
    "error, 60 a verification completed. See kestro(1).\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto answered = kestro::answer_program_options(args, {"kestro", kHelp, 1}, std::cout,
                                                           std::cerr))
    return *answered;
  kestro::install_break_handlers();
  kestro::RealClock clock;
  // With the caller on our standard input and output the sysop's console is
  // the board's: the door's screen is kept in memory only and no key is
  // read from what the caller types.
  std::unique_ptr<kestro::Console> console;
  if (kestro::caller_on_stdio(args)) {
    console = std::make_unique<kestro::MemoryConsole>();
  } else {
    // The caller does not depend on the sysop's screen: a terminal that
    // cannot show it, or not all of it, is said once and the visit goes on.
    const std::string cut = kestro::screen_cut_on(STDOUT_FILENO);
    if (!cut.empty())
      std::fprintf(stderr, "kestro: the local screen is cut: %s; the visit goes on\n", cut.c_str());
    std::string not_shown;
    console = kestro::make_console(clock, not_shown);
    if (!not_shown.empty())
      std::fprintf(stderr,
                   "kestro: the local screen is off: %s; the visit goes on, its screen kept in "
                   "memory\n",
                   not_shown.c_str());
  }
  kestro::KestroSurroundings surroundings{clock, *console, nullptr, false, {}};
  // Without a terminal nobody sees the local screen: start-up errors go to
  // standard error as well (not when standard error may be the caller's).
  if (!console->is_terminal() && !kestro::caller_on_stdio(args)) surroundings.error_stream = stderr;
  // With the caller on stdio a start-up error is his to read.
  if (kestro::caller_on_stdio(args)) surroundings.caller_stream = stdout;
  const int code = kestro::kestro_main(args, std::move(surroundings));
  if (console->is_terminal()) {
    const std::string last = kestro::last_screen_text(console->screen());
    console.reset();
    std::fputs(last.c_str(), stdout);
    std::fflush(stdout);
  }
  return code;
}
