// The callback dialer: after the caller has been told to hang up, the door
// drops the line, resets the modem, waits for the line to clear, dials the
// caller's number and waits for his modem to answer, with a second attempt
// after a failure.
//
// The modem dialogue runs on the visit's DoorRuntime (DTR, door_hangup,
// door_send_raw, the receive ring, the carrier) with the runtime's watch off,
// so that the dropped line does not end the visit. Commands go to the modem
// one character at a time, 50 ms apart. The modem's replies are read as
// result words (result_words.h); a connection is the carrier. Progress is
// shown on the local screen only, through the console's ANSI driver: the
// caller is not connected while this runs.
//
// Not here: what follows a connection (the completion, completion.h) and the
// log-off after two failures (log-off lines, exit_reason 5, NODETALY); the
// door does those with the outcome returned. The callers-log and error-log
// writers are the door's, handed in as DialerLog.
//
// Beside the modem dialogue of old, a dial that times out is hung up (DTR
// low, then the modem on hook) before the next attempt or the end of the
// door; the modem's reply is looked for from the moment the dial goes out
// (the input is emptied before the dial, not after it, so a quick reply is
// not lost); an exit request (F8, Ctrl-Break, time limit) stops the dialer,
// which then hangs up a dial in progress; the loss of the old call's
// carrier is forgotten when the dialer takes the line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "door/result_words.h"

namespace kestro {

class AnsiInterpreter;
class DoorRuntime;
struct DoorConfig;

// Result of one attempt. The first five are the modem dialogue's numbers 0-4.
enum class DialResult : uint8_t {
  connected = 0,    // carrier detected
  busy = 1,         // "BUSY"
  no_carrier = 2,   // "NO CARRIER"
  no_dialtone = 3,  // "NO DIALTONE"
  ring = 4,         // "RING": someone called in while we dialled
  no_answer,        // no result within connect_wait_seconds (counts as NO CARRIER)
  stopped,          // an exit request ended the attempt (no result)
};

// How the dial attempts ended.
enum class DialOutcome : uint8_t {
  connected,     // the callee's modem answered: run the completion on the new call
  failed_twice,  // both attempts failed; the callers log has the failure lines
  exit_pending,  // an exit request (F8, Ctrl-Break, time limit) stopped the dialer
};

const char* to_string(DialResult r);
const char* to_string(DialOutcome o);

// Where the dialer's log lines go: the door's writers.
struct DialerLog {
  // One callers-log line (the writer cuts/fills it to 62 characters + CR LF).
  std::function<void(std::string_view)> write_log;
  // One error-log entry in trace mode; the writer adds LF CR. May be empty.
  std::function<void(std::string_view)> trace;
  bool trace_mode = false;
};

class Dialer {
 public:
  static constexpr int kCharGapMs = 50;  // between command characters

  Dialer(DoorRuntime& rt, const DoorConfig& cfg, DialerLog log);
  ~Dialer();
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  // The two attempts: dial, and after a failure log it and dial again.
  // The caller traces the jump to start_door2 after `connected`.
  // After failed_twice the callers log holds "     ** First call FAILED,
  // Attempting a SECOND CALL", the first failure's line, "     ** Second
  // call FAILED.....................", "     ** Verify ABORTED due to NO
  // CARRIER - BUSY" and the second failure's line; the door then logs off.
  [[nodiscard]] DialOutcome dial_attempts(std::string_view dial_string);

  // One attempt, shown as attempt_number().
  [[nodiscard]] DialResult dial_out(std::string_view dial_string);

  // The local report and callers-log line of a failed attempt.
  void report_failed_call(DialResult r);

  // The dialer has dropped DTR: the caller's own call is gone, whatever the
  // outcome (after exit_pending the door logs him off rather than hand him
  // back to the BBS as if he were still on line).
  bool line_dropped() const { return line_dropped_; }

  // "Dial-out attempt number": 1 for the first attempt, 2 for the second.
  int attempt_number() const { return attempt_number_; }
  void set_attempt_number(int n) { attempt_number_ = n; }

  // The seconds actually waited: connect_wait_seconds, at least 1;
  // line_clear_seconds, at least 0.
  int connect_wait() const;
  int line_clear() const;

 private:
  DialResult sleep_loop();
  void get_result();
  void reset_modem_line(int seconds);
  void hang_up_call();
  void take_line();
  void modem_send(std::string_view text);
  void check_uart_irq();

  // Waits, taking what the modem sends into `words_`. With `stoppable`, an
  // exit request ends the wait early: false then.
  bool wait_ms(int64_t ms, bool stoppable);
  // Moves received bytes into `words_`, noting a RING, the first other
  // result word and a CONNECT (after which the bytes are left in the ring).
  void take_words();
  void purge_input();

  void show(std::string_view text);
  void trace(std::string_view text);
  void write_log(std::string_view text);

  DoorRuntime& rt_;
  const DoorConfig& cfg_;
  DialerLog log_;
  std::unique_ptr<AnsiInterpreter> ansi_;
  ResultWords words_;
  bool ring_seen_ = false;     // a RING line since the last purge
  bool connect_seen_ = false;  // a CONNECT line: what follows is data
  ModemWord first_word_ = ModemWord::none;  // the first result word since the purge
  int attempt_number_ = 1;
  bool line_dropped_ = false;
};

}  // namespace kestro
