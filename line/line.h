// The serial line to the caller's modem: one small interface in place of the
// UART (or FOSSIL driver) the door drove on DOS.
//
// A Line moves bytes to and from the modem, sets DTR and RTS, reports DCD,
// CTS, DSR and the ring indicator, and empties its buffers. Every operation is
// non-blocking: the runtime polls the line at its poll points and keeps the
// receive ring and transmit queue (with their thresholds, XOFF and Ctrl-K
// rules) on top of it. Backends: termios (a real serial device or a
// pseudo-terminal, line_termios.h), ip232 (a TCP connection to a Hayes modem
// emulator, line_ip232.h) and a scripted double for tests (scripted_line.h).
// Which backend a port means is decided in port_select.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro {

// The modem lines as last seen. A line without modem lines (a pseudo-
// terminal, ip232's CTS) reports what a healthy connected modem would.
struct ModemStatus {
  bool dcd = false;   // carrier detect
  bool cts = true;    // clear to send
  bool dsr = false;   // data set ready
  bool ring = false;  // ring indicator
};

enum class IoStatus : uint8_t {
  ok,           // count bytes moved (count > 0)
  would_block,  // nothing can move now; try again at the next poll
  closed,       // the line is gone (hang-up of a pty, end of a TCP connection)
  error,        // a system call failed; `error` holds its errno
};

struct IoResult {
  IoStatus status = IoStatus::ok;
  size_t count = 0;
  int error = 0;
};

// "ok", "would block", "closed", "error": for trace and error-log lines.
const char* to_string(IoStatus status);

class Line {
 public:
  virtual ~Line() = default;

  // Hands up to n bytes to the line; may take fewer (flow control, a full
  // kernel buffer). would_block when it took none.
  [[nodiscard]] virtual IoResult write_some(const uint8_t* data, size_t n) = 0;
  // write_some for output of which more follows at once (the pieces of a
  // long screen): a network stream may keep it back (gathered in the line,
  // or in the kernel) for fewer sends and fuller packets, until the next
  // write_some or flush_output(); output_pending() counts what it keeps.
  [[nodiscard]] virtual IoResult write_more(const uint8_t* data, size_t n) { return write_some(data, n); }
  // Sends what write_more kept back.
  virtual void flush_output() {}
  // Reads up to n bytes that have arrived; would_block when none has.
  [[nodiscard]] virtual IoResult read_some(uint8_t* buf, size_t n) = 0;

  virtual void set_dtr(bool on) = 0;
  virtual void set_rts(bool on) = 0;
  // Reads the modem lines. On ip232 this also takes in status reports that
  // are waiting on the connection, so it is worth calling at every poll.
  virtual ModemStatus modem_status() = 0;

  // Drops what has arrived and not been read / what is queued and not sent.
  virtual void purge_input() = 0;
  virtual void purge_output() = 0;
  // Bytes handed to the line that have not gone out yet (kernel output queue
  // plus anything the backend still holds). 0 when drained.
  virtual size_t output_pending() = 0;

  // A descriptor that becomes readable when bytes or status arrive, for a
  // poll() wait; -1 when there is none (the scripted double).
  virtual int poll_fd() const = 0;

  // The line is a network stream (a TCP socket: ip232, telnet, stdio on a
  // socket): no UART paces it and it has no CTS. The runtime then hands it
  // all queued output at once instead of a UART's small window at a time,
  // never asks for its unsent count while sending, and looks at what it
  // received by the clock rather than after every piece it sent.
  virtual bool network_stream() const { return false; }

  // Restores the settings found at open and releases the line. Closing never
  // hangs up by itself: DTR stays as it was last set. Safe to call twice.
  virtual void close() = 0;
};

}  // namespace kestro
