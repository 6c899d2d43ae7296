// The ip232 line: a TCP connection to a Hayes modem emulator (tcpser and its
// kin), the way BBS emulation set-ups give a door its modem.
//
// Protocol, both ways over one stream:
//   from us:        FF 00 lowers DTR, FF 01 raises it; FF FF is a data byte FF.
//   from the modem: FF s reports the modem lines, bit 0 DCD, bit 1 the ring
//                   indicator (FF 00 no carrier, FF 01 carrier, FF 02 ringing;
//                   other bits ignored); only changes are reported; FF FF is a
//                   data byte FF.
// There is no RTS and no CTS: CTS is always on, DSR on while connected. The
// carrier is unknown until the modem's first report; opening waits up to a
// second (through the Clock) for it and then takes the carrier as present.
// The end of the connection is a lost carrier: the line reports no DCD and
// `closed`, and offers no descriptor to wait on (an EOF socket would wake a
// poll() at once, forever).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/line_socket.h"

namespace kestro {

class Clock;

constexpr uint8_t kIp232Escape = 0xFF;
constexpr int64_t kIp232FirstStatusWaitMs = 1000;

// The modem-to-us decoder. It keeps its state between reads, so an FF at the
// end of one read and the status byte at the start of the next are one report.
class Ip232Decoder {
 public:
  // Decodes n received bytes, appending the data bytes to `data`.
  void decode(const uint8_t* in, size_t n, std::vector<uint8_t>& data);

  bool status_known() const { return status_known_; }  // a report has arrived
  bool dcd() const { return dcd_; }
  bool ring() const { return ring_; }
  bool mid_escape() const { return escape_; }  // an FF waits for its second byte

 private:
  bool escape_ = false;
  bool status_known_ = false;
  bool dcd_ = false;
  bool ring_ = false;
};

// Appends the escaped form of n data bytes (each FF doubled) to `out`.
void ip232_encode(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

class Ip232Line final : public Line {
 public:
  struct Opened {
    std::unique_ptr<Ip232Line> line;  // null on failure
    std::string error;                // what failed, with the system's text
  };

  // Connects to the emulator at host:port (a name or a numeric address) and
  // waits for its first status report.
  [[nodiscard]] static Opened connect(const std::string& host, uint16_t port, Clock& clock);
  // Takes over a connected stream socket (a descriptor the BBS passed open);
  // the line owns it from now on and closes it at close().
  [[nodiscard]] static Opened adopt(int fd, Clock& clock);

  ~Ip232Line() override;
  Ip232Line(const Ip232Line&) = delete;
  Ip232Line& operator=(const Ip232Line&) = delete;

  [[nodiscard]] IoResult write_some(const uint8_t* data, size_t n) override { return write(data, n, false); }
  [[nodiscard]] IoResult write_more(const uint8_t* data, size_t n) override { return write(data, n, true); }
  void flush_output() override;
  [[nodiscard]] IoResult read_some(uint8_t* buf, size_t n) override;
  void set_dtr(bool on) override;
  void set_rts(bool) override {}  // the protocol has no RTS
  ModemStatus modem_status() override;
  void purge_input() override;
  // Bytes already in the kernel cannot be called back, and an FF whose
  // partner is still held must go out, so this drops nothing.
  void purge_output() override {}
  size_t output_pending() override;
  int poll_fd() const override { return fd_; }
  bool network_stream() const override { return true; }
  void close() override;

  bool connected() const { return fd_ >= 0; }
  // The modem had reported the carrier when opening finished (false: it was
  // taken as present after the wait).
  bool carrier_reported_at_open() const { return reported_at_open_; }
  // errno of the failure that ended the connection (0: orderly end or open).
  int end_error() const { return end_error_; }

 private:
  Ip232Line(int fd, Clock& clock);
  void wait_first_status();
  // Takes in what has arrived, up to the receive buffer's limit and at most
  // kPumpReadLimit bytes of the stream.
  void pump();
  // Sends held bytes (a half-sent FF pair, DTR commands); false when some stay.
  bool flush_held(bool more = false);
  void connection_ended(int error);
  IoResult write(const uint8_t* data, size_t n, bool more);

  static constexpr size_t kReceiveLimit = 8192;  // decoded bytes kept unread
 public:
  static constexpr size_t kPumpReadLimit = 16384;  // bytes one pump reads at most
 private:
  static constexpr size_t kWriteChunk = 4096;    // data bytes encoded per send
  static constexpr size_t kGatherLimit = 32768;  // encoded bytes gathered by write_more

  int fd_ = -1;
  Clock& clock_;
  Ip232Decoder decoder_;
  bool assume_carrier_ = false;    // no report within the wait: present
  bool kept_back_ = false;         // a send with MSG_MORE since the last push
  bool reported_at_open_ = false;
  int end_error_ = 0;
  ReceivedData received_;          // decoded data not yet read
  std::vector<uint8_t> held_;      // encoded bytes that must go before any new data
  std::vector<uint8_t> scratch_;
};

}  // namespace kestro
