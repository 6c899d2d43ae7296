// The telnet line: the caller's own TCP connection, handed to the door open
// by a board that speaks telnet (DOOR32.SYS comm type 2).
//
// The protocol (RFC 854) is spoken through libtelnet, an event-driven parser
// that fits the one polled thread: every byte received goes through it, and
// only its data reaches the door, so a client's negotiation and
// subnegotiation are consumed and never become input. IAC IAC is a data byte
// FF both ways. CR NUL and CR LF from the client arrive as one CR (one
// Enter). A subnegotiation longer than the door keeps (kSubnegotiationLimit)
// is dropped whole, up to its IAC SE, before the parser sees its rest: the
// parser's own buffer stops at 16 KiB and would hand the remainder on as
// data. The board negotiated the session before the door started; the
// line runs libtelnet in proxy mode, so it answers nothing and refuses
// nothing of what the board agreed, and sends no negotiation of its own.
// The door's data is framed here, as libtelnet frames it while no
// compression was started (each FF doubled), in runs rather than byte by
// byte.
//
// Carrier is the connection being up; DSR with it, CTS always. Dropping DTR
// is the hang-up: the socket is shut down both ways, which the board sees as
// the caller gone. RTS does nothing. Every send and receive passes
// MSG_DONTWAIT, so the descriptor's flags (shared with the board) stay as
// they were.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/line_socket.h"

struct telnet_t;
union telnet_event_t;

namespace kestro {

class TelnetLine final : public Line {
 public:
  struct Opened {
    std::unique_ptr<TelnetLine> line;  // null on failure
    std::string error;
  };

  // Takes over a connected stream socket; the line closes its descriptor at
  // close() (the board keeps its own).
  [[nodiscard]] static Opened adopt(int fd);

  ~TelnetLine() override;
  TelnetLine(const TelnetLine&) = delete;
  TelnetLine& operator=(const TelnetLine&) = delete;

  [[nodiscard]] IoResult write_some(const uint8_t* data, size_t n) override { return write(data, n, false); }
  [[nodiscard]] IoResult write_more(const uint8_t* data, size_t n) override { return write(data, n, true); }
  void flush_output() override;
  [[nodiscard]] IoResult read_some(uint8_t* buf, size_t n) override;
  void set_dtr(bool on) override;
  void set_rts(bool) override {}
  ModemStatus modem_status() override;
  void purge_input() override;
  void purge_output() override {}  // what libtelnet framed must go out whole
  size_t output_pending() override;
  // None once the line is down: an ended socket would wake a poll() at once.
  int poll_fd() const override { return connected() ? fd_ : -1; }
  bool network_stream() const override { return true; }
  void close() override;

  bool connected() const { return fd_ >= 0 && !shut_down_; }

 private:
  explicit TelnetLine(int fd);
  static void on_event(telnet_t* t, telnet_event_t* ev, void* self);
  void take_data(const char* data, size_t n);
  // Hands what arrived to the parser, without the part of an over-long
  // subnegotiation beyond the limit.
  void parse(const char* data, size_t n);
  void pump();
  bool flush_pending(bool more = false);
  IoResult write(const uint8_t* data, size_t n, bool more);
  void frame(const uint8_t* data, size_t n);  // appends data to pending_, each FF doubled
  void connection_ended(int error);

  static constexpr size_t kReceiveLimit = 8192;   // decoded bytes kept unread
  static constexpr size_t kPumpLimit = 65536;     // raw bytes taken in per call
  static constexpr size_t kWriteChunk = 4096;
  static constexpr size_t kGatherLimit = 32768;  // framed bytes gathered by write_more
  static constexpr size_t kSubnegotiationLimit = 4096;  // body bytes kept of one SB

  // Where the received stream stands, as far as subnegotiations go.
  enum class Scan : uint8_t {
    data, iac, option, sb_option, sb, sb_iac, dropping, dropping_iac
  };
  void scan_command(uint8_t b);  // the byte after an IAC outside a subnegotiation

  int fd_ = -1;
  telnet_t* telnet_ = nullptr;
  bool shut_down_ = false;
  bool kept_back_ = false;  // a send with MSG_MORE since the last push
  bool after_cr_ = false;  // the last data byte was CR: a NUL or LF after it is dropped
  int end_error_ = 0;
  Scan scan_ = Scan::data;
  size_t sb_length_ = 0;
  ReceivedData received_;
  std::vector<uint8_t> pending_;  // framed bytes not yet taken by the kernel
};

}  // namespace kestro
