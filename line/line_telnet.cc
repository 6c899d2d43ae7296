// The telnet line: libtelnet in proxy mode over a non-blocking socket.
#include "line/line_telnet.h"

#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "line/line_socket.h"

namespace kestro {

namespace {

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
  if (std::string error = adopt_stream_socket(fd); !error.empty()) return {nullptr, std::move(error)};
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
  std::vector<uint8_t>& received = received_.append_to();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    if (after_cr_) {
      after_cr_ = false;
      if (b == 0x00 || b == '\n') continue;  // CR NUL and CR LF are one Enter
    }
    if (b == '\r') after_cr_ = true;
    received.push_back(b);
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
  while (connected() && received_.waiting() < kReceiveLimit && taken < kPumpLimit) {
    const SocketTransfer got = socket_receive(fd_, buf, sizeof buf);
    if (got.ended) connection_ended(got.error);
    if (got.count == 0) break;
    taken += got.count;
    telnet_recv(telnet_, buf, got.count);
  }
}

bool TelnetLine::flush_pending(bool more) {
  size_t done = 0;
  while (connected() && done < pending_.size()) {
    const SocketTransfer sent =
        socket_send(fd_, pending_.data() + done, pending_.size() - done, more);
    kept_back_ = more;
    if (sent.ended) {
      connection_ended(sent.error);
      return false;
    }
    if (sent.count == 0) break;
    done += sent.count;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  return pending_.empty();
}

void TelnetLine::flush_output() {
  if (!kept_back_) return;
  kept_back_ = false;
  if (connected()) socket_push(fd_);
}

IoResult TelnetLine::write(const uint8_t* data, size_t n, bool more) {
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
  flush_pending(more);
  if (!connected()) return {IoStatus::closed, 0, end_error_};
  return {IoStatus::ok, take, 0};
}

IoResult TelnetLine::read_some(uint8_t* buf, size_t n) {
  pump();
  if (received_.waiting() == 0) {
    if (!connected()) return {IoStatus::closed, 0, end_error_};
    return {IoStatus::would_block, 0, 0};
  }
  return {IoStatus::ok, received_.take(buf, n), 0};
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
  received_.drop_all([this] { pump(); });
}

size_t TelnetLine::output_pending() {
  return pending_.size() + (connected() ? socket_unsent(fd_) : 0);
}

void TelnetLine::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

}  // namespace kestro
