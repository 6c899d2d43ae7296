// The ip232 line: the codec as a table, then the line over real sockets
// (a loopback TCP pair or a socket pair) with a manual clock for the wait for
// the first carrier report.
#include "line/line_ip232.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "line/socket_test_support.h"

namespace kestro {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct CodecCase {
  const char* name;
  std::vector<std::string> reads;  // the chunks as they arrive
  std::string data;                // data bytes expected
  bool known, dcd, ring, mid_escape;
};

TEST(Ip232Decoder, Table) {
  const CodecCase cases[] = {
      {"plain data", {"ATZ\r"}, "ATZ\r", false, false, false, false},
      {"FF FF is a data FF", {"a\xFF\xFF" "b"}, "a\xFF" "b", false, false, false, false},
      {"FF FF split across reads", {"a\xFF", "\xFF" "b"}, "a\xFF" "b", false, false, false, false},
      {"carrier", {"\xFF\x01"}, "", true, true, false, false},
      {"carrier split across reads", {"x\xFF", "\x01y"}, "xy", true, true, false, false},
      {"no carrier", {std::string("\xFF\x00", 2)}, "", true, false, false, false},
      {"ringing", {"\xFF\x02"}, "", true, false, true, false},
      {"carrier and ring", {"\xFF\x03"}, "", true, true, true, false},
      {"unknown bits ignored, DCD set", {"\xFF\x81"}, "", true, true, false, false},
      {"unknown bits ignored, nothing set", {"\xFF\xFC"}, "", true, false, false, false},
      {"the last report wins", {"\xFF\x01" "CONNECT", std::string("\xFF\x00", 2)}, "CONNECT",
       true, false, false, false},
      {"data FF then a report", {"\xFF\xFF\xFF\x01"}, "\xFF", true, true, false, false},
      {"report between data", {"A\xFF\x01" "B"}, "AB", true, true, false, false},
      {"a lone FF waits", {"A\xFF"}, "A", false, false, false, true},
      {"three reads: FF | FF FF | 01", {"\xFF", "\xFF\xFF", "\x01"}, "\xFF", true, true, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ip232Decoder d;
    std::vector<uint8_t> data;
    for (const auto& r : c.reads)
      d.decode(reinterpret_cast<const uint8_t*>(r.data()), r.size(), data);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
    EXPECT_EQ(d.status_known(), c.known);
    EXPECT_EQ(d.dcd(), c.dcd);
    EXPECT_EQ(d.ring(), c.ring);
    EXPECT_EQ(d.mid_escape(), c.mid_escape);
  }
}

TEST(Ip232Encode, DoublesEveryFF) {
  const auto in = bytes("\xFF" "A\xFF\xFF");
  std::vector<uint8_t> out;
  ip232_encode(in.data(), in.size(), out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "\xFF\xFF" "A\xFF\xFF\xFF\xFF");
}

// ---- the line over sockets ------------------------------------------------------

void send_all(int fd, std::string_view s) {
  ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// Reads what the peer has been sent, waiting really (briefly) for it.
std::string recv_some(int fd, int wait_ms = 200) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) != 1) return {};
  char buf[65536];
  const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Waits really (briefly) until the line's descriptor is readable.
void wait_readable(const Line& line) {
  pollfd p{line.poll_fd(), POLLIN, 0};
  poll(&p, 1, 200);
}

using socket_test::TcpPair;

class Ip232LineTest : public ::testing::Test {
 protected:
  ManualClock clock{DateTime{.year = 2026, .month = 12, .day = 23, .hour = 5}};
  TcpPair pair;
  // The line's end, closed by the line; the test still looks at it.
  const int line_fd = pair.release_door();

  std::unique_ptr<Ip232Line> open_line() {
    Ip232Line::Opened o = Ip232Line::adopt(line_fd, clock);
    EXPECT_TRUE(o.line) << o.error;
    return std::move(o.line);
  }
  int modem() const { return pair.client; }
};

TEST_F(Ip232LineTest, CarrierReportedBeforeOpenEndsTheWaitAtOnce) {
  send_all(modem(), "\xFF\x01");
  pollfd p{line_fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 200), 1);  // it has arrived before the line opens
  auto line = open_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->carrier_reported_at_open());
  EXPECT_LT(clock.elapsed_ms(), kIp232FirstStatusWaitMs);
  ModemStatus s = line->modem_status();
  EXPECT_TRUE(s.dcd);
  EXPECT_TRUE(s.cts);
  EXPECT_TRUE(s.dsr);
}

TEST_F(Ip232LineTest, UnreportedCarrierIsTakenAsPresentAfterOneSecond) {
  auto line = open_line();
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->carrier_reported_at_open());
  EXPECT_GE(clock.elapsed_ms(), 1000);
  EXPECT_LT(clock.elapsed_ms(), 1100);
  EXPECT_TRUE(line->modem_status().dcd);
  // A later report rules.
  send_all(modem(), std::string("\xFF\x00", 2));
  wait_readable(*line);
  EXPECT_FALSE(line->modem_status().dcd);
}

// Fills the modem's side until the kernel takes no more, repeating `cycle`
// (sends start where the last one stopped, so status pairs stay pairs), and
// waits really (briefly) until the bytes stop moving. Returns the bytes sent.
size_t flood(int modem_fd, int line_fd, std::string_view cycle) {
  std::string block;
  while (block.size() < 65536) block += cycle;
  size_t pos = 0;
  for (;;) {
    const size_t at = pos % cycle.size();
    const ssize_t n = send(modem_fd, block.data() + at, block.size() - at,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
  }
  int waiting = -1;
  for (int i = 0; i < 50; ++i) {
    int now = 0;
    ioctl(line_fd, FIONREAD, &now);
    if (now == waiting) break;
    waiting = now;
    pollfd p{line_fd, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return pos;
}

// Bytes the line has taken off the connection so far: sent, minus what
// still waits on the line's side, minus what the modem's side has not sent.
size_t taken(size_t sent, int line_fd, int modem_fd) {
  int waiting = 0, unsent = 0;
  ioctl(line_fd, FIONREAD, &waiting);
  ioctl(modem_fd, SIOCOUTQNSD, &unsent);
  return sent - static_cast<size_t>(waiting) - static_cast<size_t>(unsent);
}

// A modem that sends nothing but status reports, as fast as it can: every
// call on the line returns after a bounded amount of reading, so the door's
// poll (carrier watch, time limits, stop signals) comes round again.
TEST_F(Ip232LineTest, AStatusFloodIsReadInBoundedPieces) {
  const size_t sent = flood(modem(), line_fd, std::string("\xFF\x01\xFF\x00\xFF\x02", 6));
  ASSERT_GT(sent, 20 * Ip232Line::kPumpReadLimit);
  auto line = open_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->carrier_reported_at_open());
  EXPECT_LE(taken(sent, line_fd, modem()), Ip232Line::kPumpReadLimit);
  uint8_t buf[64];
  EXPECT_EQ(line->read_some(buf, sizeof buf).status, IoStatus::would_block);
  (void)line->modem_status();
  line->purge_input();  // up to 16 pumps
  EXPECT_LE(taken(sent, line_fd, modem()), 19 * Ip232Line::kPumpReadLimit);
  int waiting = 0;
  ioctl(line_fd, FIONREAD, &waiting);
  EXPECT_GT(waiting, 0);  // the flood is still there, and we came back
}

// A modem that floods data and never reports its lines: the wait for the
// first report still ends after one second, with the carrier taken as present.
TEST_F(Ip232LineTest, ADataFloodKeepsTheOneSecondCarrierRule) {
  ASSERT_GT(flood(modem(), line_fd, "ATDT"), Ip232Line::kPumpReadLimit);
  auto line = open_line();
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->carrier_reported_at_open());
  EXPECT_GE(clock.elapsed_ms(), 1000);
  EXPECT_LT(clock.elapsed_ms(), 1100);
  EXPECT_TRUE(line->modem_status().dcd);
  uint8_t buf[4];
  const IoResult r = line->read_some(buf, sizeof buf);
  EXPECT_EQ(r.status, IoStatus::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "ATDT");
}

TEST_F(Ip232LineTest, DtrCommandsAndEscapedData) {
  send_all(modem(), "\xFF\x01");
  auto line = open_line();
  ASSERT_TRUE(line);
  line->set_dtr(false);
  line->set_dtr(true);
  const auto data = bytes("A\xFF" "B");
  IoResult r = line->write_some(data.data(), data.size());
  EXPECT_EQ(r.status, IoStatus::ok);
  EXPECT_EQ(r.count, 3u);
  std::string got;
  while (got.size() < 8) {
    std::string more = recv_some(modem());
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got, std::string("\xFF\x00\xFF\x01" "A\xFF\xFF" "B", 8));
}

// Output with more to follow is gathered by the line (counted as pending)
// and goes out, escaped and in order, at a flush, before a later DTR command,
// or once a gathered piece is full; nothing of it is lost or reordered.
TEST_F(Ip232LineTest, GatheredOutputGoesOutInOrderBeforeWhatFollows) {
  send_all(modem(), "\xFF\x01");
  auto line = open_line();
  ASSERT_TRUE(line);
  std::string expected;
  const auto piece = bytes("ab\xFF" "cd");
  IoResult r = line->write_more(piece.data(), piece.size());
  ASSERT_EQ(r.status, IoStatus::ok);
  EXPECT_EQ(r.count, piece.size());
  expected += std::string("ab\xFF\xFF" "cd");
  EXPECT_GE(line->output_pending(), 6u) << "gathered bytes count as not yet sent";
  line->set_dtr(false);  // the command comes after the data gathered before it
  expected += std::string("\xFF\x00", 2);
  // More than one gathered piece's worth, then a flush.
  std::string got, big;
  for (int i = 0; big.size() < 100000; ++i) big += static_cast<char>(i % 7 == 0 ? 0xFF : 'a' + i % 26);
  for (size_t at = 0; at < big.size();) {
    r = line->write_more(reinterpret_cast<const uint8_t*>(big.data()) + at, big.size() - at);
    if (r.status == IoStatus::would_block) {
      got += recv_some(modem(), 10);  // the modem reads; the kernel takes more
      continue;
    }
    ASSERT_EQ(r.status, IoStatus::ok);
    for (char c : big.substr(at, r.count)) {
      expected += c;
      if (c == '\xFF') expected += '\xFF';
    }
    at += r.count;
  }
  line->flush_output();
  while (got.size() < expected.size()) {
    std::string more = recv_some(modem());
    if (more.empty()) {
      line->flush_output();
      more = recv_some(modem());
      if (more.empty()) break;
    }
    got += more;
  }
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(line->output_pending(), 0u);
}

TEST_F(Ip232LineTest, ReadsDataAndStatusSplitAcrossArrivals) {
  send_all(modem(), "\xFF\x01");
  auto line = open_line();
  ASSERT_TRUE(line);
  send_all(modem(), "Y\xFF");
  wait_readable(*line);
  uint8_t buf[16];
  IoResult r = line->read_some(buf, sizeof buf);
  ASSERT_EQ(r.status, IoStatus::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "Y");
  EXPECT_EQ(line->read_some(buf, sizeof buf).status, IoStatus::would_block);
  send_all(modem(), std::string("\x00" "N", 2));
  wait_readable(*line);
  EXPECT_FALSE(line->modem_status().dcd);  // the FF and the 00 were one report
  r = line->read_some(buf, sizeof buf);
  ASSERT_EQ(r.status, IoStatus::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "N");
}

TEST_F(Ip232LineTest, PurgeInputDropsDataButKeepsStatus) {
  send_all(modem(), "\xFF\x01");
  auto line = open_line();
  ASSERT_TRUE(line);
  send_all(modem(), std::string("junk\xFF\x00", 6));
  wait_readable(*line);
  line->purge_input();
  uint8_t b;
  EXPECT_EQ(line->read_some(&b, 1).status, IoStatus::would_block);
  EXPECT_FALSE(line->modem_status().dcd);
}

TEST_F(Ip232LineTest, EndOfConnectionIsCarrierLostNotASpin) {
  send_all(modem(), "\xFF\x01" "bye");
  auto line = open_line();
  ASSERT_TRUE(line);
  ::close(pair.client);
  pair.client = -1;
  uint8_t buf[8];
  IoResult r = line->read_some(buf, sizeof buf);
  if (r.status == IoStatus::would_block) {
    wait_readable(*line);
    r = line->read_some(buf, sizeof buf);
  }
  ASSERT_EQ(r.status, IoStatus::ok);  // what came before the end is still read
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "bye");
  if (line->connected()) wait_readable(*line);
  EXPECT_EQ(line->read_some(buf, sizeof buf).status, IoStatus::closed);
  ModemStatus s = line->modem_status();
  EXPECT_FALSE(s.dcd);
  EXPECT_FALSE(s.dsr);
  EXPECT_EQ(line->poll_fd(), -1);  // nothing left that would wake a poll() forever
  // Writing to the dead connection never raises SIGPIPE.
  const auto data = bytes("hello");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(line->write_some(data.data(), data.size()).status,
                                        IoStatus::closed);
  line->set_dtr(false);
}

TEST_F(Ip232LineTest, WritesToAPeerThatHungUpEndAsClosed) {
  send_all(modem(), "\xFF\x01");
  auto line = open_line();
  ASSERT_TRUE(line);
  ::close(pair.client);
  pair.client = -1;
  const auto data = bytes("hello");
  IoStatus last = IoStatus::ok;
  // The first send may still be taken; the peer's reset ends the next ones.
  for (int i = 0; i < 50 && last != IoStatus::closed; ++i) {
    last = line->write_some(data.data(), data.size()).status;
    if (last != IoStatus::closed) {
      pollfd p{line->poll_fd(), POLLIN, 0};
      poll(&p, 1, 10);
    }
  }
  EXPECT_EQ(last, IoStatus::closed);
  EXPECT_FALSE(line->modem_status().dcd);
}

// Partial writes must never split an FF FF pair: the data alternates FF and
// 01, so a lost second FF would turn into a carrier report at the modem. A
// stream socket pair with a small buffer takes the encoded bytes in chunks
// whose ends fall anywhere in the pattern.
TEST(Ip232PartialWrites, NeverSplitAnEscapedPair) {
  ManualClock clock{DateTime{}};
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  int small = 4096;
  setsockopt(sp[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  send_all(sp[1], "\xFF\x01");
  Ip232Line::Opened o = Ip232Line::adopt(sp[0], clock);
  ASSERT_TRUE(o.line) << o.error;
  Ip232Line& line = *o.line;

  std::vector<uint8_t> data;
  for (int i = 0; i < 60000; ++i) data.push_back(i % 2 == 0 ? 0xFF : 0x01);
  size_t sent = 0;
  int short_writes = 0;
  Ip232Decoder modem_side;
  std::vector<uint8_t> got;
  char buf[777];  // odd-sized reads at the modem's end
  for (int round = 0; round < 100000 && got.size() < data.size(); ++round) {
    if (sent < data.size()) {
      const size_t want = std::min<size_t>(data.size() - sent, 3001);
      IoResult r = line.write_some(data.data() + sent, want);
      ASSERT_NE(r.status, IoStatus::closed);
      ASSERT_NE(r.status, IoStatus::error);
      if (r.status == IoStatus::ok) {
        if (r.count < want) ++short_writes;
        sent += r.count;
      }
    } else {
      line.modem_status();  // sends what the line still holds
    }
    const ssize_t n = recv(sp[1], buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) modem_side.decode(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n), got);
  }
  EXPECT_GT(short_writes, 0);
  EXPECT_FALSE(modem_side.status_known()) << "an FF FF pair was split";
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(line.output_pending(), 0u);
  line.close();
  ::close(sp[1]);
}

// Connecting by name needs "localhost" to name 127.0.0.1, which a bare root
// made with debootstrap does not have (no /etc/hosts). Returns what is
// missing, or "" when the name works.
std::string localhost_problem() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int gai = getaddrinfo("localhost", nullptr, &hints, &found); gai != 0)
    return std::string("\"localhost\" does not resolve (") + gai_strerror(gai) +
           "); add \"127.0.0.1 localhost\" to /etc/hosts";
  bool loopback = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next)
    loopback |= reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  freeaddrinfo(found);
  return loopback ? "" : "\"localhost\" does not name 127.0.0.1; add \"127.0.0.1 localhost\" to /etc/hosts";
}

TEST(Ip232Connect, ConnectsByNameAndReportsFailures) {
  ManualClock clock{DateTime{}};
  // Nothing listens on a port we just closed.
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);

  if (const std::string missing = localhost_problem(); !missing.empty()) {
    std::cout << "[   NOTE   ] connecting by name not tried: " << missing << "\n";
    RecordProperty("not_tried", missing);
  } else {
    Ip232Line::Opened ok = Ip232Line::connect("localhost", port, clock);
    ASSERT_TRUE(ok.line) << ok.error;
    EXPECT_TRUE(ok.line->modem_status().dcd);  // nobody reported: present after the wait
    ok.line->close();
  }
  ::close(l);

  Ip232Line::Opened refused = Ip232Line::connect("127.0.0.1", port, clock);
  EXPECT_FALSE(refused.line);
  EXPECT_NE(refused.error.find("cannot connect to 127.0.0.1:"), std::string::npos) << refused.error;

  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sp), 0);
  Ip232Line::Opened dgram = Ip232Line::adopt(sp[0], clock);
  EXPECT_FALSE(dgram.line);
  ::close(sp[0]);
  ::close(sp[1]);
}

}  // namespace
}  // namespace kestro
