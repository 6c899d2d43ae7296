// For the tests of the socket lines (ip232, telnet) and of the door on a
// telnet caller: a connected pair of sockets over loopback TCP with the
// client's (or modem's) side of it, and the telnet bytes a client sends.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kestro::socket_test {

// Telnet commands and options.
constexpr char IAC = '\xFF', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE',
               SB = '\xFA', SE = '\xF0';
constexpr char BINARY = 0, ECHO_OPT = 1, SGA = 3, TTYPE = 24, NAWS = 31, TSPEED = 32;

// A connected pair over loopback TCP: the end the door is handed (the
// board's socket, or the door's connection to a modem) and the client's (the
// modem's). Both are closed with the pair; a test
// whose line takes over the door's end takes it with release_door().
struct TcpPair {
  int door = -1, client = -1;
  TcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    door = accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~TcpPair() {
    if (client >= 0) ::close(client);
    if (door >= 0) ::close(door);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;

  int release_door() {
    const int fd = door;
    door = -1;
    return fd;
  }
  void send_client(const std::string& bytes) const {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // What the client has received within a short real moment: up to wait_ms
  // for the first bytes, then until 20 ms pass with nothing more.
  std::string client_received(int wait_ms = 200) const {
    std::string out;
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, out.empty() ? wait_ms : 20) != 1) break;
      char buf[4096];
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

}  // namespace kestro::socket_test
