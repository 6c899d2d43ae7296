/*
 * Ends a program by exception: end() throws the code and run_program() turns it into a return
 * value.
 */
#include "platform/program_exit.h"

namespace kestro {

void ProgramEnd::end(int code) {
  if (!cleanup_ran_ && !in_cleanup_ && cleanup_) {
    in_cleanup_ = true;
    // Set before the call, so a clean-up that throws is not rerun.
    cleanup_ran_ = true;
    cleanup_();
    in_cleanup_ = false;
  }
  throw ProgramExit{code};
}

int run_program(const std::function<int()>& body) {
  try {
    return body();
  } catch (const ProgramExit& e) {
    return e.code;
  }
}

}  // namespace kestro
