// Input from the caller and the sysop's keyboard, the time and carrier
// watch, tick timers and hang-up.
#include <cctype>
#include <string>

#include "display/display_door.h"
#include "formats/bytes.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "line/line.h"
#include "terminal/screen.h"

namespace kestro::macdsp {
namespace {

constexpr int kIdleMs = 10;          // between two polls of an idle input wait
constexpr int kRefreshMs = 50;       // the terminal is redrawn at most this often
constexpr int kHangupTicks = 5;      // how long a hang-up waits for the carrier to go
constexpr int64_t kTickMs = 55;      // one BIOS timer tick, near enough
constexpr int64_t kCarrierLossWaitMs = 2000;
// A prompt of the log-off screen (the caller's time is up) that nobody
// answers is taken as answered after this long: the ten seconds of the
// more prompt's timer.
constexpr int64_t kLogOffPromptMs = 182 * kTickMs;

}  // namespace

int64_t DisplayDoor::now_seconds() const {
  const DateTime t = clock_.local_now();
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second;
}

int DisplayDoor::minute_of_day() const {
  const DateTime t = clock_.local_now();
  return t.hour * 60 + t.minute;
}

void DisplayDoor::refresh_screen(bool force) {
  if (preview_out_ != nullptr) return;
  const int64_t now = clock_.monotonic_ms();
  if (!force && last_refresh_ms_ >= 0 && now - last_refresh_ms_ < kRefreshMs) return;
  last_refresh_ms_ = now;
  console_.refresh();
}

void DisplayDoor::idle() {
  // The status row shows the time of day and the minutes left: keep them
  // current while the door waits.
  if (minute_of_day() != last_status_minute_ || minutes_remaining_ != last_status_remaining_)
    draw_status();
  refresh_screen(false);
  clock_.sleep_ms(kIdleMs);
}

bool DisplayDoor::stop_requested() {
  if (take_break_request()) break_seen_ = true;
  return break_seen_;
}

void DisplayDoor::obey_stop() {
  // A log-off that is running finishes first (its output goes quickly: the
  // line is no longer waited on).
  if (!in_log_off_ && preview_out_ == nullptr && stop_requested()) normal_end();
}

bool DisplayDoor::input_gone() {
  // Ctrl-Break (a signal) and the end of a scripted local keyboard end the
  // visit as its normal end does; a log-off that is running finishes first,
  // its prompts answered as if with Enter.
  if (!stop_requested() && !(local_mode_ && console_.input_ended())) return false;
  if (in_log_off_) return true;
  normal_end();
}

// ---- the line --------------------------------------------------------------------

int DisplayDoor::read_line_byte() {
  if (!line_ || !port_open_ || line_gone_) return -1;
  uint8_t b = 0;
  const IoResult r = line_->read_some(&b, 1);
  if (r.status == IoStatus::ok && r.count == 1) return b;
  if (r.status == IoStatus::closed || r.status == IoStatus::error) line_gone_ = true;
  return -1;
}

bool DisplayDoor::carrier_present() {
  if (!line_ || !port_open_ || line_gone_) return false;
  return line_->modem_status().dcd;
}

// ---- input -----------------------------------------------------------------------

int DisplayDoor::dv_input(int max_length) {
  if (preview_out_ != nullptr) {
    input_buffer_.clear();
    return 0;
  }
  std::string typed;
  if (!local_mode_) {
    check_time();
    check_carrier();
    if (line_ && port_open_ && !line_gone_) line_->purge_input();
  }
  int end_key = kEnterChar;
  int64_t quiet_since = clock_.monotonic_ms();
  while (true) {
    // With the carrier gone nobody can answer: a log-off still running takes
    // the prompt as answered.
    if (input_gone() || !output_on_) break;
    check_time();
    int c = -1;
    if (std::optional<PcKey> key = console_.poll_key()) {
      if (key->extended()) {
        sysop_key(key->scan);
        if (!local_mode_) check_carrier();
        continue;
      }
      c = key->ch;
    } else if (!local_mode_) {
      c = read_line_byte();
    }
    if (!local_mode_) check_carrier();
    if (c < 0) {
      if (in_log_off_ && clock_.monotonic_ms() - quiet_since >= kLogOffPromptMs) break;
      idle();
      continue;
    }
    quiet_since = clock_.monotonic_ms();
    if (c == kEnterChar || c == kEscChar) {
      end_key = c;
      break;
    }
    if (c == kBackspaceChar) {
      if (!typed.empty()) {
        typed.pop_back();
        // The local line editor blanks what it takes back.
        dv_print(local_mode_ ? "\b \b" : "\b");
      }
      continue;
    }
    if (c >= 0x20 && c <= 0x7E && static_cast<int>(typed.size()) < max_length) {
      typed += static_cast<char>(c);
      dv_print(std::string(1, static_cast<char>(c)));
      continue;
    }
    if (local_mode_) {
      console_.screen().teletype('\a');
    } else {
      send("\a");
    }
  }
  for (char& ch : typed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  input_buffer_ = typed;
  refresh_screen(true);
  return end_key == kEscChar ? kEscChar : static_cast<int>(typed.size());
}

// ---- watches ---------------------------------------------------------------------

void DisplayDoor::check_time() {
  if (time_up_) return;
  const int credit = get_i16le(Bytes(sys_.buffer()), 78);
  // Truncated toward zero: the time is up a whole minute after the deadline.
  minutes_remaining_ = static_cast<int>((deadline_ - now_seconds()) / 60) + sysop_adjust_ + credit;
  if (preview_out_ != nullptr || minutes_remaining_ >= 0) return;
  time_up_ = true;
  dv_printf("@X0F\n\nTime Limit Exceeded!!\n\r");
  dv_newline();
  dv_newline();
  log_off(true);
  dv_newline();
  hang_up();
  close_port();
  end(kStatusNormal);
}

void DisplayDoor::check_carrier() {
  if (local_mode_ || preview_out_ != nullptr || !port_open_) return;
  if (carrier_present()) return;
  // The carrier-loss hook of the door has nothing to do.
  if (!output_on_) return;
  output_on_ = false;
  local_write("Carrier Lost...\r\n");
  refresh_screen(true);
  // A log-off already running (time up, F8) finishes its files; it is not
  // started a second time.
  if (in_log_off_) return;
  log_off(false);
  clock_.sleep_ms(kCarrierLossWaitMs);
  close_port();
  end(kStatusNormal);
}

void DisplayDoor::hang_up() {
  if (local_mode_ || !line_ || !port_open_) return;
  line_->set_dtr(false);
  dtr_ = false;
  line_->purge_input();
  line_->purge_output();
  const int64_t until = clock_.monotonic_ms() + kHangupTicks * kTickMs;
  bool dropped = !carrier_present();
  while (!dropped && clock_.monotonic_ms() < until) {
    clock_.sleep_ms(kIdleMs);
    dropped = !carrier_present();
  }
  if (dropped && !line_gone_) {
    line_->set_dtr(true);
    dtr_ = true;
  }
}

// ---- tick timers -----------------------------------------------------------------

void DisplayDoor::start_timer(int n, int32_t ticks) {
  if (n < 0 || n >= static_cast<int>(timers_.size())) return;
  timers_[n].start = clock_.bios_ticks();
  timers_[n].end = timers_[n].start + static_cast<uint32_t>(ticks);
}

int32_t DisplayDoor::timer_left(int n) const {
  if (n < 0 || n >= static_cast<int>(timers_.size())) return 0;
  int64_t now = clock_.bios_ticks();
  if (now < timers_[n].start) now += kBiosTicksPerDay;  // midnight passed
  return static_cast<int32_t>(static_cast<int64_t>(timers_[n].end) - now);
}

}  // namespace kestro::macdsp
