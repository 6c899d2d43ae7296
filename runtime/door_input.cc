// Caller input, prompts and the clock's side of a visit: polling a key from
// the sysop's keyboard and the caller, line input with echo and editing, the
// word split of input_buffer, the yes/no, More and pause prompts, the time
// limit, the inactivity warning and time-out and the carrier watch.
//
// The original's timer tick handler ran 18.2 times a second beside the main
// line; here door_poll() catches up the ticks that the clock says have passed
// and runs the same work once per tick, so every count (19 ticks to a status
// second, 59 seconds to an inactivity minute, a carrier check every 9 ticks)
// behaves as it did, on whatever clock the visit was given.
#include <algorithm>
#include <cstring>

#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "runtime/door_runtime.h"

namespace kestro {

namespace {

constexpr int kTicksPerSecondCount = 18;  // the tick count runs 0-18
constexpr int kSecondsPerMinute = 59;     // the seconds run 0-58
constexpr int kCarrierFirstCheck = 10;
constexpr int kCarrierCheckTicks = 9;
constexpr int kCarrierMissLimit = 9;      // a tenth consecutive miss ends the visit
constexpr int kBeepTicks = 4;
constexpr int kIdleSleepMs = 20;          // how long an idle key wait sleeps between polls
// A caller's escape sequence whose next byte has not come this long is
// finished: a lone ESC, or a sequence cut short. Long enough for a 300 bps
// caller's bytes (33 ms apart) and a network's jitter.
constexpr int64_t kCallerSequenceWaitMs = 300;

bool is_separator(char c) { return c == ' ' || c == ';'; }

}  // namespace

std::string_view DoorRuntime::input_text() const {
  return std::string_view(input_buffer.data(), strnlen(input_buffer.data(), kInputSize));
}
std::string_view DoorRuntime::param_text() const {
  return std::string_view(param_buffer.data(), strnlen(param_buffer.data(), kInputSize));
}

// ---- Poll point ----------------------------------------------------------------

void DoorRuntime::door_poll() { poll_point(false); }

void DoorRuntime::poll_point(bool batched) {
  const bool hangup = take_hangup_request();
  if (take_break_request()) {
    exit_pending = true;  // Ctrl-Break: the flag only
    // A caller on the board's own line (its terminal, its socket) who hangs
    // up is announced by a SIGHUP, often while the line still looks up (a
    // board keeps its end of the terminal open until the door is gone): the
    // hang-up is his carrier, and nobody is on the line any more. On our own
    // terminal, a break with his line gone is his carrier too.
    const bool board_line = door_needs_dialout() && !on_dialout_ && port_active_;
    if (board_line && hangup) {
      lose_carrier();
      line_gone_ = true;
    } else if (caller_line_ == CallerLine::kStdio && port_active_ && carrier_required_ &&
               !timer_suspended_ && !line_carrier()) {
      remote_off = true;
      exit_reason = 1;
    }
  }
  collect_local_keys();
  // With a scripted keyboard in a local visit nobody else can type: the end
  // of that input acts as Ctrl-Break. In a remote visit the sysop's keyboard
  // is merely gone.
  if (local_visit && console_.input_ended() && local_keys_.empty() && !local_input_end_seen_) {
    local_input_end_seen_ = true;
    exit_pending = true;
  }
  // Between the pieces of a display on a network stream the clock is read
  // (and the ticks it makes due are run) once a display block has been
  // queued since its last reading, not after every piece: at socket speed
  // that is microseconds apart, and reading the clock cost as much as the
  // rest of a piece's checks.
  if (!batched || !stream_line() || unclocked_bytes_ >= kDisplayBlock) {
    unclocked_bytes_ = 0;
    run_ticks();
  }
  service_line(batched);
  console_.refresh();
}

void DoorRuntime::door_refresh_local() { console_.refresh(); }

void DoorRuntime::collect_local_keys() {
  while (std::optional<PcKey> key = console_.poll_key()) {
    restart_inactivity();
    // A sysop key acts wherever the main line polls, even in the middle of a
    // send; an ordinary key waits in order for the door's next key poll.
    if (key->extended() && !in_sysop_function_ && sysop_key(key->scan)) continue;
    local_keys_.push_back(*key);
  }
}

void DoorRuntime::idle_wait() {
  clock_.sleep_ms(kIdleSleepMs);
  door_poll();
}

// ---- Timer work ------------------------------------------------------------------

void DoorRuntime::run_ticks() {
  // 18.2 ticks a second: tick n falls at n * 10000 / 182 milliseconds.
  poll_ms_ = clock_.monotonic_ms();
  const int64_t elapsed = poll_ms_ - tick_origin_ms_;
  const int64_t due = elapsed * 182 / 10000;
  miss_counted_this_run_ = false;
  while (ticks_done_ < due) {
    ++ticks_done_;
    tick();
  }
}

void DoorRuntime::tick() {
  if (timer_suspended_) return;
  if (!remote_off) {
    bool carrier_lost = false;
    if (!local_visit && port_active_ && line_gone_) {
      // A line that reported itself closed (the caller's socket, his
      // terminal hung up) has lost its caller for certain: no misses to
      // count, the loss is now.
      lose_carrier();
      carrier_lost = true;
    } else if (!local_visit && port_active_ && --carrier_countdown_ <= 0) {
      carrier_countdown_ = kCarrierCheckTicks;
      // Misses count while the carrier stays away; a carrier seen again
      // starts the count afresh, so only a continuous loss of about five
      // seconds ends the visit, not a few short drops spread over an hour.
      //
      // Ticks that are caught up together all see the line as it is now; one
      // such reading counts as one miss, however many checks fall into the
      // gap, so that a long pause between polls cannot turn a moment
      // without carrier into five seconds of loss.
      if (line_carrier()) {
        carrier_misses_ = 0;
      } else if (!miss_counted_this_run_) {
        miss_counted_this_run_ = true;
        if (++carrier_misses_ > kCarrierMissLimit) {
          lose_carrier();
          carrier_lost = true;
        }
      }
    }
    if (!carrier_lost) {
      bool minute = false;
      if (++tick_count_ > kTicksPerSecondCount) {
        tick_count_ = 0;
        if (++status_seconds_ >= kSecondsPerMinute) {
          status_seconds_ = 0;
          status_refresh_ = true;
        }
        if (++idle_seconds_ >= kSecondsPerMinute) {
          idle_seconds_ = 0;
          ++idle_minutes_;
          minute = true;
        }
      }
      if (minute) {
        // The time-out comes at the disconnect minute whatever the warning
        // minute is; warnings sound from the warning minute until then.
        if (idle_minutes_ == disconnect_minutes_) {
          keyboard_timeout_ = true;
          exit_reason = 2;
          sound_warning();
          exit_pending = true;
        } else if (idle_minutes_ >= warning_minutes_ && idle_minutes_ < disconnect_minutes_) {
          sound_warning();
        }
      }
    }
  }
  if (speaker_on_ && --beep_countdown_ <= 0) speaker_on_ = false;
}

void DoorRuntime::lose_carrier() {
  remote_off = true;
  exit_reason = 1;
  exit_pending = true;
  // What is still queued was for the caller who is gone; handed to the
  // modem, now in command state, it would be read as commands. What came
  // in is the modem's own text ("NO CARRIER"), never the caller's.
  door_purge_output();
  ring_head_ = ring_tail_ = ring_count_ = 0;
  remote_nul_ = false;
  caller_keys_.abandon();
  while (caller_keys_.next()) {
  }
}

bool DoorRuntime::carrier_reported_off() {
  // As the carrier watch looks (a remote visit with its timer work on), and
  // only while DTR is up: a carrier that goes because the door dropped DTR
  // itself is the door's own hang-up.
  return !remote_off && !local_visit && port_active_ && !timer_suspended_ && dtr_ && line_ &&
         !line_carrier();
}

void DoorRuntime::sound_warning() {
  ++warnings_sounded_;
  if (screen_on && alarm_setting_ != 1) {
    speaker_on_ = true;
    beep_countdown_ = kBeepTicks;
    screen().teletype('\a');  // the local console's bell stands for the speaker
  }
  if (!local_visit && port_active_ && queue_count_ == 0 && line_) {
    const uint8_t bel = 0x07;
    line_write(&bel, 1);
  }
}

void DoorRuntime::restart_inactivity() {
  idle_seconds_ = 0;
  idle_minutes_ = 0;
}

void DoorRuntime::door_set_timeouts(int warning_minutes, int disconnect_minutes) {
  warning_minutes_ = static_cast<uint8_t>(warning_minutes);
  disconnect_minutes_ = static_cast<uint8_t>(disconnect_minutes);
  restart_inactivity();
}

void DoorRuntime::door_watch_off() {
  timer_suspended_ = true;
  carrier_required_ = false;
}

void DoorRuntime::door_watch_on() {
  // Ticks that passed while the work was suspended are not made up later.
  run_ticks_skipping();
  // The carrier watch starts afresh: misses from before the suspension (a
  // dial-out drops the line on purpose) are not consecutive with new ones.
  carrier_misses_ = 0;
  carrier_countdown_ = kCarrierFirstCheck;
  timer_suspended_ = false;
  carrier_required_ = true;
}

void DoorRuntime::run_ticks_skipping() {
  const int64_t elapsed = clock_.monotonic_ms() - tick_origin_ms_;
  ticks_done_ = std::max(ticks_done_, elapsed * 182 / 10000);
}

void DoorRuntime::door_delay(int seconds) { door_delay_ms(seconds * 1000); }

void DoorRuntime::door_delay_ms(int milliseconds) {
  const int64_t end = clock_.monotonic_ms() + milliseconds;
  door_poll();
  while (clock_.monotonic_ms() < end) {
    clock_.sleep_ms(std::min<int64_t>(kIdleSleepMs, end - clock_.monotonic_ms()));
    door_poll();
  }
}

// ---- Keys ------------------------------------------------------------------------

DoorKey DoorRuntime::poll_local() {
  scan_code = 0;
  interrupted_input_ = false;
  if (local_keys_.empty()) return 0;
  PcKey key = local_keys_.front();
  local_keys_.pop_front();
  if (!key.extended()) return key.ch;
  // An extended key that no sysop function took interrupts the input.
  scan_code = static_cast<uint16_t>(key.scan << 8);
  interrupted_input_ = true;
  return scan_code;
}

// A key of the caller's terminal, as the door reads it: a character as it
// is; Delete as DEL, which erases as Backspace does; the other keys of a
// terminal (arrows, Home, End, Page Up and Down, Insert, F keys, with or
// without a modifier) have no use in the door's input and are dropped.
DoorKey DoorRuntime::caller_key(PcKey key) {
  if (!key.extended()) return key.ch;
  if (key.scan == scan::kDel) return 0x7F;
  return 0;
}

void DoorRuntime::reset_caller_keys() {
  caller_keys_ = KeyDecoder();
  caller_keys_.set_alt_letters(false);
}

DoorKey DoorRuntime::poll_caller() {
  // Once the line has said the carrier is gone, no byte is a key: the
  // modem's "NO CARRIER" and its answers to what the door still sends would
  // answer the door's prompts for the seconds the carrier watch takes. The
  // visit takes the lost-carrier path at once. (The line is asked only when
  // a byte is there to be taken: asking also pushes out what it holds back.)
  if ((caller_keys_.has_key() || door_char_ready()) && carrier_reported_off()) {
    lose_carrier();
    return 0;
  }
  for (;;) {
    while (std::optional<PcKey> key = caller_keys_.next()) {
      if (DoorKey k = caller_key(*key)) return k;
    }
    // An empty ring is filled from the line here, and what comes in may
    // have come after the carrier went (the status report "carrier off",
    // then "NO CARRIER", read between the check above and this read): it
    // is asked again before such a byte is taken.
    const bool refilled = ring_count_ == 0;
    if (!door_char_ready()) break;
    if (refilled && carrier_reported_off()) {
      lose_carrier();
      return 0;
    }
    const uint8_t b = door_receive();
    if (caller_keys_.in_sequence() || (b == kEscChar && !remote_nul_)) {
      // An escape sequence: held until it ends (the bytes of one may come
      // in several reads); its key, if any, is taken above.
      caller_keys_.feed(b);
      caller_sequence_ms_ = clock_.monotonic_ms();
      continue;
    }
    if (remote_nul_) {
      // NUL then a scan code: a caller's extended key; it ends a line like Enter.
      remote_nul_ = false;
      if (b == 0x0E) return 0;
      scan_code = static_cast<uint16_t>(b << 8);
      return 13;
    }
    if (b == 0) {
      remote_nul_ = true;
      return 0;
    }
    return b;
  }
  // Nothing more has come: after a pause a lone ESC is the Esc key, and a
  // sequence cut short is dropped whole.
  if (caller_keys_.in_sequence() &&
      clock_.monotonic_ms() - caller_sequence_ms_ >= kCallerSequenceWaitMs) {
    caller_keys_.abandon();
    while (std::optional<PcKey> key = caller_keys_.next()) {
      if (DoorKey k = caller_key(*key)) return k;
    }
  }
  return 0;
}

void DoorRuntime::time_check() {
  const int left = door_minutes_left();
  if (pcboard_ && is_pcboard()) pcboard_->data().set_minutes_left(left);  // as the BBS reads it
  if (drop_ && drop_->credit_minutes + left < 0) {
    exit_pending = true;
    exit_reason = 4;
  }
  if (status_refresh_) {
    status_refresh_ = false;
    door_status_draw();
  }
}

DoorKey DoorRuntime::door_getkey() {
  door_poll();
  time_check();
  if (DoorKey key = poll_local()) {
    key_source = KeySource::kLocal;
    return key;
  }
  if (DoorKey key = poll_caller()) {
    key_source = KeySource::kRemote;
    return key;
  }
  return 0;
}

bool DoorRuntime::door_key_is(DoorKey key) { return door_getkey() == key; }

DoorKey DoorRuntime::door_wait_key() {
  for (;;) {
    if (DoorKey key = door_getkey()) return key;
    if (exit_pending) return 1;
    idle_wait();
  }
}

// ---- Line input ------------------------------------------------------------------

void DoorRuntime::door_line_input(std::span<char> buffer, int max_chars) {
  param_active_ = false;
  if (buffer.empty()) return;
  max_chars = std::clamp<int>(max_chars, 0, static_cast<int>(buffer.size()) - 1);
  std::fill(buffer.begin(), buffer.begin() + max_chars + 1, '\0');
  int count = 0;
  while (!exit_pending) {
    const DoorKey key = door_getkey();
    if (key == 0) {
      idle_wait();
      continue;
    }
    if (key_source == KeySource::kLocal && interrupted_input_) break;
    if (key == 13) break;
    if ((key & 0xFF) == 0) continue;
    const uint8_t c = static_cast<uint8_t>(key & 0xFF);
    if (c == 8 || c == 0x7F) {  // DEL erases like Backspace
      if (count > 0) {
        door_erase(1);
        buffer[--count] = '\0';
      }
      continue;
    }
    if (c < 32) continue;
    if (count >= max_chars) {
      door_print("\a");
      continue;
    }
    buffer[count++] = static_cast<char>(c);
    if (echo_char != 0) {
      door_putc(echo_char);
    } else {
      const char ch = static_cast<char>(c);
      door_print(std::string_view(&ch, 1));
    }
  }
}

void DoorRuntime::door_input() {
  door_line_input(input_buffer, kInputSize - 1);
  // Only a-z: the CP437 letters above 127 are left as typed.
  for (char& c : input_buffer) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool DoorRuntime::door_next_param() {
  if (input_buffer[0] == '\0') return false;
  if (!param_active_) {
    param_active_ = true;
    param_pos_ = 0;
  }
  int pos = param_pos_;
  // A split restarted over a buffer that an earlier split already marked
  // (first byte 1, its first word taken) has nothing left to give.
  while (pos < kInputSize && input_buffer[pos] != '\0' && is_separator(input_buffer[pos])) ++pos;
  if (pos >= kInputSize || input_buffer[pos] == '\0' || (pos == 0 && input_buffer[0] == 1)) {
    param_buffer.fill(0);
    input_buffer[0] = '\0';
    param_active_ = false;
    return false;
  }
  int n = 0;
  param_buffer.fill(0);
  while (pos < kInputSize && input_buffer[pos] != '\0' && !is_separator(input_buffer[pos])) {
    if (n < kInputSize - 1) param_buffer[n++] = input_buffer[pos];
    ++pos;
  }
  param_pos_ = pos;
  input_buffer[0] = 1;  // the buffer still counts as holding words
  return true;
}

// ---- Prompts ---------------------------------------------------------------------

void DoorRuntime::door_prompt(std::string_view prompt, std::string_view hint) {
  const uint8_t before = local_attribute();
  door_color(14);
  door_print(prompt);
  door_color(10);
  door_print(hint);
  door_color(before);
  door_input();
  while (interrupted_input_ && !exit_pending) {
    clear_input();
    door_input();
  }
}

void DoorRuntime::door_ask(std::string_view prompt, bool default_yes) {
  door_prompt(prompt, prompt_messages[default_yes ? 8 : 9]);
}

MoreAnswer DoorRuntime::door_more() {
  door_prompt(prompt_messages[11], prompt_messages[10]);
  const std::string_view answer = input_text();
  door_erase(static_cast<int>(answer.size() + to_nul(prompt_messages[10]).size() +
                              to_nul(prompt_messages[11]).size()));
  if (answer.size() >= 2 && answer[0] == 'N' && answer[1] == 'S') return MoreAnswer::kNonStop;
  if (!door_next_param()) return MoreAnswer::kContinue;
  if (param_buffer[0] == 'N' || abort_flag) return MoreAnswer::kStop;
  return MoreAnswer::kContinue;
}

void DoorRuntime::door_pause() {
  const std::string_view text = to_nul(prompt_messages[2]);
  door_print(text);
  while (!exit_pending && !door_key_is(13)) idle_wait();
  for (size_t i = 0; i < text.size() + 1; ++i) {
    if (graphics_on) {
      door_print_ansi(" \x1b[2D");
    } else {
      door_print(" \b\b");
    }
  }
}

// ---- Abort -----------------------------------------------------------------------

bool DoorRuntime::door_check_abort() { return check_abort(false); }

bool DoorRuntime::check_abort(bool batched) {
  // Only a Ctrl-K is taken here. Other keys stay queued for the door's next
  // input, so that answers typed ahead (or a scripted visit's lines) are not
  // eaten by the file display that polls for the abort after every piece.
  // The caller's Ctrl-K never reaches the ring: receiving it sets abort_flag.
  poll_point(batched);
  // Between the pieces of a display on a network stream the minutes are
  // counted by the clock too (the local time is read and formatted for it).
  if (!batched || !stream_line() || poll_ms_ - time_checked_ms_ >= 10) {
    time_checked_ms_ = poll_ms_;
    time_check();
  }
  for (auto it = local_keys_.begin(); it != local_keys_.end(); ++it) {
    if (it->ch == 0x0B) {
      local_keys_.erase(it);
      key_source = KeySource::kLocal;
      return true;
    }
  }
  return abort_flag;
}

void DoorRuntime::door_abort_on() { abort_checking_ = true; }

void DoorRuntime::door_abort_off() {
  abort_checking_ = false;
  abort_flag = false;
}

}  // namespace kestro
