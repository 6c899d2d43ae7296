// The Ctrl-Break flag and the signal handlers that set it.
#include "platform/break_signal.h"

#include <csignal>

namespace kestro {
namespace {

// The one piece of process-wide mutable state: a signal handler can reach
// nothing else.
volatile std::sig_atomic_t g_break_flag = 0;

extern "C" void on_break_signal(int) { g_break_flag = 1; }

}  // namespace

void install_break_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_break_signal;
  sigemptyset(&sa.sa_mask);
  // Restarted system calls: the flag is polled, nothing needs interrupting.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
}

void request_break() { g_break_flag = 1; }

bool break_requested() { return g_break_flag != 0; }

bool take_break_request() {
  if (g_break_flag == 0) return false;
  g_break_flag = 0;
  return true;
}

}  // namespace kestro
