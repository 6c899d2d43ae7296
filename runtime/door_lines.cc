// The caller's line on the boards of today, and the callback's own line.
//
// A DOOR32.SYS visit gets its line from the handle on the drop file's line
// 2: a socket that speaks telnet (comm type 2) or a terminal with a modem on
// it (type 1). A board that runs its doors on standard input and output
// gives the caller there (the STDIO word, a port option "STDIO" or
// DOS_COMn=stdio); a telnet socket there (inetd, socat) is spoken as telnet.
// With the UTF8 word the caller's line translates the door's CP437 to UTF-8
// and back; with UTF8=AUTO his terminal is asked first whether it speaks
// UTF-8.
//
// A caller on telnet or stdio cannot be called back on his own line: the
// callback takes the dial-out line of KESTRO_DIALOUT for its time, in the
// caller line's place, and gives it back afterwards on every path.
#include <fcntl.h>
#include <unistd.h>

#include "formats/drop_info.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "line/line.h"
#include "line/line_stdio.h"
#include "line/line_telnet.h"
#include "line/line_termios.h"
#include "line/line_utf8.h"
#include "line/port_select.h"
#include "runtime/door_runtime.h"

namespace kestro {

bool DoorRuntime::open_own_line(bool door32) {
  if (!door32) {
    caller_line_ = CallerLine::kStdio;
    line_description_ = "stdio";
    StdioCaller o = open_stdio_caller();
    if (!o.line) {
      line_description_ += ": " + o.error;
      return false;
    }
    if (o.telnet) line_description_ += " (telnet socket)";
    line_ = std::move(o.line);
    return true;
  }
  const int fd = drop_->door32_handle;
  const bool telnet = drop_->door32_comm == Door32Comm::telnet;
  caller_line_ = telnet ? CallerLine::kTelnet : CallerLine::kModem;
  const std::string& text = drop_->door32_handle_text;
  line_description_ = std::string(telnet ? "telnet" : "serial") + " handle " +
                      (text.empty() ? std::string("(none)") : text);
  if (fd < 0) {
    // -1 is what a board writes that gives its doors the caller on stdio.
    line_description_ += ": not a descriptor (for a caller on stdio add the word STDIO)";
    return false;
  }
  if (fcntl(fd, F_GETFD) < 0) {
    line_description_ += ": not an open descriptor";
    return false;
  }
  if (telnet) {
    TelnetLine::Opened o = TelnetLine::adopt(fd);
    if (!o.line) {
      line_description_ += ": " + o.error;
      return false;
    }
    line_ = std::move(o.line);
    return true;
  }
  TermiosLine::Opened o = TermiosLine::adopt(fd);
  if (!o.line) {
    line_description_ += ": " + o.error;
    return false;
  }
  line_ = std::move(o.line);
  return true;
}

void DoorRuntime::wrap_utf8() {
  if (!line_) return;
  std::string typed;
  if (utf8_auto && line_carrier()) {
    Utf8Probe probe = probe_utf8_terminal(*line_, clock_);
    utf8_caller = probe.answer == Utf8Probe::Answer::utf8;
    utf8_probe_result_ = utf8_caller                                   ? "UTF-8"
                         : probe.answer == Utf8Probe::Answer::cp437 ? "CP437"
                                                                    : "no answer, CP437";
    typed = std::move(probe.typed);
  }
  if (utf8_caller) line_ = std::make_unique<Utf8Line>(std::move(line_));
  // What the caller typed while his terminal was asked is his first input.
  if (utf8_caller) typed = Utf8Line::decode(typed);
  for (char c : typed) receive_byte(static_cast<uint8_t>(c));
}

void DoorRuntime::reset_line_state() {
  ring_head_ = ring_tail_ = ring_count_ = 0;
  ring_.fill(0);
  queue_head_ = queue_tail_ = queue_count_ = 0;
  xoff_paused_ = throttled_ = false;
  cts_blocked_ = false;
  line_gone_ = false;
  reset_caller_keys();
}

// ---- The dial-out line ----------------------------------------------------------

bool DoorRuntime::door_dialout_configured() const {
  if (injected_dialout_) return true;
  return resolve_dialout().target.has_value();
}

void DoorRuntime::set_dialout_line(std::unique_ptr<Line> line) {
  injected_dialout_ = std::move(line);
}

namespace {

constexpr int64_t kModemAnswerMs = 5000;  // the longest a modem may take to answer ATZ
constexpr int kModemPollMs = 20;

// "OK" on a line of its own among what the modem said.
bool answered_ok(std::string_view heard) {
  for (size_t at = heard.find("OK"); at != std::string_view::npos; at = heard.find("OK", at + 1)) {
    const bool starts = at == 0 || heard[at - 1] == '\r' || heard[at - 1] == '\n';
    const bool ends = at + 2 < heard.size() && (heard[at + 2] == '\r' || heard[at + 2] == '\n');
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Line> DoorRuntime::take_dialout_line(std::string& name, std::string& error) {
  name = kDialoutVariable;
  std::unique_ptr<Line> dialout;
  if (injected_dialout_) {
    dialout = std::move(injected_dialout_);
  } else {
    OpenedLine o = open_dialout(clock_);
    if (!o.line) {
      error = o.error;
      return nullptr;
    }
    if (o.target) name += " (" + o.target->describe() + ")";
    dialout = std::move(o.line);
  }
  // A modem emulator that takes one client closes a second one at once:
  // the line is someone else's just now.
  uint8_t none = 0;
  if (dialout->read_some(&none, 0).status == IoStatus::closed) {
    dialout->close();
    error = std::string(kDialoutVariable) + ": the line closed at once (in use elsewhere?)";
    return nullptr;
  }
  return dialout;
}

bool DoorRuntime::reset_dialout_modem(Line& modem, const std::string& name, std::string& error) {
  modem.set_dtr(true);
  modem.set_rts(true);
  modem.purge_input();
  static constexpr std::string_view kReset = "ATZ\r";
  size_t sent = 0;
  std::string heard;
  const int64_t end = clock_.monotonic_ms() + kModemAnswerMs;
  for (;;) {
    if (sent < kReset.size()) {
      const IoResult w = modem.write_some(reinterpret_cast<const uint8_t*>(kReset.data()) + sent,
                                          kReset.size() - sent);
      if (w.status == IoStatus::ok) {
        sent += w.count;
      } else if (w.status != IoStatus::would_block) {
        error = name + ": the line failed while the modem was reset";
        return false;
      }
    }
    uint8_t buf[64];
    const IoResult r = modem.read_some(buf, sizeof buf);
    if (r.status == IoStatus::ok) {
      heard.append(reinterpret_cast<const char*>(buf), r.count);
    } else if (r.status != IoStatus::would_block) {
      error = name + ": the line closed while the modem was reset";
      return false;
    }
    if (answered_ok(heard)) return true;
    if (exit_pending) {
      error = name + ": the reset was stopped";
      return false;
    }
    if (clock_.monotonic_ms() >= end) {
      error = name + ": the modem does not answer (no OK to ATZ within 5 seconds)";
      return false;
    }
    // The caller's line is looked after meanwhile, and the signals.
    clock_.sleep_ms(kModemPollMs);
    door_poll();
  }
}

bool DoorRuntime::door_prepare_dialout(std::string& error) {
  error.clear();
  if (on_dialout_ || dialout_ready_) return true;
  std::string name;
  std::unique_ptr<Line> dialout = take_dialout_line(name, error);
  if (!dialout) return false;
  if (!reset_dialout_modem(*dialout, name, error)) {
    dialout->set_dtr(false);
    dialout->close();
    return false;
  }
  dialout_ready_ = std::move(dialout);
  return true;
}

bool DoorRuntime::door_open_dialout(std::string& error) {
  error.clear();
  if (on_dialout_) return true;
  std::unique_ptr<Line> dialout = std::move(dialout_ready_);
  if (!dialout) {
    std::string name;
    dialout = take_dialout_line(name, error);
    if (!dialout) return false;
  }
  // What the caller was told goes out before his line is set aside.
  if (line_ && port_active_ && !line_gone_) (void)drain(std::clamp(queue_count_, 1, 18));
  caller_line_saved_ = std::move(line_);
  caller_line_gone_ = line_gone_;
  caller_port_active_ = port_active_;
  line_ = std::move(dialout);
  reset_line_state();
  port_active_ = true;
  uart_init();
  on_dialout_ = true;
  return true;
}

void DoorRuntime::door_release_dialout() {
  if (dialout_ready_) {
    // Made ready and never taken: hung up and closed as well.
    dialout_ready_->set_dtr(false);
    dialout_ready_->set_rts(false);
    dialout_ready_->close();
    dialout_ready_.reset();
  }
  if (!on_dialout_) return;
  if (line_) {
    // The callback's call, if one is still up, ends with the dial-out line.
    line_->set_dtr(false);
    line_->set_rts(false);
    line_->close();
  }
  line_ = std::move(caller_line_saved_);
  reset_line_state();
  line_gone_ = caller_line_gone_;
  port_active_ = caller_port_active_;
  dtr_ = true;
  on_dialout_ = false;
}

void DoorRuntime::door_end_caller_session() {
  Line* caller = on_dialout_ ? caller_line_saved_.get() : line_.get();
  if (!caller) return;
  if (!on_dialout_ && port_active_ && !line_gone_) {
    (void)drain(std::clamp(queue_count_, 1, 18));
    door_purge_output();
  }
  caller->set_dtr(false);
  // Nothing more goes to it, and nothing waits for it to drain.
  if (on_dialout_) {
    caller_line_gone_ = true;
    caller_port_active_ = false;
  } else {
    line_gone_ = true;
    port_active_ = false;
  }
}

// ---- The caller released -----------------------------------------------------------

void DoorRuntime::door_release_caller() {
  caller_released_ = true;
  set_caller_released(true);
}

void DoorRuntime::door_hold_caller() {
  if (!caller_released_) return;
  caller_released_ = false;
  set_caller_released(false);
}

}  // namespace kestro
