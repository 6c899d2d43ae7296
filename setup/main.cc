// kstsetup: the door's configuration editor (see setup/kstsetup.h).
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "setup/kstsetup.h"

// Hands the arguments after the program name to kstsetup_main and returns its code. The console is
// built the first time the callback is called, so a run that never asks for one leaves the
// terminal alone. The lines in env.closing go to stderr only once the console is gone.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  kestro::RealClock clock;
  std::unique_ptr<kestro::Console> console;
  kestro::SetupEnv env(clock, std::cout, std::cerr, [&]() -> kestro::Console& {
    if (!console) console = kestro::make_console(clock);
    return *console;
  });
  env.terminal = kestro::terminal_size(STDOUT_FILENO);
  env.out_is_terminal = isatty(STDOUT_FILENO) == 1;
  env.keyboard = isatty(STDIN_FILENO) == 1;
  kestro::install_break_handlers();
  env.break_requested = [] { return kestro::break_requested(); };
  const int code = kestro::kstsetup_main(args, env);
  console.reset();  // the terminal is back before the last words
  for (const std::string& line : env.closing) std::cerr << line << '\n';
  return code;
}
