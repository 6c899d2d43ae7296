// The telnet line: libtelnet in proxy mode over a non-blocking socket.
#include "line/line_telnet.h"

#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "line/line_socket.h"

namespace kestro {

namespace {

// No option is listed: in proxy mode libtelnet answers none anyway.
const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};
// An option number nobody assigned: a subnegotiation under it is only
// consumed.
constexpr uint8_t kMeaninglessOption = 0xFE;

// The options whose subnegotiations the parser reads itself.
bool parser_reads_option(uint8_t option) {
  switch (option) {
    case TELNET_TELOPT_TTYPE:
    case TELNET_TELOPT_ENVIRON:
    case TELNET_TELOPT_NEW_ENVIRON:
    case TELNET_TELOPT_MSSP:
    case TELNET_TELOPT_COMPRESS2:
    case TELNET_TELOPT_ZMP: return true;
    default: return false;
  }
}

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

void TelnetLine::scan_command(uint8_t b) {
  if (b == TELNET_SB) scan_ = Scan::sb_option;
  else if (b >= TELNET_WILL && b <= TELNET_DONT) scan_ = Scan::option;
  else scan_ = Scan::data;  // IAC IAC, or a command of its own
}

void TelnetLine::parse(const char* data, size_t n) {
  // The parser gets the bytes in runs; a subnegotiation that passes the
  // limit is ended for it with an IAC SE of ours, and what the client sends
  // of it after that, up to his own IAC SE, is not handed on.
  static constexpr char kEnd[2] = {static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_SE)};
  size_t run = 0;  // start of the run not yet handed on
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    switch (scan_) {
      case Scan::data:
        if (b == TELNET_IAC) scan_ = Scan::iac;
        break;
      case Scan::iac:
        scan_command(b);
        break;
      case Scan::option:
        scan_ = Scan::data;
        break;
      case Scan::sb_option:
        scan_ = Scan::sb;
        sb_length_ = 0;
        if (parser_reads_option(b)) {
          // The door reads no subnegotiation, but the parser reads these
          // itself: after one for compression it inflates what follows (it
          // tracks compression as a proxy does), so the caller's keys came
          // out as whatever the inflater made of them; and one of the others
          // that it cannot make sense of, ended by a stray command, makes it
          // take the byte after that command for another command. Handed on
          // as a subnegotiation of no meaning, each is dropped like the rest,
          // and the parser reads the stream as this scan does.
          static constexpr char kNoMeaning = static_cast<char>(kMeaninglessOption);
          if (i > run) telnet_recv(telnet_, data + run, i - run);
          telnet_recv(telnet_, &kNoMeaning, 1);
          run = i + 1;
        }
        break;
      case Scan::sb:
      case Scan::sb_iac: {
        if (scan_ == Scan::sb && b == TELNET_IAC) {
          scan_ = Scan::sb_iac;
          break;
        }
        if (scan_ == Scan::sb_iac && b != TELNET_IAC) {
          // IAC SE ends it; another command ends it too, as the parser takes it.
          if (b == TELNET_SE) scan_ = Scan::data;
          else scan_command(b);
          break;
        }
        scan_ = Scan::sb;
        if (++sb_length_ <= kSubnegotiationLimit) break;
        // One byte too many: the parser ends the subnegotiation here. Of an
        // IAC IAC the first IAC may have gone to it already (at the end of
        // the last read): then only the SE is needed after it.
        if (b == TELNET_IAC && i == run) {
          telnet_recv(telnet_, kEnd + 1, 1);
        } else {
          const size_t upto = b == TELNET_IAC ? i - 1 : i;
          if (upto > run) telnet_recv(telnet_, data + run, upto - run);
          telnet_recv(telnet_, kEnd, 2);
        }
        run = i + 1;
        scan_ = Scan::dropping;
        break;
      }
      case Scan::dropping:
        run = i + 1;
        if (b == TELNET_IAC) scan_ = Scan::dropping_iac;
        break;
      case Scan::dropping_iac:
        run = i + 1;
        if (b == TELNET_IAC) {
          scan_ = Scan::dropping;
        } else if (b == TELNET_SE) {
          scan_ = Scan::data;
        } else {
          // A command inside the dropped part ends it; the command counts.
          telnet_recv(telnet_, kEnd, 1);
          run = i;
          scan_command(b);
        }
        break;
    }
  }
  if (n > run) telnet_recv(telnet_, data + run, n - run);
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
    parse(buf, got.count);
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

void TelnetLine::frame(const uint8_t* data, size_t n) {
  const uint8_t* in = data;
  const uint8_t* const end = data + n;
  while (in < end) {
    const void* hit = std::memchr(in, 0xFF, static_cast<size_t>(end - in));
    const uint8_t* run_end = hit ? static_cast<const uint8_t*>(hit) + 1 : end;
    pending_.insert(pending_.end(), in, run_end);
    if (hit) pending_.push_back(0xFF);
    in = run_end;
  }
}

void TelnetLine::flush_output() {
  (void)flush_pending();  // what was gathered, pushed with it
  if (!kept_back_) return;
  kept_back_ = false;
  if (connected()) socket_push(fd_);
}

IoResult TelnetLine::write(const uint8_t* data, size_t n, bool more) {
  if (!connected()) return {IoStatus::closed, 0, end_error_};
  if (more) {
    // More follows at once: the framed bytes are gathered and go to the
    // kernel kGatherLimit at a time (with MSG_MORE), so a long screen costs
    // few sends; flush_output() or the next plain write sends the rest.
    if (pending_.size() >= kGatherLimit) (void)flush_pending(true);
    if (!connected()) return {IoStatus::closed, 0, end_error_};
    if (pending_.size() >= kGatherLimit) return {IoStatus::would_block, 0, 0};
    const size_t take = std::min(n, kWriteChunk);
    frame(data, take);
    return {IoStatus::ok, take, 0};
  }
  if (!flush_pending()) {
    if (!connected()) return {IoStatus::closed, 0, end_error_};
    return {IoStatus::would_block, 0, 0};
  }
  if (n == 0) return {IoStatus::ok, 0, 0};
  const size_t take = std::min(n, kWriteChunk);
  // Data is framed with each FF doubled (IAC IAC), all that libtelnet's
  // framing does while the door starts no compression. Without an FF the
  // bytes go to the kernel from where they are; what it does not take now
  // is kept, framed, for the next write or poll.
  const void* ff = std::memchr(data, 0xFF, take);
  if (ff == nullptr) {
    const SocketTransfer sent = socket_send(fd_, data, take, more);
    kept_back_ = more;
    if (sent.ended) {
      connection_ended(sent.error);
      return {IoStatus::closed, 0, end_error_};
    }
    pending_.insert(pending_.end(), data + sent.count, data + take);
    return {IoStatus::ok, take, 0};
  }
  frame(data, take);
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
