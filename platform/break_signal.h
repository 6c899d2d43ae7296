// Ctrl-Break: SIGINT, SIGTERM and SIGHUP (and Ctrl-C typed at the terminal
// console) only set a flag, which the main line polls and acts on through the
// program's normal clean-up. SIGPIPE is ignored so that a vanished reader
// shows as a failed write, not a dead process.
//
// A SIGHUP is also noted on its own: for a door whose caller is on the
// board's terminal it is his hang-up. Once a program no longer needs that
// caller (the door's callback runs on a line of its own), the board's
// notices that he left stop nothing: a SIGHUP, and the first SIGTERM, which
// a board sends a door whose caller is gone, are only noted. SIGINT (the
// sysop's Ctrl-C) and a second SIGTERM still set the flag.
#pragma once

namespace kestro {

// Installs the handlers (idempotent).
void install_break_handlers();
// Sets the flag as a signal would.
void request_break();
// As a SIGHUP would (tests): the flag, unless released, and the hang-up note.
void request_hangup();
// As a SIGTERM would (tests).
void request_terminate();
bool break_requested();
// Returns the flag and clears it.
bool take_break_request();
// Returns whether a SIGHUP came since the last call, and forgets it.
bool take_hangup_request();
// On: SIGHUP and the first SIGTERM no longer set the flag (see above).
// Off again: every signal does.
void set_caller_released(bool released);
// How many SIGHUP and SIGTERM were only noted while released.
int released_signals();

}  // namespace kestro
