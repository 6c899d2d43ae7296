// The consoles: pushed keys, keys from a pipe, keys from a real terminal,
// the choice of console, and the break flag.
#include "terminal/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "terminal/console_stream.h"
#include "terminal/console_terminal.h"
#include "terminal/pty_test_support.h"

namespace kestro {
namespace {

// Stops at the first poll that yields no key, so input arriving later is left for the next call.
std::vector<PcKey> take_all(Console& c) {
  std::vector<PcKey> out;
  while (auto k = c.poll_key()) out.push_back(*k);
  return out;
}

TEST(MemoryConsoleTest, PushedKeysThenEndOfInput) {
  MemoryConsole c;
  c.push_keys("Y\n");
  c.push_key(function_key(8));
  EXPECT_FALSE(c.input_ended());  // not asked to end
  c.set_end_after_keys(true);
  EXPECT_FALSE(c.input_ended());  // keys are still waiting
  // The pushed "\n" comes back as Enter (0Dh, scan 1Ch), and F8 as character 0 with scan 42h.
  EXPECT_EQ(take_all(c), (std::vector<PcKey>{{'Y', 0x15}, {0x0D, 0x1C}, {0, 0x42}}));
  EXPECT_TRUE(c.input_ended());
  EXPECT_FALSE(c.is_terminal());
  c.suspend();
  EXPECT_TRUE(c.suspended());
  c.resume();
  EXPECT_FALSE(c.suspended());
}

// Each test gets a fresh pipe: the console reads fds_[0] and the test plays the producer on
// fds_[1].
class StreamConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void write_bytes(const std::string& s) { ASSERT_EQ(write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void close_writer() {
    close(fds_[1]);
    // Marks the end as closed so that TearDown() does not close the number a second time. The
    // reader sees end of input only when no write end is open.
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
  // Time moves only when a test advances it, which makes the escape pause exact.
  ManualClock clock_{DateTime{1992, 3, 1, 7, 0, 0}};
};

TEST_F(StreamConsoleTest, ScriptedLinesAreKeysAndEndOfInputIsSeen) {
  StreamConsole c(fds_[0], clock_, nullptr);
  EXPECT_FALSE(c.is_terminal());
  EXPECT_FALSE(c.poll_key());  // nothing yet, nothing blocks
  EXPECT_FALSE(c.input_ended());
  write_bytes("N\nn\r\nQ");
  close_writer();
  // Six bytes give five keys: the lone LF is Enter, and CR LF together are one Enter.
  EXPECT_EQ(take_all(c),
            (std::vector<PcKey>{{'N', 0x31}, {0x0D, 0x1C}, {'n', 0x31}, {0x0D, 0x1C}, {'Q', 0x10}}));
  EXPECT_TRUE(c.input_ended());
  EXPECT_FALSE(c.poll_key());
}

TEST_F(StreamConsoleTest, ALoneEscIsTheEscKeyAfterAPause) {
  StreamConsole c(fds_[0], clock_, nullptr);
  write_bytes("\x1b");
  EXPECT_FALSE(c.poll_key());
  // At 99 ms the ESC is still held; one more millisecond reaches the limit of 100, which is
  // inclusive.
  clock_.advance_ms(StreamConsole::kEscapePauseMs - 1);
  EXPECT_FALSE(c.poll_key());
  clock_.advance_ms(1);
  EXPECT_EQ(c.poll_key(), (PcKey{0x1B, 0x01}));
  // A whole sequence does not wait.
  write_bytes("\x1b[21~");
  // The final "~" completes the sequence, so the key comes without advancing the clock. Parameter
  // 21 maps to 21 - 11 = F10.
  EXPECT_EQ(c.poll_key(), function_key(10));
  // An ESC at the very end of the input is Esc at once.
  write_bytes("\x1b");
  close_writer();
  // The same poll reads the ESC and then the end of input, which flushes it with no time passed.
  EXPECT_EQ(c.poll_key(), (PcKey{0x1B, 0x01}));
  EXPECT_TRUE(c.input_ended());
}

TEST_F(StreamConsoleTest, ALongScriptIsReadWhole) {
  StreamConsole c(fds_[0], clock_, nullptr);
  std::string script;
  // 4000 bytes fit in a Linux pipe's buffer, so the write finishes although nobody is reading yet.
  // The console takes them in 512-byte reads, up to 16 in one poll.
  for (int i = 0; i < 2000; ++i) script += "A\n";
  write_bytes(script);
  close_writer();
  int keys = 0;
  // poll_key() hands out one key per call; the limit on polls turns a console that never ends into
  // a failure instead of a hang.
  for (int polls = 0; polls < 100000 && !c.input_ended(); ++polls)
    if (c.poll_key()) ++keys;
  EXPECT_EQ(keys, 4000);
}

TEST(MakeConsoleTest, PipesGiveAStreamConsoleWithTheScreenInMemory) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // make_console() looks at descriptors 0 and 1 themselves, so the pipes are put in their place
  // and the real ones kept for restoring.
  int saved_in = dup(0), saved_out = dup(1);
  dup2(in[0], 0);
  dup2(out[1], 1);
  ManualClock clock(DateTime{1992, 3, 1, 7, 0, 0});
  {
    std::unique_ptr<Console> c = make_console(clock);
    EXPECT_FALSE(c->is_terminal());
    ASSERT_EQ(write(in[1], "x", 1), 1);
    EXPECT_EQ(c->poll_key(), (PcKey{'x', 0x2D}));
    c->screen().teletype_text("kept in memory");
    c->refresh();
    EXPECT_EQ(c->screen().row_text(0), "kept in memory");
  }
  // The console is already destroyed by the scope above, so nothing reads descriptor 0 when it
  // changes back.
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  close(saved_in);
  close(saved_out);
  pollfd p{out[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // nothing was written to standard output
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

class TerminalConsoleTest : public PtyTerminalTest {
 protected:
  void SetUp() override {
    PtyTerminalTest::SetUp();
    // A fatal assertion returns only from the base SetUp(), so this one has to stop by itself
    // before using the streams.
    if (HasFatalFailure()) return;
    auto renderer = TerminalRenderer::open(out_, in_, "xterm-256color");
    ASSERT_NE(renderer, nullptr);
    console_ = std::make_unique<TerminalConsole>(std::move(renderer), clock_);
    // The break flag belongs to the whole process; a request left by an earlier test would
    // otherwise show up here.
    take_break_request();
  }
  void TearDown() override {
    // The console and its renderer go first, while the pty streams they use are still open.
    console_.reset();
    PtyTerminalTest::TearDown();
  }
  void type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Polls until a key comes (the bytes cross the pty) or a short time passes.
  std::optional<PcKey> wait_key() {
    // Up to 200 rounds of 2 ms, about 0.4 s. The manual clock stands still meanwhile, so a held
    // ESC is not flushed by waiting here.
    for (int i = 0; i < 200; ++i) {
      if (auto k = console_->poll_key()) return k;
      pollfd p{slave_, POLLIN, 0};
      poll(&p, 1, 2);
    }
    return std::nullopt;
  }
  ManualClock clock_{DateTime{1992, 3, 1, 7, 0, 0}};
  std::unique_ptr<TerminalConsole> console_;
};

TEST_F(TerminalConsoleTest, TypedKeysArrivePcKeys) {
  EXPECT_TRUE(console_->is_terminal());
  EXPECT_FALSE(console_->input_ended());
  const std::pair<std::string, PcKey> cases[] = {
      {"y", {'y', 0x15}},
      {"\r", {0x0D, 0x1C}},
      {"\x1bOP", function_key(1)},
      {"\x1b[21~", function_key(10)},
      {"\x1b[A", extended_key(scan::kUp)},
      {"\x1b[5~", extended_key(scan::kPgUp)},
      {"\x1bh", extended_key(scan::kAltH)},
      {"\x1b[1;3P", alt_function_key(1)},
      {"\xC3\xA9", {0x82, 0}},  // é typed on a UTF-8 terminal is CP437 82h
      {"\x7f", {0x08, 0x0E}},
  };
  // Each key is awaited before the next is typed, so the sequences cannot run together.
  for (const auto& [bytes, key] : cases) {
    SCOPED_TRACE(key_name(key));
    type(bytes);
    EXPECT_EQ(wait_key(), key);
  }
}

TEST_F(TerminalConsoleTest, LoneEscAfterAPauseAndCtrlCIsBreak) {
  type("\x1b");
  // About 100 ms of real time let curses pass the ESC on. The decoder still holds it because the
  // manual clock has not moved.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(console_->poll_key());
    pollfd p{slave_, POLLIN, 0};
    poll(&p, 1, 5);  // curses' own short wait for the rest of a sequence
  }
  clock_.advance_ms(TerminalConsole::kEscapePauseMs);
  EXPECT_EQ(console_->poll_key(), (PcKey{0x1B, 0x01}));

  EXPECT_FALSE(break_requested());
  // Input keeps its order, so once "z" arrives the Ctrl-C before it has been handled and the flag
  // can be checked.
  type("\x03z");
  EXPECT_EQ(wait_key(), (PcKey{'z', 0x2C}));  // Ctrl-C itself is not a key
  EXPECT_TRUE(take_break_request());
}

TEST_F(TerminalConsoleTest, RefreshShowsTheScreen) {
  console_->screen().write_text(5, 5, "Kestro", 0x0E);
  console_->refresh();
  std::string got;
  // Output may arrive in pieces, so it is gathered until the word is complete or about half a
  // second has passed.
  for (int i = 0; i < 50 && got.find("Kestro") == std::string::npos; ++i) {
    pollfd p{master_, POLLIN, 0};
    // Reading the master with nothing waiting could block, so a timeout goes on to the next round.
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("Kestro"), std::string::npos);
}

TEST(BreakSignalTest, SignalsOnlySetTheFlag) {
  install_break_handlers();
  take_break_request();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_FALSE(break_requested());
    // raise() returns after the handler has run, so the flag can be checked at once.
    raise(sig);
    EXPECT_TRUE(break_requested());
    EXPECT_TRUE(take_break_request());
    // Taking the request also clears it, which gives the next signal a clean start.
    EXPECT_FALSE(take_break_request());
  }
  // The default action of SIGPIPE would end the test process.
  raise(SIGPIPE);  // ignored: the process goes on
  EXPECT_FALSE(break_requested());
  request_break();
  EXPECT_TRUE(take_break_request());
}

}  // namespace
}  // namespace kestro
