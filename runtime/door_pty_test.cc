// A visit on a real pseudo-terminal through the termios line: what the caller
// types arrives through the kernel, long output gets through the kernel's
// small buffer in pieces, and the caller hanging up ends the visit as a lost
// carrier. The "modem" side is the pty's master, drained whenever the
// runtime sleeps.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "line/line_termios.h"
#include "runtime/runtime_test_util.h"

namespace kestro {
namespace {

// A manual clock whose sleeps also read what the door sent to the caller.
class CallerClock final : public Clock {
 public:
  explicit CallerClock(const DateTime& start) : inner_(start) {}
  DateTime local_now() const override { return inner_.local_now(); }
  int64_t monotonic_ms() const override { return inner_.monotonic_ms(); }
  // Time moves only by the amount asked for, so the waits cost no real time. Draining first
  // empties the kernel's buffer, which gives the runtime room to write more once its sleep
  // returns.
  void sleep_ms(int64_t ms) override {
    drain();
    inner_.advance_ms(ms);
  }
  void drain() {
    if (master_ < 0) return;
    char buf[4096];
    for (;;) {
      // The master is opened with O_NONBLOCK, so an empty pty gives -1 here and ends the loop
      // instead of blocking the only thread.
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
    }
  }
  void set_master(int fd) { master_ = fd; }
  std::string& received() { return received_; }

 private:
  ManualClock inner_;
  int master_ = -1;
  std::string received_;
};

class PtyTest : public rt_test::VisitTest {
 public:
  void SetUp() override {
    rt_test::VisitTest::SetUp();
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname may return a static buffer that a later call overwrites; the std::string keeps its
    // own copy.
    slave_path = ::ptsname(master);
    caller_clock.set_master(master);
  }
  void TearDown() override {
    // The runtime holds a reference to caller_clock, a member of this class that is destroyed
    // before the base class's members, so it has to go here while the clock still exists.
    rt.reset();
    if (master >= 0) ::close(master);
    rt_test::VisitTest::TearDown();
  }

  void start_on_pty() {
    write_board();
    TermiosLine::Opened opened = TermiosLine::open_device(slave_path);
    ASSERT_TRUE(opened.line) << opened.error;
    rt = std::make_unique<DoorRuntime>(caller_clock, console, ending, std::move(opened.line));
    rt->read_users = true;
    ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
    ASSERT_TRUE(rt->port_active());
    ASSERT_FALSE(rt->exit_pending);
    // What start-up sent is thrown away, so a test compares only the output it causes itself.
    caller_clock.drain();
    caller_clock.received().clear();
  }

  void caller_types(std::string_view bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  CallerClock caller_clock{start_time()};
  int master = -1;
  std::string slave_path;
};

TEST_F(PtyTest, CallerTypesAndSeesTheEcho) {
  start_on_pty();
  caller_types("hello\r");
  rt->door_input();
  EXPECT_EQ(rt->input_text(), "HELLO");
  caller_clock.drain();
  // The echo keeps the typed lower case although input_text() is upper-cased, and the CR is not
  // echoed. A terminal still echoing in the kernel would add a second copy.
  EXPECT_EQ(caller_clock.received(), "hello");
}

TEST_F(PtyTest, LongOutputGetsThroughTheKernel) {
  start_on_pty();
  std::string text;
  // At 20000 bytes or more the text is over nine times the 2047 characters the transmit queue
  // holds, so door_print has to wait for room along the way.
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + "\r\n";
  rt->door_print(text);
  // The limit of 1000 rounds of 10 ms, 10 seconds on the test clock, makes a stuck queue fail the
  // test instead of hanging it.
  for (int i = 0; i < 1000 && rt->queued() > 0; ++i) rt->door_delay_ms(10);
  rt->door_delay_ms(100);
  caller_clock.drain();
  // An exact match also shows that the kernel leaves line ends alone: with newline translation on,
  // CR LF would arrive as CR CR LF.
  EXPECT_EQ(caller_clock.received(), text);
  EXPECT_FALSE(rt->exit_pending);
}

TEST_F(PtyTest, CallerHangingUpIsALostCarrier) {
  start_on_pty();
  ::close(master);
  master = -1;
  // The clock must forget the closed descriptor, or its next drain would read from a number that
  // may by then belong to another file.
  caller_clock.set_master(-1);
  for (int i = 0; i < 400 && !rt->exit_pending; ++i) rt->door_delay_ms(50);
  EXPECT_TRUE(rt->exit_pending);
  EXPECT_EQ(rt->exit_reason, 1);
  EXPECT_TRUE(rt->remote_off);
  (void)rt->door_shutdown();
}

TEST_F(PtyTest, PortOptionOpensTheLineThatDosComNames) {
  struct Case {
    const char* option;
    const char* dos_com2;  // nullptr: the pty
    uint16_t base;         // the DOS address shown (none with a FOSSIL)
    StartupError expected;
    bool active;
  };
  const Case cases[] = {
      {"PORT:2F8:3", nullptr, 0x2F8, StartupError::kNone, true},
      {"PORT:F:2", nullptr, 0, StartupError::kNone, true},
      {"PORT:F:2", "/nonexistent/tty", 0, StartupError::kNoFossil, false},
      // A direct port that cannot be opened is a start-up error.
      {"PORT:2F8:3", "/nonexistent/tty", 0x2F8, StartupError::kOpenLine, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.option << " " << (c.dos_com2 ? c.dos_com2 : "pty"));
    ::setenv("DOS_COM2", c.dos_com2 ? c.dos_com2 : slave_path.c_str(), 1);
    write_board();
    // No line is injected here, so the runtime has to open one itself from the port option and
    // DOS_COM2.
    rt = std::make_unique<DoorRuntime>(caller_clock, console, ending);
    rt->read_users = true;
    EXPECT_EQ(rt->door_startup(drop_path(), users_path(), c.option), c.expected);
    EXPECT_EQ(rt->port_active(), c.active);
    if (c.expected == StartupError::kNone) {
      EXPECT_EQ(rt->port_base(), c.base);
      EXPECT_EQ(rt->exit_pending, !c.active);
      if (c.active) {
        EXPECT_EQ(rt->line_description(), slave_path);
      }
      (void)rt->door_shutdown();
    }
    if (c.expected == StartupError::kOpenLine) {
      EXPECT_NE(rt->line_error().find("COM2"), std::string::npos) << rt->line_error();
      EXPECT_NE(rt->line_error().find("/nonexistent/tty"), std::string::npos) << rt->line_error();
      EXPECT_NE(rt->line_error().find("No such file"), std::string::npos) << rt->line_error();
      EXPECT_FALSE(rt->started());
    }
    // Without this, the next round's assignment would construct the new runtime while the old one
    // still existed.
    rt.reset();
  }
  ::unsetenv("DOS_COM2");
}

}  // namespace
}  // namespace kestro
