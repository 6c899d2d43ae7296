// kstpurge: removes from VERIFY.FON the entries of users no longer in the BBS
// user file (see purge/kstpurge.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/break_signal.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "purge/kstpurge.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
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
