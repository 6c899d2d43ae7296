// kestro: the callback-verification door, run by the BBS for one caller.
//   kestro DROPFILE USERS CONFIG [PORT:AAAA:X | DEBUG] [DEBUG]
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
  return kestro::kestro_main(args, kestro::KestroSurroundings{clock, *console, nullptr, false, {}});
}
