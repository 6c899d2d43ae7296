// The termios line on a real pseudo-terminal: raw set-up that keeps the
// BBS's speed and framing, restore at close, bytes both ways untouched,
// carrier until the other side hangs up.
#include "line/line_termios.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kestro {
namespace {

// A pty: the master is the "modem" end; the slave is what the door opens.
struct Pty {
  int master = -1;
  std::string slave_path;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave_path = ptsname(master);
  }
  ~Pty() { close_master(); }
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
};

// Sets the slave up as a BBS might have left it: 2400 bps, 7 data bits, even
// parity, two stop bits, hardware flow control, canonical mode, HUPCL.
void bbs_settings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
  t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL | PARODD);
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  ::close(fd);
}

termios settings_of(const std::string& path) {
  termios t{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    tcgetattr(fd, &t);
    ::close(fd);
  }
  return t;
}

std::string read_ready(int fd, int wait_ms = 200) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) != 1) return {};
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string read_line(Line& line) {
  pollfd p{line.poll_fd(), POLLIN, 0};
  poll(&p, 1, 200);
  uint8_t buf[256];
  IoResult r = line.read_some(buf, sizeof buf);
  return r.status == IoStatus::ok ? std::string(reinterpret_cast<char*>(buf), r.count) : "";
}

class TermiosLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty.master, 0);
    ASSERT_FALSE(pty.slave_path.empty());
    bbs_settings(pty.slave_path);
    // Keep one slave descriptor open, as the BBS holds the port: the pty
    // would otherwise forget its settings when the door closes its own.
    bbs_fd = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(bbs_fd, 0);
  }
  void TearDown() override {
    if (bbs_fd >= 0) ::close(bbs_fd);
  }
  std::unique_ptr<TermiosLine> open() {
    TermiosLine::Opened o = TermiosLine::open_device(pty.slave_path);
    EXPECT_TRUE(o.line) << o.error;
    return std::move(o.line);
  }
  Pty pty;
  int bbs_fd = -1;
};

TEST_F(TermiosLineTest, RawModeKeepsSpeedAndFramingAndCloseRestores) {
  auto line = open();
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->has_modem_lines());
  termios t = settings_of(pty.slave_path);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_TRUE(t.c_cflag & CSTOPB);  // (a pty always forces 8 bits, no parity)
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(t.c_oflag & OPOST);

  line->close();
  t = settings_of(pty.slave_path);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_TRUE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_cflag & CLOCAL);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_FALSE(t.c_cflag & HUPCL) << "closing must never hang the caller up";
}

TEST_F(TermiosLineTest, BytesPassUntouchedBothWays) {
  auto line = open();
  ASSERT_TRUE(line);
  const std::string out = "ATZ\r\n\x11\x13\xFF";
  IoResult w = line->write_some(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  ASSERT_EQ(w.status, IoStatus::ok);
  EXPECT_EQ(w.count, out.size());
  EXPECT_EQ(read_ready(pty.master), out);  // no NL -> CR NL, no stripping

  const std::string in = "Y\r\x03\x0B\x13\x11";  // CR, Ctrl-C, Ctrl-K, XOFF, XON
  ASSERT_EQ(::write(pty.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(read_line(*line), in);
  uint8_t b;
  EXPECT_EQ(line->read_some(&b, 1).status, IoStatus::would_block);
}

TEST_F(TermiosLineTest, PurgeInputDropsWhatArrived) {
  auto line = open();
  ASSERT_TRUE(line);
  ASSERT_EQ(::write(pty.master, "junk", 4), 4);
  pollfd p{line->poll_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 200), 1);
  line->purge_input();
  uint8_t b;
  EXPECT_EQ(line->read_some(&b, 1).status, IoStatus::would_block);
  EXPECT_EQ(line->output_pending(), 0u);
  line->set_dtr(false);  // no modem lines: nothing happens, nothing fails
  line->set_rts(true);
}

TEST_F(TermiosLineTest, CarrierUntilTheOtherSideHangsUp) {
  auto line = open();
  ASSERT_TRUE(line);
  ModemStatus s = line->modem_status();
  EXPECT_TRUE(s.dcd);
  EXPECT_TRUE(s.cts);
  EXPECT_TRUE(s.dsr);
  pty.close_master();
  EXPECT_FALSE(line->modem_status().dcd);
  EXPECT_TRUE(line->hung_up());
  uint8_t b;
  EXPECT_EQ(line->read_some(&b, 1).status, IoStatus::closed);
  EXPECT_EQ(line->write_some(&b, 1).status, IoStatus::closed);
}

TEST_F(TermiosLineTest, AdoptedDescriptorGetsItsFlagsBack) {
  const int fd = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const int dup_fd = dup(fd);  // the BBS's copy of the same open file
  TermiosLine::Opened o = TermiosLine::adopt(fd);
  ASSERT_TRUE(o.line) << o.error;
  EXPECT_TRUE(fcntl(dup_fd, F_GETFL) & O_NONBLOCK);
  uint8_t b;
  EXPECT_EQ(o.line->read_some(&b, 1).status, IoStatus::would_block);  // never waits
  o.line->close();
  EXPECT_FALSE(fcntl(dup_fd, F_GETFL) & O_NONBLOCK);
  ::close(dup_fd);
}

TEST(TermiosRawSettings, KeepTheBbsFraming) {
  termios found{};
  found.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
  cfsetispeed(&found, B19200);
  cfsetospeed(&found, B19200);
  found.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
  found.c_oflag = OPOST | ONLCR;
  found.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  const termios t = TermiosLine::raw_settings(found);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS),
            static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CRTSCTS));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(INPCK));  // parity checking is framing too
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(TermiosLineOpen, RefusesWhatIsNotATerminal) {
  char dir[] = "/tmp/kestro-line-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/not-a-tty";
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  TermiosLine::Opened o = TermiosLine::open_device(file);
  EXPECT_FALSE(o.line);
  EXPECT_NE(o.error.find("not a terminal"), std::string::npos) << o.error;
  o = TermiosLine::adopt(fd);
  EXPECT_FALSE(o.line);
  ::close(fd);
  o = TermiosLine::open_device(std::string(dir) + "/missing");
  EXPECT_FALSE(o.line);
  EXPECT_NE(o.error.find("cannot open"), std::string::npos) << o.error;
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace kestro
