// A scripted phone line for tests: the Line a test hands the runtime when it
// cannot have a modem.
//
// The test decides what arrives and when (by the clock's monotonic time, so a
// ManualClock drives it), sets the modem lines, limits how much each write
// takes (flow control), holds output back (a line that does not drain), makes
// the line fail, and can answer what the program writes (a modem that replies
// "CONNECT" to a dial command). Everything the program does to the line is
// recorded with the clock time: writes, DTR and RTS changes, purges, close.
// It starts as a line with a caller online: DCD, CTS and DSR on, DTR and RTS
// raised.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "line/line.h"

namespace kestro {

class Clock;

struct LineEvent {
  enum class Kind : uint8_t { write, dtr, rts, purge_input, purge_output, close };
  Kind kind = Kind::write;
  int64_t at_ms = 0;   // the clock's monotonic_ms() when it happened
  std::string bytes;   // write: the bytes the line took
  bool on = false;     // dtr, rts: the new level
};

class ScriptedLine final : public Line {
 public:
  explicit ScriptedLine(Clock& clock);

  // ---- Line --------------------------------------------------------------
  [[nodiscard]] IoResult write_some(const uint8_t* data, size_t n) override;
  [[nodiscard]] IoResult read_some(uint8_t* buf, size_t n) override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  ModemStatus modem_status() override;
  void purge_input() override;
  void purge_output() override;
  size_t output_pending() override;
  int poll_fd() const override { return -1; }
  void close() override;
  bool network_stream() const override { return network_stream_; }
  // Taken as write_some; the bytes then count as kept back until
  // flush_output() or a write_some.
  [[nodiscard]] IoResult write_more(const uint8_t* data, size_t n) override;
  void flush_output() override { kept_back_ = false; }

  // ---- As a network stream -------------------------------------------------
  // The line plays a socket line (network_stream() true) instead of a UART.
  void set_network_stream(bool on) { network_stream_ = on; }
  // Bytes taken by write_more and not pushed yet.
  bool kept_back() const { return kept_back_; }
  // How often output_pending() was asked.
  int output_pending_calls() const { return output_pending_calls_; }

  // ---- What arrives --------------------------------------------------------
  // Bytes readable from now on.
  void feed(std::string_view bytes);
  // Bytes that become readable once the clock's monotonic time reaches at_ms.
  void feed_at(int64_t at_ms, std::string_view bytes);
  // Called at every read_some before it looks at what has arrived, so that a
  // test can make something arrive at a chosen read rather than a chosen
  // time (between two reads of one poll, which no clock tells apart).
  void set_before_read(std::function<void(ScriptedLine&)> hook) { before_read_ = std::move(hook); }
  // Any change at a given time (a carrier drop at 12 s, a key after it).
  // Actions run in time order (equal times in the order scheduled) when the
  // program next touches the line.
  void at(int64_t at_ms, std::function<void(ScriptedLine&)> action);

  // ---- Modem lines ---------------------------------------------------------
  void set_dcd(bool on) { status_.dcd = on; }
  void set_cts(bool on) { status_.cts = on; }
  void set_dsr(bool on) { status_.dsr = on; }
  void set_ring(bool on) { status_.ring = on; }
  void set_dcd_at(int64_t at_ms, bool on);
  void set_cts_at(int64_t at_ms, bool on);

  // ---- Output side ---------------------------------------------------------
  // At most `max_bytes` taken per write_some (0: every write would block).
  void set_write_limit(size_t max_bytes) { write_limit_ = max_bytes; }
  // While held, written bytes stay "in the kernel": output_pending() counts
  // them and purge_output() drops them. Releasing lets them all go.
  void hold_output(bool hold);
  // Called with the bytes of every write the line took (after recording),
  // so a test can answer like a modem: line.feed("\r\nCONNECT 2400\r\n").
  void set_responder(std::function<void(ScriptedLine&, std::string_view)> responder) {
    responder_ = std::move(responder);
  }

  // ---- Faults --------------------------------------------------------------
  // From now on every read and write returns `status` (closed or error with
  // `error` as errno). IoStatus::ok heals the line.
  void fail(IoStatus status, int error = 0) {
    fail_status_ = status;
    fail_error_ = error;
  }

  // ---- What the program did ------------------------------------------------
  const std::vector<LineEvent>& events() const { return events_; }
  // Every byte taken since the start or the last clear_written().
  const std::string& written() const { return written_; }
  void clear_written() { written_.clear(); }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  bool is_closed() const { return closed_; }
  // Bytes that have arrived and not been read (future feeds not counted).
  size_t unread();
  // The modem lines as set, without running scheduled actions.
  const ModemStatus& status() const { return status_; }

 private:
  struct Scheduled {
    int64_t at_ms;
    uint64_t order;
    std::function<void(ScriptedLine&)> action;
  };
  // Runs every scheduled action whose time has come.
  void catch_up();
  void record(LineEvent::Kind kind, std::string bytes = {}, bool on = false);

  Clock& clock_;
  ModemStatus status_{.dcd = true, .cts = true, .dsr = true, .ring = false};
  bool dtr_ = true;
  bool rts_ = true;
  bool closed_ = false;
  bool hold_ = false;
  bool network_stream_ = false;
  bool kept_back_ = false;
  int output_pending_calls_ = 0;
  size_t held_ = 0;
  size_t write_limit_ = std::numeric_limits<size_t>::max();
  IoStatus fail_status_ = IoStatus::ok;
  int fail_error_ = 0;
  std::deque<uint8_t> input_;
  std::vector<Scheduled> schedule_;  // kept sorted by (at_ms, order)
  uint64_t next_order_ = 0;
  bool catching_up_ = false;
  std::function<void(ScriptedLine&, std::string_view)> responder_;
  std::function<void(ScriptedLine&)> before_read_;
  std::vector<LineEvent> events_;
  std::string written_;
};

}  // namespace kestro
