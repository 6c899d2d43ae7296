// The ip232 line: codec, connection set-up and the non-blocking socket I/O.
#include "line/line_ip232.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace kestro {

namespace {

constexpr uint8_t kStatusDcd = 0x01;
constexpr uint8_t kStatusRing = 0x02;
// The first report usually comes a moment after the connection: looking
// again every millisecond keeps that moment out of the visit's start.
constexpr int64_t kPollStepMs = 1;
constexpr int kConnectTimeoutSeconds = 5;

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

// ---- codec ------------------------------------------------------------------

void Ip232Decoder::decode(const uint8_t* in, size_t n, std::vector<uint8_t>& data) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (escape_) {
      escape_ = false;
      if (b == kIp232Escape) {
        data.push_back(b);
      } else {
        status_known_ = true;
        dcd_ = (b & kStatusDcd) != 0;
        ring_ = (b & kStatusRing) != 0;
      }
    } else if (b == kIp232Escape) {
      escape_ = true;
    } else {
      data.push_back(b);
    }
  }
}

void ip232_encode(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  // Copies the runs between FF bytes whole: FF is rare in text.
  const uint8_t* end = in + n;
  while (in < end) {
    const void* hit = std::memchr(in, kIp232Escape, static_cast<size_t>(end - in));
    const uint8_t* run_end = hit ? static_cast<const uint8_t*>(hit) + 1 : end;
    out.insert(out.end(), in, run_end);
    if (hit) out.push_back(kIp232Escape);
    in = run_end;
  }
}

// ---- opening ----------------------------------------------------------------

Ip232Line::Ip232Line(int fd, Clock& clock) : fd_(fd), clock_(clock) {}

Ip232Line::~Ip232Line() { close(); }

Ip232Line::Opened Ip232Line::adopt(int fd, Clock& clock) {
  if (std::string error = adopt_stream_socket(fd); !error.empty()) return {nullptr, std::move(error)};
  std::unique_ptr<Ip232Line> line(new Ip232Line(fd, clock));
  line->wait_first_status();
  return {std::move(line), {}};
}

Ip232Line::Opened Ip232Line::connect(const std::string& host, uint16_t port, Clock& clock) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) return {nullptr, "cannot resolve " + host + ": " + gai_strerror(gai)};

  std::string error = "cannot connect to " + host + ":" + service;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno_text("socket", errno);
      continue;
    }
    // Connecting is the one wait that is the kernel's: bounded by the send
    // time-out, so an unreachable emulator cannot hold the door for long.
    timeval tv{kConnectTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    error = errno_text(("cannot connect to " + host + ":" + service).c_str(), errno);
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return {nullptr, error};
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return adopt(fd, clock);
}

void Ip232Line::wait_first_status() {
  const int64_t start = clock_.monotonic_ms();
  for (;;) {
    pump();
    if (decoder_.status_known() || !connected()) break;
    if (clock_.monotonic_ms() - start >= kIp232FirstStatusWaitMs) break;
    clock_.sleep_ms(kPollStepMs);
  }
  reported_at_open_ = decoder_.status_known();
  if (!reported_at_open_) assume_carrier_ = true;
}

// ---- I/O ----------------------------------------------------------------------

void Ip232Line::connection_ended(int error) {
  end_error_ = error;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_.clear();
}

void Ip232Line::pump() {
  uint8_t buf[4096];
  // The work of one pump is bounded by what it reads, not only by what it
  // decodes: a modem that sends nothing but status reports as fast as it can
  // decodes to no data, and would otherwise keep us here for ever, with the
  // carrier watch, the time limits and the stop signals never looked at.
  size_t read_now = 0;
  while (fd_ >= 0 && received_.waiting() < kReceiveLimit && read_now < kPumpReadLimit) {
    const SocketTransfer got =
        socket_receive(fd_, buf, std::min(sizeof buf, kPumpReadLimit - read_now));
    if (got.ended) connection_ended(got.error);
    if (got.count == 0) break;
    read_now += got.count;
    decoder_.decode(buf, got.count, received_.append_to());
  }
}

bool Ip232Line::flush_held(bool more) {
  while (fd_ >= 0 && !held_.empty()) {
    const SocketTransfer sent = socket_send(fd_, held_.data(), held_.size(), more);
    kept_back_ = more;
    if (sent.ended) {
      connection_ended(sent.error);
    } else if (sent.count == 0) {
      return false;
    } else {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(sent.count));
    }
  }
  return held_.empty();
}

void Ip232Line::flush_output() {
  (void)flush_held();  // what was gathered, pushed with it
  if (!kept_back_) return;
  kept_back_ = false;
  socket_push(fd_);
}

IoResult Ip232Line::write(const uint8_t* data, size_t n, bool more) {
  if (fd_ < 0) return {IoStatus::closed, 0, end_error_};
  if (more) {
    // More follows at once: the encoded bytes are gathered behind what is
    // held and go to the kernel kGatherLimit at a time (with MSG_MORE), so a
    // long screen costs few sends; flush_output() or the next plain write
    // sends the rest.
    if (held_.size() >= kGatherLimit) (void)flush_held(true);
    if (fd_ < 0) return {IoStatus::closed, 0, end_error_};
    if (held_.size() >= kGatherLimit) return {IoStatus::would_block, 0, 0};
    const size_t take = std::min(n, kWriteChunk);
    ip232_encode(data, take, held_);
    return {IoStatus::ok, take, 0};
  }
  if (!flush_held()) {
    if (fd_ < 0) return {IoStatus::closed, 0, end_error_};
    return {IoStatus::would_block, 0, 0};
  }
  if (n == 0) return {IoStatus::ok, 0, 0};
  const size_t take = std::min(n, kWriteChunk);
  scratch_.clear();
  ip232_encode(data, take, scratch_);
  const SocketTransfer sent = socket_send(fd_, scratch_.data(), scratch_.size(), more);
  kept_back_ = more;
  if (sent.ended) {
    connection_ended(sent.error);
    return {IoStatus::closed, 0, end_error_};
  }
  // Count the data bytes whose encoding went out whole. A pair cut after its
  // first FF counts as taken: its second FF is held and goes before anything
  // else, so the modem never sees a lone FF followed by other data.
  const size_t out = sent.count;
  if (out == scratch_.size()) return {IoStatus::ok, take, 0};  // all of it, as a rule
  size_t consumed = 0;
  size_t encoded = 0;
  while (consumed < take && encoded < out) {
    const size_t width = data[consumed] == kIp232Escape ? 2 : 1;
    if (encoded + width > out) {
      held_.push_back(kIp232Escape);
      encoded = out;
    } else {
      encoded += width;
    }
    ++consumed;
  }
  if (consumed == 0) return {IoStatus::would_block, 0, 0};
  return {IoStatus::ok, consumed, 0};
}

IoResult Ip232Line::read_some(uint8_t* buf, size_t n) {
  pump();
  if (received_.waiting() == 0) {
    if (fd_ < 0) return {IoStatus::closed, 0, end_error_};
    return {IoStatus::would_block, 0, 0};
  }
  return {IoStatus::ok, received_.take(buf, n), 0};
}

void Ip232Line::set_dtr(bool on) {
  if (fd_ < 0) return;
  held_.push_back(kIp232Escape);
  held_.push_back(on ? 0x01 : 0x00);
  flush_held();
}

ModemStatus Ip232Line::modem_status() {
  flush_held();
  pump();
  ModemStatus s;
  s.cts = true;
  s.dsr = connected();
  if (connected()) {
    s.dcd = decoder_.status_known() ? decoder_.dcd() : assume_carrier_;
    s.ring = decoder_.ring();
  }
  return s;
}

void Ip232Line::purge_input() {
  // Status reports behind the dropped data still count: the pumping goes on.
  received_.drop_all([this] { pump(); });
}

// What is still to go out: our held bytes and what the kernel has not sent.
size_t Ip232Line::output_pending() { return held_.size() + socket_unsent(fd_); }

void Ip232Line::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_.clear();
}

}  // namespace kestro
