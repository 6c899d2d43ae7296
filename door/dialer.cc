// The callback dialer: the line drop and modem reset, the line-clear pause,
// the dial, the wait for the callee's modem with its result words, the
// report of a failed attempt and the rule of two attempts.
//
// Timeline of one attempt (seconds, with the defaults of door_hangup):
//   0  wait 3; watch off; DTR low; purge
//   5  reset_modem_line: DTR high, door_hangup (DTR low 2 s, high 1 s, ATH1),
//      wait 2, ATH0
//  10  "Raising DTR"; wait 2; a RING seen so far resets the line once more
//  12  line-clear pause; "Dialing ==>"; ATZ and 2 s when configured; wait 2
//      input emptied, the dial string; sleep_loop until carrier, a result
//      word or time-out
#include "door/dialer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "terminal/ansi.h"
#include "platform/clock.h"
#include "terminal/screen.h"
#include "runtime/door_runtime.h"
#include "formats/door_config.h"

namespace kestro {

namespace {

constexpr int kPollMs = 20;            // a round of the wait for a connection
constexpr int64_t kResultWaitMs = 20000;  // trace display: longest wait for the reply

// Local colours, as the console driver takes them.
constexpr std::string_view kRed = "\x1b[0;31m";
constexpr std::string_view kWhite = "\x1b[1;37m";
constexpr std::string_view kGreen = "\x1b[0;32m";
constexpr std::string_view kYellow = "\x1b[1;33m";
constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kLf = "\r\n";  // a line feed written through DOS

std::string format_int(const char* format, int value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

const char* to_string(DialResult r) {
  switch (r) {
    case DialResult::connected: return "connected";
    case DialResult::busy: return "busy";
    case DialResult::no_carrier: return "no carrier";
    case DialResult::no_dialtone: return "no dialtone";
    case DialResult::ring: return "ring";
    case DialResult::no_answer: return "no answer";
    case DialResult::stopped: return "stopped";
  }
  return "?";
}

const char* to_string(DialOutcome o) {
  switch (o) {
    case DialOutcome::connected: return "connected";
    case DialOutcome::failed_twice: return "failed twice";
    case DialOutcome::exit_pending: return "exit pending";
  }
  return "?";
}

Dialer::Dialer(DoorRuntime& rt, const DoorConfig& cfg, DialerLog log)
    : rt_(rt), cfg_(cfg), log_(std::move(log)),
      ansi_(std::make_unique<AnsiInterpreter>(rt.screen())) {}

Dialer::~Dialer() = default;

int Dialer::connect_wait() const {
  // A hand-edited file may hold 0 or less: the wait still ends, after 1 s.
  return std::max<int>(cfg_.connect_wait_seconds, 1);
}

int Dialer::line_clear() const { return std::max<int>(cfg_.line_clear_seconds, 0); }

// ---- Logs and the local screen -------------------------------------------------

void Dialer::show(std::string_view text) { ansi_->feed(text); }

void Dialer::trace(std::string_view text) {
  if (log_.trace_mode && log_.trace) log_.trace(text);
}

void Dialer::write_log(std::string_view text) {
  if (log_.write_log) log_.write_log(text);
}

void Dialer::check_uart_irq() {
  char text[64];
  std::snprintf(text, sizeof text, "** UART ADDRESS in use is: %X", rt_.port_base());
  trace(text);
  std::snprintf(text, sizeof text, "** IRQ in use is: %d", rt_.port_irq());
  trace(text);
}

// ---- The line -------------------------------------------------------------------

namespace {

// Which of two result words that arrived together decides the attempt:
// BUSY before NO CARRIER before NO DIALTONE before RING, as the modem's reply
// was always searched.
int precedence(ModemWord w) {
  switch (w) {
    case ModemWord::busy: return 4;
    case ModemWord::no_carrier: return 3;
    case ModemWord::no_dialtone: return 2;
    case ModemWord::ring: return 1;
    case ModemWord::connect:
    case ModemWord::none: break;
  }
  return 0;
}

}  // namespace

void Dialer::take_words() {
  // Words that arrive between two looks at the line count as arriving
  // together; the first look that finds any decides by precedence.
  ModemWord best = ModemWord::none;
  // After a CONNECT line the bytes are the callee's: they stay in the ring.
  while (!connect_seen_ && rt_.door_char_ready()) {
    const ModemWord w = words_.feed(rt_.door_receive());
    if (w == ModemWord::none) continue;
    if (w == ModemWord::ring) ring_seen_ = true;
    if (w == ModemWord::connect) {
      connect_seen_ = true;
    } else if (precedence(w) > precedence(best)) {
      best = w;
    }
  }
  if (first_word_ == ModemWord::none) first_word_ = best;
}

void Dialer::purge_input() {
  (void)rt_.door_purge_input();
  words_.clear();
  ring_seen_ = false;
  connect_seen_ = false;
  first_word_ = ModemWord::none;
}

bool Dialer::wait_ms(int64_t ms, bool stoppable) {
  Clock& clock = rt_.clock();
  const int64_t end = clock.monotonic_ms() + std::max<int64_t>(ms, 0);
  for (;;) {
    take_words();
    if (stoppable && rt_.exit_pending) return false;
    const int64_t now = clock.monotonic_ms();
    if (now >= end) return true;
    rt_.door_delay_ms(static_cast<int>(std::min<int64_t>(kPollMs, end - now)));
  }
}

void Dialer::modem_send(std::string_view text) {
  for (char c : text) {
    if (c == '\0') break;
    rt_.door_send_raw(std::string_view(&c, 1));
    wait_ms(kCharGapMs, false);
  }
}

void Dialer::reset_modem_line(int seconds) {
  rt_.door_dtr_on();
  rt_.door_hangup();
  wait_ms(static_cast<int64_t>(seconds) * 1000, false);
  modem_send("ATH0\r");
}

void Dialer::hang_up_call() {
  // DTR low makes the modem drop the call; it takes commands again once DTR
  // is back, and ATH0 leaves it on hook whatever its DTR setting.
  rt_.door_dtr_off();
  wait_ms(2000, false);
  rt_.door_dtr_on();
  wait_ms(1000, false);
  modem_send("ATH0\r");
}

void Dialer::take_line() {
  rt_.door_watch_off();
  // The caller was told to hang up, and may have done so before the watch
  // went off: that loss of carrier belongs to the old call, not to the
  // callback. Any other request to end (F8, time limit, Ctrl-Break) stands.
  const bool carrier_lost =
      rt_.exit_reason == 1 || (rt_.exit_reason == 0 && rt_.remote_off);
  if (rt_.exit_pending && carrier_lost) {
    rt_.exit_pending = false;
    rt_.exit_reason = 0;
  }
  rt_.remote_off = false;
}

// ---- One attempt ----------------------------------------------------------------

DialResult Dialer::dial_out(std::string_view dial_string) {
  if (log_.trace_mode) {
    trace("verify_user() jumps to check_uart_irq()");
    check_uart_irq();
    trace("dial_out() starts");
  }
  wait_ms(3000, false);
  take_line();
  if (rt_.exit_pending) {
    // Nothing done to the line yet: the door ends the visit as it stands.
    rt_.door_watch_on();
    return DialResult::stopped;
  }
  bool dialling = false;
  auto stop = [&]() {
    if (dialling) {
      hang_up_call();
    } else {
      rt_.door_dtr_on();  // the modem idle and on hook, as the BBS expects it
    }
    purge_input();
    rt_.door_watch_on();
    trace("dial_out() ends");
    return DialResult::stopped;
  };

  rt_.door_dtr_off();
  line_dropped_ = true;
  purge_input();
  if (!wait_ms(2000, true)) return stop();
  trace("dial_out() resets modem");
  reset_modem_line(2);
  rt_.door_purge_output();

  show(kClear);
  rt_.door_status_clear();  // the driver cleared all 25 rows
  rt_.door_status_draw();
  show(kRed);
  show(" Raising DTR");
  show(kLf);
  show(kWhite);
  const bool waited = wait_ms(2000, true);
  rt_.door_purge_output();
  if (!waited) return stop();

  if (ring_seen_) {
    // Somebody is calling in: take the line off hook again to clear it.
    show(kLf);
    show("Ring detected, taking modem off-hook again to clear.");
    show(kLf);
    reset_modem_line(2);
  }

  show(format_int(" Pausing %d seconds for phone line ...", line_clear()));
  show(kLf);
  if (!wait_ms(static_cast<int64_t>(line_clear()) * 1000, true)) return stop();

  show(kGreen);
  show(" Dialing ==> ");
  show(dial_string);
  show(kLf);
  show(kLf);
  if (DoorConfig::yes(cfg_.reset_before_dial)) {
    purge_input();
    modem_send("ATZ\r");
    if (!wait_ms(2000, true)) return stop();
  }
  if (!wait_ms(2000, true)) return stop();

  trace("dial_out() sends string to modem");
  // What the modem says from here on answers the dial (a NO CARRIER of the
  // old call's hang-up does not): the input is emptied now, before the dial
  // goes out, so that a quick reply is never thrown away.
  purge_input();
  dialling = true;
  modem_send(dial_string);
  modem_send("\r");
  show(kLf);
  show(kLf);
  show(kLf);
  show(kYellow);

  trace("dial_out() jumps to sleep_loop()");
  const DialResult r = sleep_loop();
  if (r == DialResult::stopped) return stop();
  purge_input();
  rt_.door_watch_on();
  trace("dial_out() ends");
  return r;
}

DialResult Dialer::sleep_loop() {
  trace("sleep_loop() starts");
  TextScreen& screen = rt_.screen();
  screen.set_cursor(4, 1);  // column 2, row 5
  show(format_int("Waiting for a Connection.... (Dial-out attempt number %d)", attempt_number_));
  show(kLf);
  show(format_int(" %d  Second Delay Loop => ", connect_wait()));
  show(kLf);

  auto ends = [&](const char* got, DialResult r) {
    trace("sleep_loop() ends and returns back to dial_out()");
    trace(got);
    return r;
  };

  Clock& clock = rt_.clock();
  const int64_t start = clock.monotonic_ms();
  const int wait = connect_wait();
  int shown = -1;
  for (;;) {
    if (rt_.door_carrier() != 0) {
      if (log_.trace_mode) {
        trace("sleep_loop() jumps to get_result()");
        get_result();
        trace("get_result() returns");
      }
      (void)rt_.door_purge_input();
      words_.clear();
      rt_.door_watch_on();
      rt_.clear_input();
      return ends("sleep_loop() got a CARRIER", DialResult::connected);
    }
    // Whole seconds since the dial went out.
    const int count = static_cast<int>((clock.monotonic_ms() - start) / 1000);
    if (count != shown) {
      shown = count;
      screen.set_cursor(5, 25);  // column 26, row 6
      show(format_int(" %d", count));
    }
    take_words();
    switch (first_word_) {
      case ModemWord::busy: return ends("sleep_loop() got a BUSY", DialResult::busy);
      case ModemWord::no_carrier:
        return ends("sleep_loop() got a NO CARRIER", DialResult::no_carrier);
      case ModemWord::no_dialtone:
        return ends("sleep_loop() got a NO DIALTONE", DialResult::no_dialtone);
      case ModemWord::ring:
        // An incoming call got in the way: the dial may still be running.
        hang_up_call();
        return ends("sleep_loop() got a NO ANSWER", DialResult::ring);
      case ModemWord::connect:  // the carrier decides; its bytes stay unread
      case ModemWord::none: break;
    }
    if (count >= wait) {
      // Nobody answered in time: hang the call up, so that the modem is not
      // left dialling into the next attempt or past the end of the door.
      trace("sleep_loop() ends");
      hang_up_call();
      return ends("sleep_loop() got a NO ANSWER", DialResult::no_answer);
    }
    if (rt_.exit_pending) {
      trace("sleep_loop() ends");
      return DialResult::stopped;
    }
    rt_.door_delay_ms(kPollMs);
  }
}

void Dialer::get_result() {
  Clock& clock = rt_.clock();
  const int64_t start = clock.monotonic_ms();
  while (words_.received() <= 5 && !connect_seen_ &&
         clock.monotonic_ms() - start < kResultWaitMs) {
    rt_.door_delay_ms(kPollMs);
    take_words();
  }
  const std::string text =
      words_.last_line().empty() ? std::string(words_.partial()) : words_.last_line();
  show(kLf);
  show("Modem result -> ");
  show(text);
  show(kLf);
  wait_ms(1000, false);
}

// ---- Failure report and the two attempts -----------------------------------------

void Dialer::report_failed_call(DialResult r) {
  show(kRed);
  show(kLf);
  switch (r) {
    case DialResult::busy:
      write_log("     ** Verify ABORTED due to - BUSY");
      wait_ms(2000, false);
      break;
    case DialResult::no_carrier:
    case DialResult::no_answer:
      show(" NO CARRIER");
      show(kLf);
      show(kLf);
      trace("verify_user() call failed, Kestro closed");
      write_log("     ** Verify ABORTED due to - NO CARRIER");
      break;
    case DialResult::no_dialtone:
      show(" NO DIALTONE");
      show(kLf);
      show(kLf);
      trace("verify_user() call failed, Kestro closed");
      write_log("     ** Verify ABORTED due to - NO DIALTONE");
      break;
    default:
      show(kRed);
      show(kLf);
      show("NO CONNECTION made");
      show(kLf);
      show(kLf);
      trace("verify_user() call failed, Kestro closed");
      break;
  }
  show(kLf);
  show("Call failed");
  show(kLf);
  show(kLf);
}

DialOutcome Dialer::dial_attempts(std::string_view dial_string) {
  attempt_number_ = 1;
  trace("verify_user() jumps to dial_out() first attempt");
  DialResult r = dial_out(dial_string);
  if (r == DialResult::connected) return DialOutcome::connected;
  if (r == DialResult::stopped) return DialOutcome::exit_pending;
  write_log("     ** First call FAILED, Attempting a SECOND CALL");
  report_failed_call(r);

  // The number shown is the attempt's own, whatever ended the first one.
  attempt_number_ = 2;
  trace("verify_user() jumps to dial_out() second attempt");
  r = dial_out(dial_string);
  if (r == DialResult::connected) return DialOutcome::connected;
  if (r == DialResult::stopped) return DialOutcome::exit_pending;
  write_log("     ** Second call FAILED.....................");
  write_log("     ** Verify ABORTED due to NO CARRIER - BUSY");
  report_failed_call(r);
  return DialOutcome::failed_twice;
}

}  // namespace kestro
