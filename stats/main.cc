// nodetaly: the BBS's per-node statistics updater (see stats/nodetaly.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/program_exit.h"
#include "stats/nodetaly.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  kestro::RealClock clock;
  kestro::NodetalyEnv env{clock, std::cout, ::isatty(STDIN_FILENO) == 1,
                          [] { kestro::wait_for_terminal_key(STDIN_FILENO); }};
  return kestro::run_program([&] { return kestro::nodetaly_main(args, env); });
}
