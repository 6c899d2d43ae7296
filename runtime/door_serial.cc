// The serial side of a visit on a Line: the 128-byte receive ring with its
// RTS throttle, Ctrl-K abort and XOFF pause, the 2048-byte transmit queue,
// the string and character sends with their waits, the modem status, DTR,
// hang-up, door_send_raw and the drain at close.
//
// The original's receive and transmit interrupt handlers are service_line():
// it runs at every poll point, takes what the line has received into the
// ring under the handler's rules and hands queued output to the line. On a
// UART (termios) only a small window of output is ever given to the kernel,
// so that a purge, a Ctrl-K or an XOFF takes effect at once instead of after
// seconds of text already buffered below us. A network stream has no UART
// to pace: it is handed all that is queued in one write, and between the
// pieces of a long display the queue fills before it is handed over and the
// line is read by the clock, not after every piece.
#include <algorithm>
#include <cstring>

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
constexpr size_t kKernelWindow = 128;  // at most this much output below us (a UART)

// A network stream between the pieces of a long display: the line is read
// (Ctrl-K, XOFF, a hang-up) at least every kStreamCheckMs, less than 128
// bytes take at 115,200 bps, and after every kStreamCheckBytes sent (for a
// clock that stands still meanwhile); the queue is handed over once it holds
// kStreamBatch bytes, or kStreamCheckMs after the last hand-over.
constexpr int64_t kStreamCheckMs = 10;
constexpr size_t kStreamCheckBytes = 16384;
constexpr int kStreamBatch = 1536;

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

size_t DoorRuntime::line_write(const uint8_t* data, size_t size, bool more) {
  if (!line_ || line_gone_ || size == 0) return 0;
  const IoResult r = more ? line_->write_more(data, size) : line_->write_some(data, size);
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

bool DoorRuntime::stream_line() const { return line_ && line_->network_stream(); }

void DoorRuntime::service_line(bool batched) {
  if (!line_ || !port_active_) return;
  if (batched && stream_line()) {
    const int64_t now = poll_ms_;  // this poll point's clock reading
    if (now - stream_read_ms_ < kStreamCheckMs && stream_sent_bytes_ < kStreamCheckBytes) {
      pump_output(true);
      return;
    }
    stream_read_ms_ = now;
    stream_sent_bytes_ = 0;
  }
  // Read no more than the ring has room for: while it is full the bytes wait
  // on the line (the throttle has asked the modem to stop) and none is lost.
  while (ring_count_ < kRingCapacity) {
    uint8_t buf[kRingSize];
    const size_t want = static_cast<size_t>(kRingCapacity - ring_count_);
    const size_t got = line_read(buf, want);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) receive_byte(buf[i]);
  }
  pump_output(batched);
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

void DoorRuntime::pump_output(bool batched) {
  if (!line_ || line_gone_ || !port_active_) return;
  if (line_->network_stream()) {
    pump_stream(batched);
    return;
  }
  if (queue_count_ == 0 || xoff_paused_) return;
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

void DoorRuntime::pump_stream(bool batched) {
  // No CTS and no UART: all that is queued, as far as the kernel takes it.
  // Between the pieces of a display the queue fills first (or waits
  // kStreamCheckMs at most, by the last poll point's clock), and what it
  // hands over may wait in the kernel for fuller packets; any other hand-
  // over sends that at once.
  if (queue_count_ > 0 && !xoff_paused_) {
    const int64_t now = batched ? poll_ms_ : clock_.monotonic_ms();
    if (batched && queue_count_ < kStreamBatch && now - stream_sent_ms_ < kStreamCheckMs) return;
    stream_sent_ms_ = now;
    while (queue_count_ > 0) {
      const size_t n = std::min<size_t>(static_cast<size_t>(queue_count_),
                                        static_cast<size_t>(kQueueSize - queue_tail_));
      const size_t sent = line_write(&queue_[queue_tail_], n, batched);
      queue_tail_ = static_cast<int>((queue_tail_ + sent) & kQueueMask);
      queue_count_ -= static_cast<int>(sent);
      stream_sent_bytes_ += sent;
      stream_kept_back_ = stream_kept_back_ || (batched && sent > 0);
      if (sent < n) break;  // the kernel is full for now
    }
  }
  if (!batched && stream_kept_back_ && line_ && !line_gone_) {
    stream_kept_back_ = false;
    line_->flush_output();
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

void DoorRuntime::send_string(std::string_view text, bool batched) {
  if (local_visit || !port_active_ || !line_) return;
  bool ok = true;
  if (queue_count_ >= kQueueCapacity) ok = wait_for_room();
  // The text goes into the queue in runs as long as its room; abort_flag and
  // the queue change only inside a wait, after which both are looked at again.
  size_t i = 0;
  while (ok && i < text.size()) {
    if (abort_checking_ && abort_flag) break;
    const size_t room = static_cast<size_t>(kQueueCapacity - queue_count_);
    if (room == 0) {
      ++queue_full_count_;  // as a character refused by the full queue
      ok = wait_for_room();
      continue;
    }
    const size_t run = std::min(room, text.size() - i);
    const size_t first = std::min(run, static_cast<size_t>(kQueueSize - queue_head_));
    std::memcpy(&queue_[queue_head_], text.data() + i, first);
    std::memcpy(&queue_[0], text.data() + i + first, run - first);
    queue_head_ = static_cast<int>((queue_head_ + run) & kQueueMask);
    queue_count_ += static_cast<int>(run);
    i += run;
  }
  pump_output(batched);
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
