// The telnet line: libtelnet in proxy mode over a non-blocking socket.
#include "platform/line_telnet.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// No option is listed: in proxy mode libtelnet answers none anyway.
const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};

}  // namespace

TelnetLine::TelnetLine(int fd) : fd_(fd) {
  telnet_ = telnet_init(kNoOptions, &TelnetLine::on_event, TELNET_FLAG_PROXY, this);
}

TelnetLine::~TelnetLine() {
  close();
  if (telnet_) telnet_free(telnet_);
}

TelnetLine::Opened TelnetLine::adopt(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0)
    return {nullptr, errno_text("not a socket", errno)};
  if (type != SOCK_STREAM) return {nullptr, "not a stream socket"};
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return {nullptr, errno_text("not a connected socket", errno)};
  // Never handed on to a program the door runs.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::unique_ptr<TelnetLine> line(new TelnetLine(fd));
  if (!line->telnet_) return {nullptr, "cannot set up the telnet parser"};
  return {std::move(line), {}};
}

void TelnetLine::on_event(telnet_t*, telnet_event_t* ev, void* self) {
  auto* line = static_cast<TelnetLine*>(self);
  switch (ev->type) {
    case TELNET_EV_DATA:
      line->take_data(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_SEND:
      line->pending_.insert(line->pending_.end(),
                            reinterpret_cast<const uint8_t*>(ev->data.buffer),
                            reinterpret_cast<const uint8_t*>(ev->data.buffer) + ev->data.size);
      break;
    default:
      // Negotiation, subnegotiation, commands, warnings: consumed here. An
      // error (a broken sequence) resets libtelnet's parser; the data
      // around it still arrives.
      break;
  }
}

void TelnetLine::take_data(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    if (after_cr_) {
      after_cr_ = false;
      if (b == 0x00 || b == '\n') continue;  // CR NUL and CR LF are one Enter
    }
    if (b == '\r') after_cr_ = true;
    received_.push_back(b);
  }
}

void TelnetLine::connection_ended(int error) {
  end_error_ = error;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

void TelnetLine::pump() {
  char buf[4096];
  size_t taken = 0;
  // Bounded by what arrives as well as by what it decodes to: a client that
  // sends nothing but negotiation cannot keep the door here.
  while (connected() && received_.size() - received_pos_ < kReceiveLimit && taken < kPumpLimit) {
    const ssize_t got = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got > 0) {
      taken += static_cast<size_t>(got);
      if (received_pos_ > 0 && received_pos_ == received_.size()) {
        received_.clear();
        received_pos_ = 0;
      }
      telnet_recv(telnet_, buf, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      connection_ended(0);
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      connection_ended(errno);
    }
    break;
  }
}

bool TelnetLine::flush_pending() {
  size_t done = 0;
  while (connected() && done < pending_.size()) {
    const ssize_t sent =
        send(fd_, pending_.data() + done, pending_.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      connection_ended(sent < 0 ? errno : 0);
      return false;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  return pending_.empty();
}

IoResult TelnetLine::write_some(const uint8_t* data, size_t n) {
  if (!connected()) return {IoStatus::closed, 0, end_error_};
  if (!flush_pending()) {
    if (!connected()) return {IoStatus::closed, 0, end_error_};
    return {IoStatus::would_block, 0, 0};
  }
  if (n == 0) return {IoStatus::ok, 0, 0};
  const size_t take = std::min(n, kWriteChunk);
  // libtelnet frames the data (each FF doubled) into pending_; what the
  // kernel does not take now goes first at the next write or poll.
  telnet_send(telnet_, reinterpret_cast<const char*>(data), take);
  flush_pending();
  if (!connected()) return {IoStatus::closed, 0, end_error_};
  return {IoStatus::ok, take, 0};
}

IoResult TelnetLine::read_some(uint8_t* buf, size_t n) {
  pump();
  const size_t waiting = received_.size() - received_pos_;
  if (waiting == 0) {
    if (!connected()) return {IoStatus::closed, 0, end_error_};
    return {IoStatus::would_block, 0, 0};
  }
  if (n == 0) return {IoStatus::ok, 0, 0};
  const size_t take = std::min(n, waiting);
  std::memcpy(buf, received_.data() + received_pos_, take);
  received_pos_ += take;
  if (received_pos_ == received_.size()) {
    received_.clear();
    received_pos_ = 0;
  }
  return {IoStatus::ok, take, 0};
}

void TelnetLine::set_dtr(bool on) {
  if (on || !connected()) return;
  // The hang-up. Whatever is still framed goes first, as far as the kernel
  // takes it now.
  flush_pending();
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  shut_down_ = true;
  pending_.clear();
}

ModemStatus TelnetLine::modem_status() {
  flush_pending();
  pump();
  ModemStatus s;
  s.cts = true;
  s.dcd = s.dsr = connected();
  return s;
}

void TelnetLine::purge_input() {
  for (int round = 0; round < 16; ++round) {
    received_.clear();
    received_pos_ = 0;
    pump();
    if (received_.empty()) break;
  }
  received_.clear();
  received_pos_ = 0;
}

size_t TelnetLine::output_pending() {
  size_t pending = pending_.size();
  int queued = 0;
  if (connected() && ioctl(fd_, SIOCOUTQNSD, &queued) == 0 && queued > 0)
    pending += static_cast<size_t>(queued);
  return pending;
}

void TelnetLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

}  // namespace kestro
