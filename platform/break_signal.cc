// The Ctrl-Break flag and the signal handlers that set it.
#include "platform/break_signal.h"

#include <csignal>

namespace kestro {
namespace {

// The one piece of process-wide mutable state: a signal handler can reach
// nothing else.
volatile std::sig_atomic_t g_break_flag = 0;
volatile std::sig_atomic_t g_hangup_flag = 0;
volatile std::sig_atomic_t g_released = 0;
volatile std::sig_atomic_t g_terms_noted = 0;
volatile std::sig_atomic_t g_noted = 0;

void on_signal(int sig) {
  if (sig == SIGHUP) {
    g_hangup_flag = 1;
    if (g_released) {
      g_noted = g_noted + 1;
      return;
    }
  } else if (sig == SIGTERM && g_released && g_terms_noted == 0) {
    g_terms_noted = 1;
    g_noted = g_noted + 1;
    return;
  }
  g_break_flag = 1;
}

extern "C" void on_break_signal(int sig) { on_signal(sig); }

}  // namespace

void install_break_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_break_signal;
  sigemptyset(&sa.sa_mask);
  // The three block each other, so that the handler's counts stay whole.
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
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

void request_hangup() { on_signal(SIGHUP); }

void request_terminate() { on_signal(SIGTERM); }

bool break_requested() { return g_break_flag != 0; }

bool take_break_request() {
  if (g_break_flag == 0) return false;
  g_break_flag = 0;
  return true;
}

bool take_hangup_request() {
  if (g_hangup_flag == 0) return false;
  g_hangup_flag = 0;
  return true;
}

void set_caller_released(bool released) {
  g_terms_noted = 0;
  g_noted = 0;
  g_released = released ? 1 : 0;
}

int released_signals() { return g_noted; }

}  // namespace kestro
