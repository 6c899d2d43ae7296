// The caller on stdio: a pipe pair and a pseudo-terminal in place of fd 0/1.
#include "line/line_stdio.h"

#include <sys/socket.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "line/port_select.h"
#include "line/socket_test_support.h"

namespace kestro {
namespace {

std::string read_line(StdioLine& line) {
  std::string out;
  for (int i = 0; i < 50; ++i) {
    uint8_t buf[64];
    const IoResult r = line.read_some(buf, sizeof buf);
    if (r.status == IoStatus::ok) out.append(reinterpret_cast<char*>(buf), r.count);
    else if (r.status != IoStatus::would_block) break;
    else if (!out.empty()) break;
    else usleep(1000);
  }
  return out;
}

TEST(StdioLine, PipesCarryTheCallerUntilTheEndOfInput) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const int in_flags = fcntl(in[0], F_GETFL);
  {
    StdioLine::Opened o = StdioLine::open(in[0], out[1]);
    ASSERT_TRUE(o.line) << o.error;
    StdioLine& line = *o.line;
    EXPECT_TRUE(line.modem_status().dcd);
    uint8_t b;
    EXPECT_EQ(line.read_some(&b, 1).status, IoStatus::would_block);  // never waits
    ASSERT_EQ(write(in[1], "N\r\0Y\0", 5), 5);
    EXPECT_EQ(read_line(line), std::string("N\rY\0", 4));  // CR NUL is CR; another NUL stays
    const std::string text = "\x1b[1;37mHello\xC9\r\n";
    ASSERT_EQ(line.write_some(reinterpret_cast<const uint8_t*>(text.data()), text.size()).count,
              text.size());
    char got[64];
    ASSERT_EQ(read(out[0], got, sizeof got), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(std::string(got, text.size()), text);

    // The board closes the caller's side: what was typed last still
    // arrives, then the carrier is gone.
    ASSERT_EQ(write(in[1], "Q", 1), 1);
    ::close(in[1]);
    EXPECT_TRUE(line.modem_status().dcd);
    EXPECT_EQ(read_line(line), "Q");
    EXPECT_EQ(line.read_some(&b, 1).status, IoStatus::closed);
    EXPECT_FALSE(line.modem_status().dcd);
    line.close();
  }
  EXPECT_EQ(fcntl(in[0], F_GETFL), in_flags);  // the flags are put back
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}

TEST(StdioLine, APseudoTerminalIsRawWhileTheDoorRunsAndRestoredAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    StdioLine::Opened o = StdioLine::open(slave, slave);
    ASSERT_TRUE(o.line) << o.error;
    termios now{};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG));
    // A key arrives at once, without echo and without a line end.
    ASSERT_EQ(write(master, "\x03", 1), 1);
    EXPECT_EQ(read_line(*o.line), "\x03");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  // The board's side hangs up: no carrier.
  StdioLine::Opened o = StdioLine::open(slave, slave);
  ASSERT_TRUE(o.line) << o.error;
  ::close(master);
  uint8_t b;
  for (int i = 0; i < 10 && o.line->read_some(&b, 1).status == IoStatus::would_block; ++i)
    usleep(1000);
  EXPECT_FALSE(o.line->modem_status().dcd);
  o.line->close();
  ::close(slave);
}

TEST(StdioLine, DroppingDtrEndsTheSession) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  StdioLine::Opened o = StdioLine::open(in[0], out[1]);
  ASSERT_TRUE(o.line);
  o.line->set_dtr(false);
  EXPECT_FALSE(o.line->modem_status().dcd);
  uint8_t b = 'x';
  EXPECT_EQ(o.line->write_some(&b, 1).status, IoStatus::closed);
  o.line->close();
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// What the door takes its stdio caller as: a board's pipes and pty stay a
// plain stdio line; a telnet connection that is both fd 0 and fd 1 (inetd's
// TCP socket, socat's socket pair) speaks telnet, so that the client's
// negotiation never becomes keys.
TEST(StdioCaller, ATelnetSocketOnBothDescriptorsSpeaksTelnet) {
  using namespace socket_test;
  const std::string negotiation = std::string{IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, SB, NAWS,
                                              0, 80, 0, 25, IAC, SE, IAC, DO, ECHO_OPT};
  struct Case {
    const char* name;
    bool tcp;  // a TCP connection (inetd); else a socket pair (socat)
  };
  for (const Case c : {Case{"inetd", true}, Case{"socat", false}}) {
    SCOPED_TRACE(c.name);
    TcpPair tcp;
    int pair[2] = {-1, -1};
    if (!c.tcp) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    }
    const int board_end = c.tcp ? tcp.door : pair[0];
    const int client = c.tcp ? tcp.client : pair[1];
    // As the super-server starts the door: the connection on fd 0 and fd 1.
    const int in = dup(board_end), out = dup(board_end);
    StdioCaller o = open_stdio_caller(in, out);
    ASSERT_TRUE(o.line) << o.error;
    EXPECT_TRUE(o.telnet);
    const std::string typed = negotiation + "N\r" + std::string(1, '\0') + "Y" +
                              std::string{IAC, IAC} + "\r\n";
    ASSERT_EQ(::send(client, typed.data(), typed.size(), 0), static_cast<ssize_t>(typed.size()));
    std::string got;
    for (int i = 0; i < 200 && got.size() < 5; ++i) {
      uint8_t buf[64];
      const IoResult r = o.line->read_some(buf, sizeof buf);
      if (r.status == IoStatus::ok) got.append(reinterpret_cast<char*>(buf), r.count);
      else usleep(1000);
    }
    EXPECT_EQ(got, "N\rY\xFF\r");
    const std::string text = "\xDA\xFF\r\n";
    ASSERT_EQ(o.line->write_some(reinterpret_cast<const uint8_t*>(text.data()), text.size()).count,
              text.size());
    char seen[16];
    ASSERT_EQ(::recv(client, seen, sizeof seen, 0), 5);
    EXPECT_EQ(std::string(seen, 5), "\xDA\xFF\xFF\r\n");
    // The hang-up ends the connection for the client; fd 0 and 1 stay open.
    o.line->set_dtr(false);
    EXPECT_FALSE(o.line->modem_status().dcd);
    EXPECT_EQ(::recv(client, seen, sizeof seen, 0), 0);
    o.line->close();
    EXPECT_GE(fcntl(in, F_GETFD), 0);
    EXPECT_GE(fcntl(out, F_GETFD), 0);
    for (int fd : {in, out, pair[0], pair[1]})
      if (fd >= 0) ::close(fd);
  }

  // Pipes and a socket on one side only are plain stdio.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  for (auto [in, out] : {std::pair{p[0], p[1]}, std::pair{s[0], p[1]}}) {
    StdioCaller o = open_stdio_caller(in, out);
    ASSERT_TRUE(o.line) << o.error;
    EXPECT_FALSE(o.telnet);
    o.line->close();
  }
  for (int fd : {p[0], p[1], s[0], s[1]}) ::close(fd);
}

}  // namespace
}  // namespace kestro
