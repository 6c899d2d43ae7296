// kstpurge: removes from VERIFY.FON the entries of users no longer in the BBS
// user file (see purge/kstpurge.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "platform/program_options.h"
#include "purge/kstpurge.h"

namespace {

constexpr const char kHelp[] =
    "Usage: kstpurge USERFILE\n"
    "       kstpurge --help | --version\n"
    "\n"
    "Removes from VERIFY.FON, in the working directory (the door's fon/), the\n"
    "entries of users who are no longer in the BBS user file USERFILE, keeping\n"
    "the first entry of each user still there. VERIFY.FON is first copied to\n"
    "VERIFY.FBK and then replaced in one rename; the user file is only read.\n"
    "\n"
    "  cd /srv/bbs/kestro/fon && kstpurge 'C:\\PCB\\MAIN\\USERS'\n"
    "\n"
    "A drive letter X: maps to the directory in $DOS_DRIVE_X. With no argument\n"
    "it shows its usage screen. Exit status: 0 done (or the usage screen),\n"
    "1 nothing was purged. See kstpurge(1).\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto answered = kestro::answer_program_options(args, {"kstpurge", kHelp, 1},
                                                           std::cout, std::cerr))
    return *answered;
  kestro::RealClock clock;
  auto console = kestro::make_console(clock);
  const bool terminal = console->is_terminal();
  kestro::PurgeEnv env{*console, clock, std::cout, ""};
  // Ctrl-C, SIGINT, SIGTERM, SIGHUP: the run stops at its next step, before
  // anything has replaced VERIFY.FON.
  kestro::install_break_handlers();
  env.break_requested = [] { return kestro::break_requested(); };
  const int code = kestro::kstpurge_main(args, env);
  // A terminal's screen goes with the console: the last words stay after it.
  console.reset();
  if (terminal)
    for (const std::string& line : env.closing) std::cout << line << '\n';
  return code;
}
