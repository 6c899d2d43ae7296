// Running another program (DOS EXEC, INT 21h 4Bh): NODETALY from the door,
// the sysop's command processor from the setup program.
//
// Never through a shell: the command tail is split into argv the way DOS hands
// a tail to a program, and the program is exec'd directly, so nothing in a
// configured command line can become shell syntax. The child gets no
// descriptors of ours beyond 0, 1 and 2. Waiting polls through the Clock, so a
// time-out is bounded and testable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace kestro {

struct RunResult {
  bool started = false;    // the program was exec'd
  int error = 0;           // errno when it could not be started (or waited for)
  bool timed_out = false;  // max_wait_ms passed; the program was killed
  bool stopped = false;    // the caller's wait said stop; the program was killed
  int exit_code = -1;      // its exit code; 128 + signal number when a signal ended it
};

struct RunOptions {
  std::string working_dir;  // "" = ours
  bool stdin_null = true;   // stdin from /dev/null (else it shares ours)
  // stdout and stderr to /dev/null too (else it shares ours): for a program
  // that must not reach the caller when he is on our standard descriptors.
  bool output_null = false;
  int64_t max_wait_ms = -1; // -1 = wait as long as it runs
  // With max_wait_ms: each pause between two looks at the program goes
  // through this (a door keeps its caller's line, screen and stop signals
  // going) instead of the clock's sleep; false stops the wait, and the
  // program is killed. Unset: the clock sleeps.
  std::function<bool(int64_t ms)> wait;
};

// Splits a DOS command tail at blanks into argv (DOS rules: runs of blanks/tabs separate,
// no quoting tricks beyond what DOS gives), execs program with argv[0] = program,
// closes every descriptor above 2 in the child (close-on-exec / close_range), waits
// (polling through the clock, so a time-out is bounded; on time-out kill it and report).
std::vector<std::string> split_command_tail(std::string_view tail);
[[nodiscard]] RunResult run_program_argv(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const RunOptions& opts, Clock& clock);

// COMSPEC (resolved like a program) else $SHELL else /bin/sh, for the sysop's shell.
std::string command_processor();

}  // namespace kestro
