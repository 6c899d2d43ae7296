// The caller on stdio: a pipe pair and a pseudo-terminal in place of fd 0/1.
#include "line/line_stdio.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace kestro
