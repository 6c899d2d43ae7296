// The telnet line over a real TCP connection on 127.0.0.1: a client that
// negotiates as a real one does, FF data both ways, CR NUL and CR LF, the
// hang-up both ways.
#include "line/line_telnet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "line/socket_test_support.h"

namespace kestro {
namespace {

using namespace socket_test;

// Everything the line gives within a short real moment.
std::string read_all(TelnetLine& line, size_t want, int rounds = 200) {
  std::string out;
  for (int i = 0; i < rounds && out.size() < want; ++i) {
    uint8_t buf[256];
    const IoResult r = line.read_some(buf, sizeof buf);
    if (r.status == IoStatus::ok) {
      out.append(reinterpret_cast<char*>(buf), r.count);
    } else if (r.status == IoStatus::would_block) {
      pollfd p{line.poll_fd(), POLLIN, 0};
      poll(&p, 1, 10);
    } else {
      break;
    }
  }
  return out;
}

TEST(TelnetLine, NegotiationIsConsumedAndDataComesThrough) {
  TcpPair pair;
  TelnetLine::Opened o = TelnetLine::adopt(pair.release_door());
  ASSERT_TRUE(o.line) << o.error;
  TelnetLine& line = *o.line;
  // What a client sends once the board has agreed its options, and keeps
  // sending: window size, terminal type, option answers, interleaved with
  // typing; an FF typed as IAC IAC; Enter as CR NUL and as CR LF.
  const std::string from_client =
      std::string{IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE} + "A" +
      std::string{IAC, IAC} + "B\r" + std::string(1, '\0') + "C\r\n" +
      std::string{IAC, DO, ECHO_OPT, IAC, WILL, SGA, IAC, DO, BINARY} + "D" +
      std::string{IAC, SB, TTYPE, 0} + "ANSI" + std::string{IAC, SE} + "\rE\n";
  pair.send_client(from_client);
  EXPECT_EQ(read_all(line, 9), "A\xFF" "B\rC\rD\rE\n");
  // The door answered nothing and refused nothing.
  EXPECT_EQ(pair.client_received(50), "");
  EXPECT_TRUE(line.modem_status().dcd);
}

TEST(TelnetLine, SequencesCutBetweenReadsAreOneSequence) {
  TcpPair pair;
  TelnetLine::Opened o = TelnetLine::adopt(pair.release_door());
  ASSERT_TRUE(o.line) << o.error;
  const std::string pieces[] = {"x\r", std::string(1, '\0') + "y" + IAC,
                                std::string{IAC} + "z" + IAC, std::string{WONT, ECHO_OPT, IAC},
                                std::string{DONT, NAWS} + "\r", "\n!"};
  std::string got;
  for (const std::string& p : pieces) {
    pair.send_client(p);
    got += read_all(*o.line, 1, 5);
  }
  got += read_all(*o.line, 7 - got.size());
  EXPECT_EQ(got, "x\ry\xFFz\r!");
}

// A client may send a subnegotiation longer than any the door keeps (a
// terminal type, an environment, junk): the whole of it is dropped, up to its
// IAC SE, however it is cut between reads and whatever IAC IAC it holds, and
// what follows is input and negotiation as before.
TEST(TelnetLine, AnOverLongSubnegotiationIsDroppedWhole) {
  struct Case {
    const char* name;
    size_t body;     // bytes of the subnegotiation's body
    size_t piece;    // sent in pieces of this size (0: at once)
    size_t iac_every;  // every n-th byte of the body is an FF (IAC IAC); 0: none
  };
  const Case cases[] = {
      {"just over the parser's buffer", 16 * 1024 + 1, 0, 0},
      {"64 KiB in 1000-byte pieces", 64 * 1024, 1000, 0},
      {"with IAC IAC, cut after each IAC", 40000, 0, 50},
      // The door keeps 4 KiB of one: the byte past them an FF, its IAC IAC cut.
      {"the first byte too many an IAC IAC", 5000, 0, 4097},
      {"short ones stay consumed too", 300, 7, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPair pair;
    TelnetLine::Opened o = TelnetLine::adopt(pair.release_door());
    ASSERT_TRUE(o.line) << o.error;
    std::string body;
    for (size_t n = 1; n <= c.body; ++n) {
      if (c.iac_every && n % c.iac_every == 0) body += std::string{IAC, IAC};
      else body += static_cast<char>('a' + n % 26);
    }
    const std::string stream = "A" + std::string{IAC, SB, TTYPE} + body + std::string{IAC, SE} +
                               "B" + std::string{IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE} +
                               std::string{IAC, IAC} + "C\r";
    std::string got;
    if (c.piece == 0 && c.iac_every == 0) {
      pair.send_client(stream);
    } else {
      // Pieces of a fixed size, or cut right after every IAC.
      size_t at = 0;
      while (at < stream.size()) {
        size_t n = c.piece ? c.piece : stream.size() - at;
        if (c.iac_every) {
          const size_t iac = stream.find(IAC, at);
          if (iac != std::string::npos && iac + 1 - at < n) n = iac + 1 - at;
        }
        n = std::min(n, stream.size() - at);
        pair.send_client(stream.substr(at, n));
        at += n;
        // Read at once, so that each piece reaches the line on its own.
        uint8_t buf[256];
        const IoResult r = o.line->read_some(buf, sizeof buf);
        if (r.status == IoStatus::ok) got.append(reinterpret_cast<char*>(buf), r.count);
      }
    }
    got += read_all(*o.line, 5 > got.size() ? 5 - got.size() : 0);
    got += read_all(*o.line, 100, 5);  // nothing of the body may follow
    EXPECT_EQ(got, "AB\xFF" "C\r");
    EXPECT_EQ(pair.client_received(20), "");
  }
}

// A client that says it compresses what it sends next (MCCP2), which the
// door never asked for: the keys after it come through as they were typed,
// sent at once or cut anywhere, and a broken sequence inside the
// subnegotiation does not change that.
TEST(TelnetLine, UnaskedCompressionDoesNotGarbleTheKeysAfterIt) {
  constexpr char COMPRESS2 = 86, NEW_ENVIRON = 39;
  struct Case {
    std::string stream, keys;
  };
  const Case cases[] = {
      {std::string{IAC, SB, COMPRESS2, IAC, SE} + "abc\r", "abc\r"},
      {std::string{IAC, SB, COMPRESS2, 0, 1, IAC, '\x28'} + "abc\r" + std::string{IAC, SE},
       "abc\r"},
      // A variable list the parser cannot read, ended by a stray command:
      // the byte after that command is a key, not the start of another.
      {std::string{IAC, SB, NEW_ENVIRON, 0, 0, '"', IAC, '\x28', SB, COMPRESS2, IAC, '\x27'} +
           "abc\r",
       "\xFA\x56" "abc\r"},
  };
  for (const auto& [stream, keys] : cases) {
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      TcpPair pair;
      TelnetLine::Opened o = TelnetLine::adopt(pair.release_door());
      ASSERT_TRUE(o.line) << o.error;
      std::string got;
      for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut)}) {
        if (piece.empty()) continue;
        pair.send_client(piece);
        // Read once it is there, so that each piece reaches the line on its own.
        pollfd p{o.line->poll_fd(), POLLIN, 0};
        poll(&p, 1, 1000);
        uint8_t buf[256];
        const IoResult r = o.line->read_some(buf, sizeof buf);
        if (r.status == IoStatus::ok) got.append(reinterpret_cast<char*>(buf), r.count);
      }
      got += read_all(*o.line, keys.size() > got.size() ? keys.size() - got.size() : 0);
      EXPECT_EQ(got, keys);
    }
  }
}

TEST(TelnetLine, FfGoesOutDoubledAndHangUpIsBothWays) {
  TcpPair pair;
  TelnetLine::Opened o = TelnetLine::adopt(pair.release_door());
  ASSERT_TRUE(o.line) << o.error;
  TelnetLine& line = *o.line;
  const std::string text = "box \xC9\xCD\xBB and \xFF!\r\n";
  const IoResult w = line.write_some(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_EQ(w.status, IoStatus::ok);
  EXPECT_EQ(w.count, text.size());
  EXPECT_EQ(pair.client_received(), "box \xC9\xCD\xBB and \xFF\xFF!\r\n");

  // DTR down is the hang-up: the client sees the connection end.
  line.set_dtr(false);
  EXPECT_FALSE(line.modem_status().dcd);
  EXPECT_EQ(line.poll_fd(), -1);
  char c;
  pollfd p{pair.client, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_EQ(recv(pair.client, &c, 1, 0), 0);
  uint8_t b = 'x';
  EXPECT_EQ(line.write_some(&b, 1).status, IoStatus::closed);
}

// A client that does not read: the kernel takes part of a write, the line
// keeps the rest (framed, FF doubled, whichever way the bytes were framed)
// and sends it first once the client reads again; output handed over with
// more to follow goes out whole after flush_output.
TEST(TelnetLine, WhatTheKernelRefusesGoesOutLaterInOrder) {
  TcpPair pair;
  const int small = 16384;
  setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  TelnetLine::Opened o = TelnetLine::adopt(pair.release_door());
  ASSERT_TRUE(o.line) << o.error;
  TelnetLine& line = *o.line;
  std::string sent, expected;
  bool refused = false;
  for (int i = 0; i < 400 && !refused; ++i) {
    // Blocks with an FF (through libtelnet) and without (straight out).
    std::string block(3000, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) block[1500] = '\xFF';
    const auto* data = reinterpret_cast<const uint8_t*>(block.data());
    const IoResult r = i % 2 ? line.write_more(data, block.size()) : line.write_some(data, block.size());
    if (r.status == IoStatus::would_block) {
      refused = true;
      break;
    }
    ASSERT_EQ(r.status, IoStatus::ok);
    const std::string taken = block.substr(0, r.count);
    sent += taken;
    for (char c : taken) {
      expected += c;
      if (c == '\xFF') expected += '\xFF';
    }
  }
  ASSERT_TRUE(refused) << "the kernel never refused";
  line.flush_output();
  std::string got;
  for (int i = 0; i < 2000 && got.size() < expected.size(); ++i) {
    char buf[65536];
    const ssize_t n = recv(pair.client, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    (void)line.modem_status();  // sends what the line kept
    line.flush_output();
    pollfd p{pair.client, POLLIN, 0};
    poll(&p, 1, 5);
  }
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the bytes came out of order or framed wrong";
}

TEST(TelnetLine, TheClientHangingUpIsTheCarrierLost) {
  TcpPair pair;
  TelnetLine::Opened o = TelnetLine::adopt(pair.release_door());
  ASSERT_TRUE(o.line) << o.error;
  pair.send_client("bye");
  ::close(pair.client);
  pair.client = -1;
  EXPECT_EQ(read_all(*o.line, 3), "bye");
  uint8_t buf[8];
  EXPECT_EQ(o.line->read_some(buf, sizeof buf).status, IoStatus::closed);
  EXPECT_FALSE(o.line->modem_status().dcd);
}

TEST(TelnetLine, OnlyAConnectedStreamSocketIsTaken) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(TelnetLine::adopt(fds[0]).line);
  ::close(fds[0]);
  ::close(fds[1]);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  TelnetLine::Opened o = TelnetLine::adopt(unconnected);
  EXPECT_FALSE(o.line);
  EXPECT_NE(o.error.find("not a connected socket"), std::string::npos) << o.error;
  ::close(unconnected);
  EXPECT_FALSE(TelnetLine::adopt(999).line);
}

}  // namespace
}  // namespace kestro
