// NODETALY: updates, resets and shows the BBS's per-node statistics file
// from its command line, then ends.
//
// The whole program runs through nodetaly_main with its surroundings handed
// in (clock, standard output, whether standard input is a terminal, the key
// wait), so a test runs it in-process. The steps run in the fixed order
// reset, counts, log-off; each opens the file, works on it and closes it, so
// between steps the file is free for PCBoard and the other nodes.
//
// Exit status: 0 after success (and after the help screen asked for by an
// empty command line), 1 after any message, 2 after the help screen shown
// because the command line gave nothing to do.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kestro {

struct NodetalyEnv {
  Clock& clock;
  std::ostream& out;  // standard output: help screen, messages, counters
  // The help screen waits for a key only when standard input is a terminal
  // (the door runs the program with no keyboard).
  bool stdin_is_terminal = false;
  // Blocks until one key was pressed or the input ended.
  std::function<void()> wait_for_key;
};

constexpr int kNodetalyOk = 0;
constexpr int kNodetalyFailed = 1;
constexpr int kNodetalyUsage = 2;

// args are the arguments after the program name. The /FILE: value is a DOS
// path (or a Linux path), resolved through the platform.
int nodetaly_main(const std::vector<std::string>& args, NodetalyEnv& env);

// Blocks for one key on a terminal at `fd` (no echo, no Enter needed), or
// until its input ends. Used by main for NodetalyEnv::wait_for_key.
void wait_for_terminal_key(int fd);

}  // namespace kestro
