// The termios line: raw set-up and restore, non-blocking I/O, modem lines
// through TIOCMGET / TIOCMBIS / TIOCMBIC.
#include "line/line_termios.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

std::string errno_text(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace

// Works on a copy of the settings found, so whatever isn't changed here carries over, and the
// original stays intact for close() to put back.
termios TermiosLine::raw_settings(const termios& found) {
  termios t = found;
  // Input: no break or parity marking, no stripping, no CR/NL mapping, no
  // software flow control (XOFF from the caller is the runtime's to act on).
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                      ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
  // With output processing off, an LF goes out as a bare LF and is not expanded to CR LF.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Without ICANON bytes arrive as typed instead of a line at a time; without ISIG a Ctrl-C is
  // read as byte 0x03 and raises no signal.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Size, parity, stop bits, CRTSCTS and speed stay as found.
  t.c_cflag |= CREAD | CLOCAL;
  // With HUPCL set, the last close of the device would drop DTR and hang up on the caller.
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  // VMIN must not be 0: an empty read could then return 0, which read_some() takes for a hang-up.
  // With 1 and a non-blocking descriptor it fails with EAGAIN instead.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

TermiosLine::TermiosLine(int fd, const termios& saved, int saved_flags, bool restore_flags)
    : fd_(fd), saved_(saved), saved_flags_(saved_flags), restore_flags_(restore_flags) {
  // Probes once whether the device has modem lines. A pty refuses TIOCMGET, and modem_status()
  // then judges carrier by poll().
  int bits = 0;
  has_modem_lines_ = ioctl(fd_, TIOCMGET, &bits) == 0;
}

TermiosLine::~TermiosLine() { close(); }

// Leaves the descriptor open on failure; each caller undoes its own part. The settings are read
// before they are changed, since close() restores from them.
TermiosLine::Opened TermiosLine::set_up(int fd, int saved_flags, bool restore_flags) {
  termios found{};
  if (tcgetattr(fd, &found) != 0) return {nullptr, errno_text("tcgetattr", errno)};
  const termios raw = raw_settings(found);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return {nullptr, errno_text("tcsetattr", errno)};
  return {std::unique_ptr<TermiosLine>(new TermiosLine(fd, found, saved_flags, restore_flags)),
          {}};
}

TermiosLine::Opened TermiosLine::open_device(const std::string& path) {
  // O_NONBLOCK also keeps the open itself from waiting for carrier; O_NOCTTY keeps the device from
  // becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {nullptr, errno_text("cannot open " + path, errno)};
  if (!isatty(fd)) {
    ::close(fd);
    return {nullptr, path + " is not a terminal device"};
  }
  Opened o = set_up(fd, 0, false);
  if (!o.line) {
    ::close(fd);
    o.error = path + ": " + o.error;
  }
  return o;
}

TermiosLine::Opened TermiosLine::adopt(int fd) {
  if (!isatty(fd)) return {nullptr, "descriptor " + std::to_string(fd) + " is not a terminal"};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return {nullptr, errno_text("fcntl", errno)};
  // O_NONBLOCK belongs to the open file description, so other holders of it see the change too;
  // hence the old flags are kept for close().
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return {nullptr, errno_text("fcntl", errno)};
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  Opened o = set_up(fd, flags, true);
  if (!o.line) fcntl(fd, F_SETFL, flags);
  return o;
}

IoResult TermiosLine::failed(int err) {
  // EIO is what a tty gives once its other side is gone (a pty's master
  // closed, a USB adapter pulled): the line is closed, not broken.
  if (err == EIO) {
    hung_up_ = true;
    return {IoStatus::closed, 0, err};
  }
  return {IoStatus::error, 0, err};
}

IoResult TermiosLine::write_some(const uint8_t* data, size_t n) {
  if (fd_ < 0) return {IoStatus::closed, 0, EBADF};
  if (n == 0) return {IoStatus::ok, 0, 0};
  for (;;) {
    const ssize_t w = ::write(fd_, data, n);
    if (w > 0) return {IoStatus::ok, static_cast<size_t>(w), 0};
    if (w == 0) return {IoStatus::would_block, 0, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::would_block, 0, 0};
    return failed(errno);
  }
}

IoResult TermiosLine::read_some(uint8_t* buf, size_t n) {
  if (fd_ < 0) return {IoStatus::closed, 0, EBADF};
  // A zero-length read could return 0 and be mistaken for end of file below.
  if (n == 0) return {IoStatus::ok, 0, 0};
  for (;;) {
    const ssize_t r = ::read(fd_, buf, n);
    if (r > 0) return {IoStatus::ok, static_cast<size_t>(r), 0};
    if (r == 0) {  // end of file: only a hung-up terminal gives it in raw mode
      hung_up_ = true;
      return {IoStatus::closed, 0, 0};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::would_block, 0, 0};
    return failed(errno);
  }
}

void TermiosLine::set_modem_bit(int bit, bool on) {
  if (fd_ < 0 || !has_modem_lines_) return;
  // Both requests touch only the bits in the mask, so changing DTR leaves RTS alone and vice
  // versa.
  ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TermiosLine::set_dtr(bool on) { set_modem_bit(TIOCM_DTR, on); }
void TermiosLine::set_rts(bool on) { set_modem_bit(TIOCM_RTS, on); }

ModemStatus TermiosLine::modem_status() {
  ModemStatus s;
  if (fd_ < 0) return s;
  if (has_modem_lines_) {
    int bits = 0;
    // The lines answered at set-up, so a failure now is reported as carrier lost.
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return ModemStatus{.dcd = false, .cts = false};
    s.dcd = (bits & TIOCM_CAR) != 0;
    s.cts = (bits & TIOCM_CTS) != 0;
    s.dsr = (bits & TIOCM_DSR) != 0;
    s.ring = (bits & TIOCM_RNG) != 0;
    return s;
  }
  if (!hung_up_) {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a mere check. POLLIN alone, input waiting, doesn't count as a
    // hang-up.
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) hung_up_ = true;
  }
  s.dcd = !hung_up_;
  s.dsr = !hung_up_;
  s.cts = true;
  return s;
}

void TermiosLine::purge_input() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void TermiosLine::purge_output() {
  if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
}

size_t TermiosLine::output_pending() {
  int queued = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

void TermiosLine::close() {
  if (fd_ < 0) return;
  termios back = saved_;
  // Everything found is restored except HUPCL, or the close below could drop DTR.
  back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(fd_, TCSANOW, &back);  // fails harmlessly on a hung-up terminal
  if (restore_flags_) fcntl(fd_, F_SETFL, saved_flags_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kestro
