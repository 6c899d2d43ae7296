// The termios line: a real serial device (/dev/ttyS*, /dev/ttyUSB*) with a
// modem on it, or a pseudo-terminal standing in for one.
//
// Opened O_NOCTTY | O_NONBLOCK | O_CLOEXEC, so the line never becomes the
// program's controlling terminal and no call ever waits. The port is put in
// raw mode with its speed, character size, parity, stop bits and hardware
// flow control left as the BBS set them; CLOCAL is on while the door runs (a
// carrier drop is seen through DCD, never as an end of file, EIO or SIGHUP)
// and HUPCL is off, so that closing the line never hangs the caller up. The
// XON/XOFF rules are the runtime's, so the kernel's are off.
//
// A pseudo-terminal has no modem lines: it reports carrier (and DSR) present
// until its other side hangs up or a read or write fails with EIO.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "line/line.h"

namespace kestro {

class TermiosLine final : public Line {
 public:
  struct Opened {
    std::unique_ptr<TermiosLine> line;  // null on failure
    std::string error;                  // what failed, with the system's text
  };

  [[nodiscard]] static Opened open_device(const std::string& path);
  // Takes over a terminal descriptor passed open; the line owns it from now
  // on. Its file status flags are put back at close().
  [[nodiscard]] static Opened adopt(int fd);

  ~TermiosLine() override;
  TermiosLine(const TermiosLine&) = delete;
  TermiosLine& operator=(const TermiosLine&) = delete;

  [[nodiscard]] IoResult write_some(const uint8_t* data, size_t n) override;
  [[nodiscard]] IoResult read_some(uint8_t* buf, size_t n) override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  ModemStatus modem_status() override;
  void purge_input() override;
  void purge_output() override;
  size_t output_pending() override;
  int poll_fd() const override { return fd_; }
  // Puts back the settings found at open, except that HUPCL stays off: with
  // it restored, closing the last descriptor would drop DTR and hang up the
  // caller that the door hands back to the BBS.
  void close() override;

  bool has_modem_lines() const { return has_modem_lines_; }
  bool hung_up() const { return hung_up_; }

  // The raw settings made from the BBS's: what open applies.
  static termios raw_settings(const termios& found);

 private:
  TermiosLine(int fd, const termios& saved, int saved_flags, bool restore_flags);
  static Opened set_up(int fd, int saved_flags, bool restore_flags);
  IoResult failed(int err);
  void set_modem_bit(int bit, bool on);

  int fd_ = -1;
  termios saved_{};
  int saved_flags_ = 0;
  bool restore_flags_ = false;
  bool has_modem_lines_ = false;
  bool hung_up_ = false;
};

}  // namespace kestro
