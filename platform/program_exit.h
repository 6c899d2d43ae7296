// "End the program with code N": one call in each program.
//
// A program registers its clean-up once; ending runs it exactly once (a
// clean-up that itself asks to end does not run it again) and unwinds to the
// program's entry point, which returns the code. Tests call the entry point
// in-process and see the code; main() passes it to the process exit.
#pragma once

#include <functional>

namespace kestro {

// Thrown by ProgramEnd::end() and caught only by run_program().
struct ProgramExit {
  int code;
};

class ProgramEnd {
 public:
  // Replaces any earlier clean-up.
  void set_cleanup(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }
  void clear_cleanup() { cleanup_ = nullptr; }

  // Runs the clean-up (once over the program's life) and ends with `code`.
  // Called again from inside the clean-up it ends at once with the new code.
  [[noreturn]] void end(int code);

  bool cleanup_ran() const { return cleanup_ran_; }

 private:
  std::function<void()> cleanup_;
  bool cleanup_ran_ = false;
  bool in_cleanup_ = false;
};

// Runs body; returns the code it ended with (through ProgramEnd::end) or
// the value it returned.
int run_program(const std::function<int()>& body);

}  // namespace kestro
