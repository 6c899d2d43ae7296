// The caller on the door's standard input and output: a board that runs its
// doors on a pseudo-terminal or a pipe pair (Synchronet's and ENiGMA's
// "stdio" doors) hands the door the caller that way.
//
// Bytes are read from fd 0 and written to fd 1, without blocking (the
// descriptors' flags are put back at close). A NUL right after a CR is
// dropped: a board may hand on its telnet caller's CR NUL as it came. A terminal on fd 0 is put in
// raw mode, as the termios line does with a modem, and restored at close.
// There are no modem lines: carrier (and DSR) is present until fd 0 reaches
// its end, or a read or write fails with EIO or EPIPE, or the terminal hangs
// up; CTS is always on. Dropping DTR is the hang-up the descriptors allow: a
// socket is shut down, a terminal has its speed set to 0 (a real line drops
// DTR; a pseudo-terminal ignores it), and in every case the line stops
// talking to the caller and reports no carrier.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "line/line.h"

namespace kestro {

class StdioLine final : public Line {
 public:
  struct Opened {
    std::unique_ptr<StdioLine> line;  // null on failure
    std::string error;
  };

  // in_fd and out_fd are 0 and 1 but for tests.
  [[nodiscard]] static Opened open(int in_fd = 0, int out_fd = 1);

  ~StdioLine() override;
  StdioLine(const StdioLine&) = delete;
  StdioLine& operator=(const StdioLine&) = delete;

  [[nodiscard]] IoResult write_some(const uint8_t* data, size_t n) override;
  [[nodiscard]] IoResult read_some(uint8_t* buf, size_t n) override;
  void set_dtr(bool on) override;
  void set_rts(bool) override {}
  ModemStatus modem_status() override;
  void purge_input() override;
  void purge_output() override;
  size_t output_pending() override;
  int poll_fd() const override { return hung_up_ ? -1 : in_fd_; }
  // Output to a socket (a board that hands its telnet caller over as stdio).
  bool network_stream() const override { return out_socket_; }
  // Puts the terminal settings and descriptor flags back; the descriptors
  // themselves stay open (they are the process's standard ones).
  void close() override;

  bool hung_up() const { return hung_up_; }

 private:
  StdioLine(int in_fd, int out_fd);
  IoResult failed(int err);

  int in_fd_ = -1, out_fd_ = -1;
  int in_flags_ = 0, out_flags_ = 0;
  bool in_tty_ = false, out_tty_ = false;
  bool out_socket_ = false;
  bool restore_termios_ = false;
  termios saved_{};
  bool hung_up_ = false;
  bool closed_ = false;
  bool after_cr_ = false;  // the last byte read was CR: a NUL after it is dropped
};

}  // namespace kestro
