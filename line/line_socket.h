// What the two socket lines (ip232, telnet) share: taking over a connected
// stream socket, one non-blocking receive or send, the bytes the kernel has
// not sent yet, and the queue of received data the door reads from.
//
// Every send and receive passes MSG_DONTWAIT, so the descriptor's own flags
// (shared with whoever passed it) stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestro {

// Checks that fd is a connected stream socket and sets it up for a line:
// close-on-exec (never handed on to a program the door runs) and TCP_NODELAY
// (fails harmlessly off TCP). Returns "" or what is wrong, with the system's
// text ("not a socket: ...", "not a stream socket", "not a connected
// socket: ...").
[[nodiscard]] std::string adopt_stream_socket(int fd);

// What one transfer on a socket did: count bytes moved, or none (nothing can
// move now), or the connection ended (error is its errno; 0 when the peer
// closed it).
struct SocketTransfer {
  size_t count = 0;
  bool ended = false;
  int error = 0;
};

// One recv / send (MSG_DONTWAIT; the send also MSG_NOSIGNAL, and MSG_MORE
// with `more`), retried on EINTR. n must be above 0.
[[nodiscard]] SocketTransfer socket_receive(int fd, void* buf, size_t n);
[[nodiscard]] SocketTransfer socket_send(int fd, const void* data, size_t n, bool more = false);
// Sends at once what sends with MSG_MORE left in the kernel (TCP_NODELAY
// set again pushes it; harmless off TCP).
void socket_push(int fd);

// Bytes handed to the kernel that it has not sent yet (SIOCOUTQNSD). Bytes
// sent but not yet acknowledged by the peer are not counted: on loopback an
// acknowledgement can lag 40 ms, and a UART's transmit buffer empties as the
// bytes leave, not when the far end has them. 0 when it cannot tell.
[[nodiscard]] size_t socket_unsent(int fd);

// Decoded data that has arrived and not been read yet.
class ReceivedData {
 public:
  size_t waiting() const { return bytes_.size() - read_; }
  bool empty() const { return bytes_.empty(); }

  // Where the decoder appends; what has been read is dropped first once all
  // of it has been.
  std::vector<uint8_t>& append_to() {
    if (read_ > 0 && read_ == bytes_.size()) clear();
    return bytes_;
  }

  // Moves up to n waiting bytes to buf; returns how many.
  size_t take(uint8_t* buf, size_t n) {
    const size_t count = n < waiting() ? n : waiting();
    if (count > 0) std::memcpy(buf, bytes_.data() + read_, count);
    read_ += count;
    if (read_ == bytes_.size()) clear();
    return count;
  }

  void clear() {
    bytes_.clear();
    read_ = 0;
  }

  // Drops everything received, pumping again while more comes in. The rounds
  // are bounded so that a peer that never stops sending cannot hold the
  // caller here.
  template <typename Pump>
  void drop_all(Pump&& pump) {
    for (int round = 0; round < 16; ++round) {
      clear();
      pump();
      if (empty()) break;
    }
    clear();
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t read_ = 0;
};

}  // namespace kestro
