// The serial side of a visit on a Line: the 128-byte receive ring with its
// RTS throttle, Ctrl-K abort and XOFF pause, the 2048-byte transmit queue,
// the string and character sends with their waits, the modem status, DTR,
// hang-up, door_send_raw and the drain at close.
//
// The original's receive and transmit interrupt handlers are service_line():
// it runs at every poll point, takes what the line has received into the
// ring under the handler's rules and hands queued output to the line. Only a
// small window of output is ever given to the kernel, so that a purge, a
// Ctrl-K or an XOFF takes effect at once instead of after seconds of text
// already buffered below us.
#include <algorithm>

#include "formats/drop_info.h"
#include "platform/clock.h"
#include "line/line.h"
#include "runtime/door_runtime.h"

namespace kestro {

namespace {

constexpr int kRingMask = 0x7F;
constexpr int kRingCapacity = 127;  // a full ring holds 127 bytes
constexpr int kThrottleAt = 96;     // RTS dropped
constexpr int kReleaseAt = 64;      // RTS raised again by the receive side
constexpr int kQueueMask = 0x7FF;
constexpr int kQueueCapacity = 2047;
constexpr size_t kKernelWindow = 128;  // at most this much output below us

constexpr uint8_t kCtrlK = 0x0B;
constexpr uint8_t kXoff = 0x13;

constexpr int kPausedRoundMs = 200;   // a wait round while the caller holds XOFF
constexpr int kSendPollMs = 10;       // a wait step for room in the queue
constexpr int kSendStallMs = 10000;   // no byte leaves the queue this long: dead line
constexpr int kDrainStepMs = 55;
constexpr int kDrainPasses = 5;
constexpr int kCloseDrainMax = 18;

}  // namespace

// ---- Line access -----------------------------------------------------------------

size_t DoorRuntime::line_write(const uint8_t* data, size_t size) {
  if (!line_ || line_gone_ || size == 0) return 0;
  const IoResult r = line_->write_some(data, size);
  if (r.status == IoStatus::ok) return r.count;
  if (r.status != IoStatus::would_block) line_gone_ = true;
  return 0;
}

size_t DoorRuntime::line_read(uint8_t* data, size_t size) {
  if (!line_ || line_gone_ || size == 0) return 0;
  const IoResult r = line_->read_some(data, size);
  if (r.status == IoStatus::ok) return r.count;
  if (r.status != IoStatus::would_block) line_gone_ = true;
  return 0;
}

bool DoorRuntime::line_carrier() {
  if (!line_) return false;
  const ModemStatus st = line_->modem_status();
  // A line that reported itself closed (a hung-up pty, an ended TCP
  // connection) has no carrier whatever its status says.
  dcd_ = st.dcd && !line_gone_;
  return dcd_;
}

// ---- The handlers' work ----------------------------------------------------------

void DoorRuntime::service_line() {
  if (!line_ || !port_active_) return;
  // Read no more than the ring has room for: while it is full the bytes wait
  // on the line (the throttle has asked the modem to stop) and none is lost.
  while (ring_count_ < kRingCapacity) {
    uint8_t buf[kRingSize];
    const size_t want = static_cast<size_t>(kRingCapacity - ring_count_);
    const size_t got = line_read(buf, want);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) receive_byte(buf[i]);
  }
  pump_output();
}

void DoorRuntime::receive_byte(uint8_t b) {
  restart_inactivity();
  if (b == kCtrlK) {
    abort_flag = true;
    if (abort_checking_) {
      queue_head_ = queue_tail_ = queue_count_ = 0;
      xoff_paused_ = false;
    }
    return;
  }
  abort_flag = false;
  if (xoff_paused_) {
    xoff_paused_ = false;  // the byte that resumes output is not input
    return;
  }
  if (b == kXoff) {
    xoff_paused_ = true;
    return;
  }
  ring_[ring_head_] = b;
  ring_head_ = (ring_head_ + 1) & kRingMask;
  ++ring_count_;
  if (ring_count_ >= kThrottleAt && !throttled_) {
    throttled_ = true;
    line_->set_rts(false);
  }
}

void DoorRuntime::pump_output() {
  if (!line_ || line_gone_ || !port_active_ || queue_count_ == 0 || xoff_paused_) return;
  // The modem holding CTS low stops the transmitter; cts_blocked itself is
  // only changed by a modem status reading and the send and drain waits.
  const ModemStatus st = line_->modem_status();
  if (!st.cts) return;
  while (queue_count_ > 0) {
    const size_t pending = line_->output_pending();
    if (pending >= kKernelWindow) return;
    size_t n = std::min<size_t>(kKernelWindow - pending, static_cast<size_t>(queue_count_));
    n = std::min<size_t>(n, static_cast<size_t>(kQueueSize - queue_tail_));  // contiguous part
    const size_t sent = line_write(&queue_[queue_tail_], n);
    if (sent == 0) return;
    queue_tail_ = static_cast<int>((queue_tail_ + sent) & kQueueMask);
    queue_count_ -= static_cast<int>(sent);
  }
}

// ---- Receiving -------------------------------------------------------------------

bool DoorRuntime::door_char_ready() {
  if (ring_count_ == 0) service_line();
  return ring_count_ > 0;
}

uint8_t DoorRuntime::door_receive() {
  if (ring_count_ == 0) return 0;
  const uint8_t b = ring_[ring_tail_];
  ring_tail_ = (ring_tail_ + 1) & kRingMask;
  --ring_count_;
  if (throttled_ && ring_count_ <= kReleaseAt) {
    throttled_ = false;
    if (line_) line_->set_rts(true);
  }
  return b;
}

const std::array<uint8_t, DoorRuntime::kRingSize>& DoorRuntime::door_purge_input() {
  ring_head_ = ring_tail_ = ring_count_ = 0;
  reset_caller_keys();  // a sequence half received is gone with the rest
  // Zeroed, so that the door can search what arrives next as a NUL-ended text.
  ring_.fill(0);
  if (line_ && port_active_) {
    line_->purge_input();
    if (throttled_) line_->set_rts(true);
  }
  throttled_ = false;
  return ring_;
}

// ---- Sending ---------------------------------------------------------------------

bool DoorRuntime::queue_char(uint8_t c) {
  if (queue_count_ >= kQueueCapacity) {
    ++queue_full_count_;
    return false;
  }
  queue_[queue_head_] = c;
  queue_head_ = (queue_head_ + 1) & kQueueMask;
  ++queue_count_;
  return true;
}

void DoorRuntime::send_string(std::string_view text) {
  if (local_visit || !port_active_ || !line_) return;
  bool ok = true;
  if (queue_count_ >= kQueueCapacity) ok = wait_for_room();
  for (size_t i = 0; ok && i < text.size(); ++i) {
    if (text[i] == '\0') break;
    if (abort_checking_ && abort_flag) break;
    while (ok && !queue_char(static_cast<uint8_t>(text[i]))) ok = wait_for_room();
  }
  pump_output();
  if (!abort_checking_) abort_flag = false;
}

void DoorRuntime::send_char(uint8_t c) {
  if (local_visit || !port_active_ || !line_) return;
  // A full queue is waited on (boundedly) instead of losing the character.
  while (!queue_char(c)) {
    if (!wait_for_room()) return;
  }
  pump_output();
}

void DoorRuntime::send_wait_poll(int ms) {
  clock_.sleep_ms(ms);
  door_poll();
}

void DoorRuntime::dead_line(bool carrier_gone) {
  cts_blocked_ = true;
  exit_pending = true;
  remote_off = true;
  // A send that found the carrier gone has lost the caller: the visit ends
  // as a lost carrier, not as a return to the BBS with the caller still in
  // PCBOARD.SYS. A line that merely stopped taking output keeps the reason.
  if (carrier_gone) {
    exit_reason = 1;
    // The rest of the text is for nobody, and the modem would take it as
    // command lines once the call is down.
    door_purge_output();
  }
}

bool DoorRuntime::wait_for_room() {
  for (;;) {
    // The caller has paused output with XOFF: wait for the resuming byte.
    if (xoff_paused_) {
      const int rounds = queue_count_ > 0 ? queue_count_ : 200;
      for (int i = 0; i < rounds && xoff_paused_; ++i) {
        if (exit_pending) return false;
        if (abort_flag && abort_checking_) return false;
        send_wait_poll(kPausedRoundMs);
      }
      if (xoff_paused_) {
        if (door_modem_status() == 3) {
          dead_line(true);
          return false;
        }
        // Still paused with the carrier up: the XON was lost; go on sending.
        xoff_paused_ = false;
      }
    }
    // Recovery: this wait's own state only. An exit_pending or remote_off
    // that something else raised meanwhile stands.
    queue_full_count_ = 0;
    cts_blocked_ = false;
    int last_count = queue_count_;
    int stalled_ms = 0;
    while (!xoff_paused_) {
      if (abort_checking_ && abort_flag) return false;
      if (keyboard_timeout_ || exit_pending) return false;
      if (door_modem_status() == 3) {
        dead_line(true);
        return false;
      }
      pump_output();
      if (queue_count_ < kQueueCapacity) return true;
      send_wait_poll(kSendPollMs);
      if (queue_count_ < last_count) {
        last_count = queue_count_;
        stalled_ms = 0;
      } else if ((stalled_ms += kSendPollMs) >= kSendStallMs) {
        dead_line(false);
        return false;
      }
    }
  }
}

void DoorRuntime::door_purge_output() { queue_head_ = queue_tail_ = queue_count_ = 0; }

// ---- Modem lines -----------------------------------------------------------------

int DoorRuntime::door_modem_status() {
  if (!line_) return carrier_required_ ? 3 : 0;
  const ModemStatus st = line_->modem_status();
  dsr_ = st.dsr;
  cts_blocked_ = !st.cts;
  dcd_ = st.dcd && !line_gone_;
  if (st.cts) return (dcd_ || !carrier_required_) ? 0 : 3;
  return dcd_ ? 1 : 3;
}

uint8_t DoorRuntime::door_carrier() {
  if (!line_) return 0;
  return line_carrier() ? 0x80 : 0;
}

void DoorRuntime::door_dtr_off() {
  if (!line_) return;
  line_->set_dtr(false);
  line_->set_rts(false);
  dtr_ = false;
}

void DoorRuntime::door_dtr_on() {
  if (!line_) return;
  uart_init();
}

void DoorRuntime::uart_init() {
  // Modem control 0Bh: DTR and RTS up; the throttle starts afresh.
  line_->set_dtr(true);
  line_->set_rts(true);
  dtr_ = true;
  throttled_ = false;
}

void DoorRuntime::door_hangup() {
  // A line that is gone has no modem to hang up: nothing to wait for.
  if (!port_active_ || !line_ || line_gone_) return;
  door_dtr_off();
  door_delay(2);
  door_dtr_on();
  door_delay(1);
  door_send_raw("ATH1\r");
}

void DoorRuntime::door_send_raw(std::string_view text) {
  if (!line_ || !port_active_) return;
  door_purge_output();
  carrier_required_ = false;
  for (char c : text) {
    if (c == '\0') break;
    const uint8_t b = static_cast<uint8_t>(c);
    line_write(&b, 1);
    cts_blocked_ = drain(5) != 0;
  }
}

int DoorRuntime::drain(int length) {
  // Waits until the queue and the line's own output are sent, in bounded
  // passes; 1 when it gave up.
  int passes = 0;
  for (;;) {
    if ((carrier_required_ && remote_off) || exit_pending || line_gone_) return 0;
    door_poll();
    if (queue_count_ == 0 && line_->output_pending() == 0) return 0;
    const int before = queue_count_ + static_cast<int>(line_->output_pending());
    ++passes;
    for (int i = 0; i < length; ++i) {
      clock_.sleep_ms(kDrainStepMs);
      door_poll();
      if (exit_pending) return 0;
      if (queue_count_ == 0 && line_->output_pending() == 0) return 0;
    }
    const int after = queue_count_ + static_cast<int>(line_->output_pending());
    if (after < before && !cts_blocked_) passes = 0;  // still moving
    if (passes >= kDrainPasses) return 1;
  }
}

// ---- Open and close --------------------------------------------------------------

void DoorRuntime::close_port() {
  if (!local_visit && port_active_ && line_) {
    carrier_required_ = true;
    door_watch_on();
    // The drain length grows with what is queued, up to about a second a pass.
    cts_blocked_ = drain(std::clamp(queue_count_, 1, kCloseDrainMax)) != 0;
    if (remote_off) {
      // Keep DTR as it is; RTS down.
      line_->set_rts(false);
    }
    line_->close();
  }
  port_active_ = false;
  speaker_on_ = false;
}

}  // namespace kestro
