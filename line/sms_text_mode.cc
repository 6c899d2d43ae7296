// The text-mode dialogue with a GSM modem: commands out, answer lines in.
#include "line/sms_text_mode.h"

#include <cstdlib>
#include <string>

#include "line/line.h"
#include "platform/clock.h"

namespace kestro {

namespace {

constexpr int kPollMs = 20;
constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;

// Rounds up to whole seconds, so a short bound never reads as 0 s: 5000 gives "5 s", 5001 gives "6
// s".
std::string seconds_text(int64_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// The line must begin with the head. The copy gives atoi a terminated string; atoi skips the blank
// after the colon, so "+CMS ERROR: 500" gives 500, and it gives 0 when no digits follow.
int code_after(std::string_view line, std::string_view head) {
  std::string rest(line.substr(head.size()));
  return std::atoi(rest.c_str());
}

bool starts_with(std::string_view s, std::string_view head) {
  return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

// One exchange with the modem. send() writes, await() reads through pump() and take_line(), and
// pending_ carries unfinished input from one step to the next. A step that fails fills in the
// result and returns false, so the caller can stop at once. The line, clock and wait function are
// held by reference and must outlive it.
class Dialogue {
 public:
  Dialogue(Line& line, Clock& clock, const SmsWait& wait) : line_(line), clock_(clock), wait_(wait) {}

  // Sends the bytes within the step's bound; false with `out` set.
  bool send(std::string_view bytes, const std::string& step, int64_t bound_ms, SmsSendResult& out) {
    const int64_t deadline = clock_.monotonic_ms() + bound_ms;
    size_t done = 0;
    while (done < bytes.size()) {
      const IoResult r = line_.write_some(reinterpret_cast<const uint8_t*>(bytes.data()) + done,
                                          bytes.size() - done);
      if (r.status == IoStatus::ok) {
        done += r.count;
        continue;
      }
      if (r.status != IoStatus::would_block) return fail(out, SmsSendStatus::line_lost, step);
      // Looked at only when the line takes nothing, so a write that still makes progress is not
      // cut off.
      if (clock_.monotonic_ms() >= deadline) {
        out.waited_ms = bound_ms;
        return fail(out, SmsSendStatus::no_answer, step);
      }
      if (!wait_(kPollMs)) return fail(out, SmsSendStatus::stopped, step);
    }
    return true;
  }

  // Waits for the step's final answer (OK), or with `prompt` for the "> "
  // that asks for the text. Lines equal to `echo` (the command itself, when
  // the modem echoes) are passed over.
  bool await(const std::string& step, const std::string& echo, bool prompt, int64_t bound_ms,
             SmsSendResult& out) {
    const int64_t deadline = clock_.monotonic_ms() + bound_ms;
    for (;;) {
      // Input is read before the deadline is checked, so an answer that arrived during the last
      // pause still counts.
      if (!pump()) return fail(out, SmsSendStatus::line_lost, step);
      std::string l;
      while (take_line(l)) {
        // The echo is compared without its CR, which take_line() has removed. An empty echo
        // matches nothing, as empty lines are not handed out.
        if (l == echo) continue;
        if (l == "OK") {
          if (!prompt) return true;
          continue;
        }
        if (l == "ERROR") return fail(out, SmsSendStatus::refused, step);
        if (starts_with(l, "+CMS ERROR:")) {
          out.code = code_after(l, "+CMS ERROR:");
          return fail(out, SmsSendStatus::cms_error, step);
        }
        if (starts_with(l, "+CME ERROR:")) {
          out.code = code_after(l, "+CME ERROR:");
          return fail(out, SmsSendStatus::cme_error, step);
        }
        // Only noted here; the step ends with the OK that follows. Cutting 6 characters and the
        // blanks turns "+CPIN: SIM PIN" into "SIM PIN".
        if (starts_with(l, "+CPIN:")) {
          pin_ = l.substr(6);
          while (!pin_.empty() && pin_.front() == ' ') pin_.erase(0, 1);
          continue;
        }
        if (starts_with(l, "+CMGS:")) {
          out.reference = code_after(l, "+CMGS:");
          continue;
        }
        if (prompt && starts_with(l, ">")) return true;
        // Anything else (RING, +CMTI, the echo of the text) is not ours.
      }
      // The prompt usually has no line end, so take_line() leaves it in pending_ and it has to be
      // looked for there, after the whole lines are used up.
      if (prompt && starts_with(pending_, ">")) {
        pending_.clear();
        return true;
      }
      if (clock_.monotonic_ms() >= deadline) {
        // Records the bound that was set, not the time measured; describe() prints it.
        out.waited_ms = bound_ms;
        return fail(out, SmsSendStatus::no_answer, step);
      }
      if (!wait_(kPollMs)) return fail(out, SmsSendStatus::stopped, step);
    }
  }

  const std::string& pin() const { return pin_; }
  void forget_input() {
    pending_.clear();
    pin_.clear();
  }

 private:
  static bool fail(SmsSendResult& out, SmsSendStatus status, const std::string& step) {
    out.status = status;
    out.step = step;
    return false;
  }

  // Takes in what has arrived; false when the line is gone.
  bool pump() {
    // Reads until the line has no more to give. would_block is the normal end; any other status
    // but ok means the line is lost.
    for (;;) {
      uint8_t buf[512];
      const IoResult r = line_.read_some(buf, sizeof buf);
      if (r.status == IoStatus::ok) {
        pending_.append(reinterpret_cast<const char*>(buf), r.count);
        // A modem that never ends a line cannot make us hold more than this.
        if (pending_.size() > 4096) pending_.erase(0, pending_.size() - 4096);
        continue;
      }
      return r.status == IoStatus::would_block;
    }
  }

  // The next whole non-empty line, without its CR / LF.
  bool take_line(std::string& l) {
    for (;;) {
      // CR and LF each end a line, and the empty pieces between them are skipped: "\r\nOK\r\n"
      // yields "OK" once. A line without its end stays in pending_ for the next pump().
      const size_t end = pending_.find_first_of("\r\n");
      if (end == std::string::npos) return false;
      l = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!l.empty()) return true;
    }
  }

  Line& line_;
  Clock& clock_;
  const SmsWait& wait_;
  std::string pending_;
  std::string pin_;
};

}  // namespace

std::string SmsSendResult::describe() const {
  const std::string at = step.empty() ? std::string() : " to " + step;
  switch (status) {
    case SmsSendStatus::sent:
      // A reference of -1 means no +CMGS line was seen; 0 is a valid reference.
      return reference >= 0 ? "sent (message reference " + std::to_string(reference) + ")" : "sent";
    case SmsSendStatus::sim_locked:
      return "the SIM asks for " + (pin_state.empty() ? std::string("its PIN") : pin_state) +
             " (AT+CPIN?): unlock it with the modem's own tools";
    case SmsSendStatus::cms_error: return "+CMS ERROR: " + std::to_string(code) + at;
    case SmsSendStatus::cme_error: return "+CME ERROR: " + std::to_string(code) + at;
    case SmsSendStatus::refused: return "ERROR" + at;
    case SmsSendStatus::no_answer: return "no answer" + at + " within " + seconds_text(waited_ms);
    case SmsSendStatus::line_lost: return "the modem's line was lost" + (step.empty() ? "" : " at " + step);
    case SmsSendStatus::stopped: return "stopped" + (step.empty() ? "" : " at " + step);
  }
  return "?";
}

// Runs the steps in order and returns at the first failure with the result already filled in. The
// text goes out only after the prompt has been seen.
SmsSendResult send_text_message(Line& line, std::string_view number, std::string_view text,
                                Clock& clock, const SmsWait& wait, const SmsTimeouts& t) {
  SmsSendResult out;
  Dialogue d(line, clock, wait);
  line.set_dtr(true);
  // Drops what arrived earlier, so that an old OK is not taken for the answer to the first
  // command.
  line.purge_input();

  // Sending and awaiting each get the full command_ms, so one command can take up to twice that
  // bound.
  auto command = [&](const std::string& cmd) {
    return d.send(cmd + "\r", cmd, t.command_ms, out) && d.await(cmd, cmd, false, t.command_ms, out);
  };
  if (!command("AT")) return out;
  if (!command("AT+CPIN?")) return out;
  // Also true when OK came without a +CPIN line; pin_state is then empty and describe() says "its
  // PIN".
  if (d.pin() != "READY") {
    out.status = SmsSendStatus::sim_locked;
    out.step = "AT+CPIN?";
    out.pin_state = d.pin();
    return out;
  }
  if (!command("AT+CMGF=1")) return out;

  const std::string cmgs = "AT+CMGS=\"" + std::string(number) + "\"";
  // Clears leftovers, so that an old ">" cannot pass for the prompt.
  d.forget_input();
  // The step is named without the number, which keeps it out of the result, while await() gets the
  // full command to recognise its echo.
  if (!d.send(cmgs + "\r", "AT+CMGS", t.command_ms, out)) return out;
  if (!d.await("AT+CMGS", cmgs, true, t.prompt_ms, out)) {
    // A modem still waiting for the text gives it up on ESC.
    if (out.status == SmsSendStatus::no_answer || out.status == SmsSendStatus::stopped) {
      // Sent once and its outcome ignored, so the result keeps the reason for the failure. After
      // an error answer or a lost line no ESC is sent.
      const char esc = kEsc;
      (void)line.write_some(reinterpret_cast<const uint8_t*>(&esc), 1);
    }
    return out;
  }
  std::string body(text);
  body += kCtrlZ;
  if (!d.send(body, "the message", t.command_ms, out)) return out;
  // Uses the longer submit_ms, because this answer waits on the network.
  if (!d.await("the message", {}, false, t.submit_ms, out)) return out;
  out.status = SmsSendStatus::sent;
  out.step.clear();
  return out;
}

}  // namespace kestro
