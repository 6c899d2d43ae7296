// StreamConsole: keys from a pipe or file on standard input.
#include "terminal/console_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace kestro {

StreamConsole::StreamConsole(int in_fd, const Clock& clock, std::unique_ptr<TerminalRenderer> renderer)
    : fd_(in_fd), clock_(clock), renderer_(std::move(renderer)) {
  last_input_ms_ = clock_.monotonic_ms();
}

void StreamConsole::read_available() {
  // A bounded number of reads per poll, so a fast producer cannot hold the
  // main line here.
  for (int i = 0; i < 16 && !eof_; ++i) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      eof_ = true;
      return;
    }
    if (r == 0) return;
    if (p.revents & POLLNVAL) {
      eof_ = true;
      return;
    }
    char buf[512];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      decoder_.feed(std::string_view(buf, static_cast<size_t>(n)));
      last_input_ms_ = clock_.monotonic_ms();
    } else if (n == 0) {
      eof_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      eof_ = true;  // a read error ends the input like its end would
    }
  }
}

std::optional<PcKey> StreamConsole::poll_key() {
  if (!decoder_.has_key()) read_available();
  if (decoder_.pending() &&
      (eof_ || clock_.monotonic_ms() - last_input_ms_ >= kEscapePauseMs)) {
    decoder_.flush();
  }
  return decoder_.next();
}

bool StreamConsole::input_ended() const { return eof_ && !decoder_.has_key() && !decoder_.pending(); }

void StreamConsole::refresh() {
  if (renderer_) renderer_->draw(screen_);
}

void StreamConsole::suspend() {
  if (renderer_) renderer_->suspend(screen_);
}

void StreamConsole::resume() {
  if (renderer_) renderer_->resume(screen_);
}

}  // namespace kestro
