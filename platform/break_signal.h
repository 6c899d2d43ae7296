// Ctrl-Break: SIGINT, SIGTERM and SIGHUP (and Ctrl-C typed at the terminal
// console) only set a flag, which the main line polls and acts on through the
// program's normal clean-up. SIGPIPE is ignored so that a vanished reader
// shows as a failed write, not a dead process.
#pragma once

namespace kestro {

// Installs the handlers (idempotent).
void install_break_handlers();
// Sets the flag as a signal would.
void request_break();
bool break_requested();
// Returns the flag and clears it.
bool take_break_request();

}  // namespace kestro
