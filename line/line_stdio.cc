// The caller on stdio: non-blocking reads and writes on fd 0 / fd 1.
#include "line/line_stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line/line_termios.h"

namespace kestro {

namespace {

// Changing the settings of our controlling terminal from outside its
// foreground group would stop the door with SIGTTOU; held back, the change
// is made.
void set_terminal(int fd, const termios& t) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(fd, TCSANOW, &t);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool is_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

}  // namespace

StdioLine::StdioLine(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

StdioLine::~StdioLine() { close(); }

StdioLine::Opened StdioLine::open(int in_fd, int out_fd) {
  const int in_flags = fcntl(in_fd, F_GETFL);
  if (in_flags < 0) return {nullptr, "standard input is not open"};
  const int out_flags = fcntl(out_fd, F_GETFL);
  if (out_flags < 0) return {nullptr, "standard output is not open"};
  if ((in_flags & O_ACCMODE) == O_WRONLY) return {nullptr, "standard input is not readable"};
  if ((out_flags & O_ACCMODE) == O_RDONLY) return {nullptr, "standard output is not writable"};
  std::unique_ptr<StdioLine> line(new StdioLine(in_fd, out_fd));
  line->in_flags_ = in_flags;
  line->out_flags_ = out_flags;
  line->in_tty_ = isatty(in_fd) != 0;
  line->out_tty_ = isatty(out_fd) != 0;
  line->out_socket_ = is_socket(out_fd);
  if (line->in_tty_) {
    if (tcgetattr(in_fd, &line->saved_) != 0)
      return {nullptr, std::string("tcgetattr: ") + std::strerror(errno)};
    const termios raw = TermiosLine::raw_settings(line->saved_);
    set_terminal(in_fd, raw);
    termios now{};
    if (tcgetattr(in_fd, &now) != 0 || (now.c_lflag & ICANON))
      return {nullptr, std::string("cannot set the terminal raw: ") + std::strerror(errno)};
    line->restore_termios_ = true;
  }
  fcntl(in_fd, F_SETFL, in_flags | O_NONBLOCK);
  fcntl(out_fd, F_SETFL, out_flags | O_NONBLOCK);
  return {std::move(line), {}};
}

IoResult StdioLine::failed(int err) {
  if (err == EIO || err == EPIPE || err == ECONNRESET) {
    hung_up_ = true;
    return {IoStatus::closed, 0, err};
  }
  return {IoStatus::error, 0, err};
}

IoResult StdioLine::write_some(const uint8_t* data, size_t n) {
  if (closed_ || hung_up_) return {IoStatus::closed, 0, 0};
  if (n == 0) return {IoStatus::ok, 0, 0};
  for (;;) {
    const ssize_t w = ::write(out_fd_, data, n);
    if (w > 0) return {IoStatus::ok, static_cast<size_t>(w), 0};
    if (w == 0) return {IoStatus::would_block, 0, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::would_block, 0, 0};
    return failed(errno);
  }
}

IoResult StdioLine::read_some(uint8_t* buf, size_t n) {
  if (closed_ || hung_up_) return {IoStatus::closed, 0, 0};
  if (n == 0) return {IoStatus::ok, 0, 0};
  for (;;) {
    const ssize_t r = ::read(in_fd_, buf, n);
    if (r > 0) {
      // A board that passes on its telnet caller's bytes may pass CR NUL
      // too: the NUL is no key (the runtime would take it for the first
      // half of an extended key and eat the key after it).
      size_t kept = 0;
      for (ssize_t i = 0; i < r; ++i) {
        const bool drop = buf[i] == 0 && after_cr_;
        after_cr_ = buf[i] == '\r';
        if (!drop) buf[kept++] = buf[i];
      }
      if (kept == 0) return {IoStatus::would_block, 0, 0};
      return {IoStatus::ok, kept, 0};
    }
    if (r == 0) {  // the end of the caller's input: he is gone
      hung_up_ = true;
      return {IoStatus::closed, 0, 0};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::would_block, 0, 0};
    return failed(errno);
  }
}

void StdioLine::set_dtr(bool on) {
  if (on || closed_ || hung_up_) return;
  if (is_socket(out_fd_)) {
    shutdown(out_fd_, SHUT_RDWR);
  } else if (out_tty_) {
    termios t{};
    if (tcgetattr(out_fd_, &t) == 0) {
      cfsetospeed(&t, B0);
      set_terminal(out_fd_, t);
    }
  }
  hung_up_ = true;
}

ModemStatus StdioLine::modem_status() {
  ModemStatus s;
  s.cts = true;
  if (!closed_ && !hung_up_) {
    // A hang-up with input still waiting is seen when that input is read.
    pollfd p{in_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
        !(p.revents & POLLIN))
      hung_up_ = true;
  }
  s.dcd = s.dsr = !closed_ && !hung_up_;
  return s;
}

void StdioLine::purge_input() {
  if (closed_ || hung_up_) return;
  if (in_tty_) {
    tcflush(in_fd_, TCIFLUSH);
    return;
  }
  // A pipe or socket: read away what is there now, boundedly.
  uint8_t buf[4096];
  for (int round = 0; round < 16; ++round) {
    const ssize_t r = ::read(in_fd_, buf, sizeof buf);
    if (r == 0) hung_up_ = true;
    if (r <= 0) break;
  }
}

void StdioLine::purge_output() {
  if (!closed_ && !hung_up_ && out_tty_) tcflush(out_fd_, TCOFLUSH);
}

size_t StdioLine::output_pending() {
  int queued = 0;
  if (closed_ || hung_up_ || !out_tty_) return 0;
  if (ioctl(out_fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

void StdioLine::close() {
  if (closed_) return;
  closed_ = true;
  if (restore_termios_) set_terminal(in_fd_, saved_);
  // fd 0 and fd 1 may be one open file: put the flags back in reverse order.
  fcntl(out_fd_, F_SETFL, out_flags_);
  fcntl(in_fd_, F_SETFL, in_flags_);
}

}  // namespace kestro
