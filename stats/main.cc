// nodetaly: the BBS's per-node statistics updater (see stats/nodetaly.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/program_options.h"
#include "platform/program_exit.h"
#include "stats/nodetaly.h"

namespace {

// Gives the updater its real surroundings and turns its result into the process exit status. The
// arguments first go to answer_program_options, which gets the help text below; if it returns a
// status, the process ends with that and nodetaly_main does not run. Otherwise main builds a
// NodetalyEnv from the clock, standard output and standard input, and runs nodetaly_main inside
// run_program.
constexpr const char kHelp[] =
    "Usage: nodetaly /FILE:<path> /NODE:<n> [/MSGS:n] [/UP:n] [/DOWN:n]\n"
    "                [/NAME:name /CITY:city] [/RESETNODE | /RESETALL] [/KEEPCALLER]\n"
    "                [/SHOWSYS | /SHOWNODE | /SHOWALL]\n"
    "       nodetaly --help | --version\n"
    "\n"
    "Updates, resets and shows PCBoard's per-node statistics file NODETALY.DAT\n"
    "(record 0 the system, record n node n). Switches come in any order and\n"
    "any case; the path may be a DOS path (X: maps to $DOS_DRIVE_X) or a Linux\n"
    "path. It never creates, extends or truncates the file.\n"
    "\n"
    "  /MSGS:n /UP:n /DOWN:n   add to the node's and the system's counts\n"
    "  /NAME:name /CITY:city   record a log-off (last caller, time, one call)\n"
    "  /RESETNODE /RESETALL    clear the node's or every record's counters\n"
    "  /KEEPCALLER             keep the last caller when resetting\n"
    "  /SHOWSYS /SHOWNODE /SHOWALL   print counters\n"
    "\n"
    "With no arguments it shows its own help screen (exit status 0). Exit\n"
    "status: 0 success, 1 after any message, 2 when arguments were given but ask\n"
    "for nothing (no /FILE: or /NODE:, or nothing to do): the help screen again.\n"
    "See nodetaly(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // With argc 0 both ends of the range are argv, which gives an empty list instead of a range that
  // starts behind its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto answered = kestro::answer_program_options(args, {"nodetaly", kHelp, 2},
                                                           std::cout, std::cerr))
    return *answered;
  kestro::RealClock clock;
  // env refers to clock and does not own it, so clock has to be declared first and outlive the
  // run.
  kestro::NodetalyEnv env{clock, std::cout, ::isatty(STDIN_FILENO) == 1,
                          [] { kestro::wait_for_terminal_key(STDIN_FILENO); }};
  return kestro::run_program([&] { return kestro::nodetaly_main(args, env); });
}
