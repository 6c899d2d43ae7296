// The socket pieces the ip232 and telnet lines share.
#include "line/line_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>

#include <cerrno>

namespace kestro {

namespace {

// Takes over a connected stream socket and moves bytes through it without blocking. Adoption
// reports trouble as text; receive and send instead fold each system call's outcome into a
// SocketTransfer, so a caller sees progress, nothing for now, or the end without reading errno.
std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

std::string adopt_stream_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return errno_text("not a socket", errno);
  if (type != SOCK_STREAM) return "not a stream socket";
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  // A listening or unconnected stream socket passes the type check but has no peer, so it is
  // turned away here.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return errno_text("not a connected socket", errno);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {};
}

SocketTransfer socket_receive(int fd, void* buf, size_t n) {
  for (;;) {
    const ssize_t got = recv(fd, buf, n, MSG_DONTWAIT);
    if (got > 0) return {static_cast<size_t>(got), false, 0};
    // A zero-length request can also give 0, so n of 0 would look like a close by the peer.
    if (got == 0) return {0, true, 0};
    if (errno == EINTR) continue;
    if (would_block(errno)) return {};
    return {0, true, errno};
  }
}

SocketTransfer socket_send(int fd, const void* data, size_t n, bool more) {
  for (;;) {
    // With a departed peer this fails with EPIPE instead of raising SIGPIPE. A short send returns
    // its smaller count; the caller keeps the rest.
    const ssize_t sent = send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (sent > 0) return {static_cast<size_t>(sent), false, 0};
    if (sent == 0) return {0, true, 0};
    if (errno == EINTR) continue;
    if (would_block(errno)) return {};
    return {0, true, errno};
  }
}

void socket_push(int fd) {
  int one = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

size_t socket_unsent(int fd) {
  int queued = 0;
  // A failed query gives 0, the same as an empty queue.
  if (fd >= 0 && ioctl(fd, SIOCOUTQNSD, &queued) == 0 && queued > 0) return static_cast<size_t>(queued);
  return 0;
}

}  // namespace kestro
