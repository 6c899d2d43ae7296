// The caller's line of today's boards: the DOOR32.SYS handle (a telnet
// socket over 127.0.0.1, a pseudo-terminal), the errors of a handle the door
// cannot use, UTF-8, and the callback's dial-out line taken and given back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "platform/break_signal.h"
#include "line/socket_test_support.h"
#include "runtime/runtime_test_util.h"

namespace kestro::rt_test {
namespace {

// The dial-out line as the runtime holds it: a handle onto a ScriptedLine
// the test keeps, so that the line can still be looked at after the runtime
// has closed and dropped its handle.
class LineHandle final : public Line {
 public:
  explicit LineHandle(ScriptedLine& line) : line_(line) {}
  IoResult write_some(const uint8_t* data, size_t n) override { return line_.write_some(data, n); }
  IoResult read_some(uint8_t* buf, size_t n) override { return line_.read_some(buf, n); }
  void set_dtr(bool on) override { line_.set_dtr(on); }
  void set_rts(bool on) override { line_.set_rts(on); }
  ModemStatus modem_status() override { return line_.modem_status(); }
  void purge_input() override { line_.purge_input(); }
  void purge_output() override { line_.purge_output(); }
  size_t output_pending() override { return line_.output_pending(); }
  int poll_fd() const override { return line_.poll_fd(); }
  void close() override { line_.close(); }

 private:
  ScriptedLine& line_;
};


using socket_test::TcpPair;

class TodaysLines : public VisitTest {
 public:
  std::string door32_path() const { return dir + "/DOOR32.SYS"; }
  void write_door32(int comm, const std::string& handle) {
    write_bytes(door32_path(), std::to_string(comm) + "\r\n" + handle +
                                   "\r\n38400\r\nSynchronet 3.19\r\n2\r\nJOHN DOE\r\nJD\r\n10\r\n"
                                   "60\r\n1\r\n1\r\n");
  }
  // A runtime that opens its own line, as the program does.
  StartupError start_door32(int comm, const std::string& handle) {
    write_door32(comm, handle);
    rt = std::make_unique<DoorRuntime>(clock, console, ending);
    return rt->door_startup(door32_path(), users_path(), "");
  }
  // Keys the caller typed, as the runtime reads them.
  std::string keys(size_t want) {
    std::string out;
    for (int i = 0; i < 300 && out.size() < want; ++i) {
      if (DoorKey k = rt->door_getkey()) {
        out.push_back(static_cast<char>(k));
      } else {
        usleep(1000);
      }
    }
    return out;
  }
};

TEST_F(TodaysLines, ADoor32TelnetHandleIsTheCallersLine) {
  TcpPair pair;
  // The board hands the door a copy of its socket and keeps its own.
  ASSERT_EQ(start_door32(2, std::to_string(dup(pair.door))), StartupError::kNone)
      << rt->line_description();
  EXPECT_EQ(rt->caller_line(), CallerLine::kTelnet);
  EXPECT_TRUE(rt->port_active());
  EXPECT_FALSE(rt->local_visit);
  EXPECT_FALSE(rt->exit_pending);
  EXPECT_TRUE(rt->door_needs_dialout());
  EXPECT_EQ(rt->drop().full_name, "JOHN DOE ");  // as PCBoard holds a name of two words

  rt->door_print("Hello \xFF\r\n");
  rt->door_poll();
  EXPECT_TRUE(pair.client_received(300).ends_with("Hello \xFF\xFF\r\n"));

  // The client negotiates between keys; the door sees only the keys.
  const std::string typed = std::string("\xFF\xFB\x1F" "Y\r", 5) + std::string(1, '\0') +
                            std::string("\xFF\xFD\x01" "N\r\n", 6);
  ASSERT_EQ(send(pair.client, typed.data(), typed.size(), 0), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(keys(4), "Y\rN\r");

  // The client hangs up: the carrier is gone.
  ::close(pair.client);
  pair.client = -1;
  for (int i = 0; i < 100 && rt->door_carrier(); ++i) usleep(1000);
  EXPECT_EQ(rt->door_carrier(), 0);
}

TEST_F(TodaysLines, AHandleTheDoorCannotUseIsAStartUpError) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string file = dir + "/NOTES";
  write_bytes(file, "x");
  const int file_fd = ::open(file.c_str(), O_RDONLY);
  struct Case {
    const char* name;
    int comm;
    std::string handle;
    const char* why;
  } cases[] = {
      {"telnet handle not open", 2, "250", "not an open descriptor"},
      {"telnet handle a pipe", 2, std::to_string(pipe_fds[0]), "not a socket"},
      {"telnet handle a file", 2, std::to_string(file_fd), "not a socket"},
      {"serial handle a pipe", 1, std::to_string(pipe_fds[0]), "not a terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    write_board();
    EXPECT_EQ(start_door32(c.comm, c.handle), StartupError::kReadSystemFile);
    EXPECT_NE(rt->line_description().find(c.why), std::string::npos) << rt->line_description();
  }
  for (int fd : {pipe_fds[0], pipe_fds[1], file_fd}) ::close(fd);
}

// A board that gives its doors the caller on stdio has no descriptor to
// hand over (ENiGMA writes -1): with STDIO line 2 is never looked at;
// without it a handle that is no descriptor is a start-up error that says so.
TEST_F(TodaysLines, WithStdioTheDoor32HandleIsNotLookedAt) {
  struct Case {
    const char* handle;
    bool stdio;
    StartupError expected;
    const char* why;
  } cases[] = {
      {"-1", true, StartupError::kNone, ""},
      {"socket", true, StartupError::kNone, ""},
      {"", true, StartupError::kNone, ""},
      {"-1", false, StartupError::kReadSystemFile, "telnet handle -1: not a descriptor"},
      {"", false, StartupError::kReadSystemFile, "telnet handle (none): not a descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.handle) + (c.stdio ? " STDIO" : ""));
    reset();
    write_board();
    write_door32(2, c.handle);
    if (c.stdio) {
      make_runtime();  // the test's line stands for fd 0 and fd 1
      rt->caller_on_stdio = true;
    } else {
      rt = std::make_unique<DoorRuntime>(clock, console, ending);
    }
    EXPECT_EQ(rt->door_startup(door32_path(), users_path(), ""), c.expected)
        << rt->line_description();
    if (c.expected == StartupError::kNone) {
      EXPECT_EQ(rt->caller_line(), CallerLine::kStdio);
      EXPECT_FALSE(rt->exit_pending);
    } else {
      EXPECT_NE(rt->line_description().find(c.why), std::string::npos) << rt->line_description();
    }
  }
}

// A door started by inetd or socat for a telnet caller has the connection
// as fd 0 and fd 1: the STDIO caller's negotiation is consumed, not typed.
TEST_F(TodaysLines, ATelnetSocketAsStdioSpeaksTelnet) {
  using namespace socket_test;
  TcpPair pair;
  pair.send_client(std::string{IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC,
                               SE} +
                   "Y\r" + std::string(1, '\0'));
  write_board();
  rt = std::make_unique<DoorRuntime>(clock, console, ending);
  rt->caller_on_stdio = true;
  const int saved_in = dup(0), saved_out = dup(1);
  dup2(pair.door, 0);
  dup2(pair.door, 1);
  const StartupError e = rt->door_startup(drop_path(), users_path(), "");
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  ASSERT_EQ(e, StartupError::kNone);
  EXPECT_EQ(rt->line_description(), "stdio (telnet socket)");
  EXPECT_EQ(keys(2), "Y\r");
  rt->door_print("\xFF\r\n");
  for (int i = 0; i < 50 && rt->queued() > 0; ++i) rt->door_delay_ms(10);
  EXPECT_NE(pair.client_received().find("\xFF\xFF\r\n"), std::string::npos);
  (void)rt->door_shutdown();
}

TEST_F(TodaysLines, ASerialHandleIsAModemLineAndTypeZeroIsLocal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  write_board();
  ASSERT_EQ(start_door32(1, std::to_string(dup(slave))), StartupError::kNone)
      << rt->line_description();
  EXPECT_EQ(rt->caller_line(), CallerLine::kModem);
  EXPECT_FALSE(rt->door_needs_dialout());
  EXPECT_TRUE(rt->port_active());
  rt.reset();
  ::close(slave);
  ::close(master);

  reset();
  write_board();
  ASSERT_EQ(start_door32(0, "0"), StartupError::kNone);
  EXPECT_TRUE(rt->local_visit);
  EXPECT_EQ(rt->caller_line(), CallerLine::kNone);
}

TEST_F(TodaysLines, Utf8CallersGetTheirTextTranslated) {
  write_board();
  make_runtime();
  rt->utf8_caller = true;
  ASSERT_EQ(rt->door_startup(drop_path(), users_path()), StartupError::kNone);
  line->clear_written();
  rt->door_print("\x1b[1;37m\xC9\xCD\xBB\r\n");
  rt->door_poll();
  EXPECT_EQ(line->written(), "\x1b[1;37m\u2554\u2550\u2557\r\n");
  line->feed("\u00e9\u263a\r");
  EXPECT_EQ(keys(3), "\x82?\r");
}

// UTF8=AUTO: the caller's terminal is asked at start-up; a UTF-8 one gets
// UTF-8, a CP437 one or one that does not answer within a second CP437
// bytes. A key typed meanwhile is his first key.
TEST_F(TodaysLines, Utf8AutoAsksTheTerminal) {
  struct Case {
    const char* name;
    const char* answers;  // the two position reports; nullptr: none
    bool utf8;
    const char* result;   // for the trace
  };
  const Case cases[] = {
      {"a UTF-8 terminal", "\x1b[3;1R\x1b[3;2R", true, "UTF-8"},
      {"a CP437 terminal", "\x1b[3;1R\x1b[3;3R", false, "CP437"},
      {"no answer", nullptr, false, "no answer, CP437"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    write_board();
    make_runtime();
    rt->utf8_auto = true;
    if (c.answers) line->feed_at(clock.monotonic_ms() + 50, std::string("Y") + c.answers);
    const int64_t t0 = clock.monotonic_ms();
    ASSERT_EQ(rt->door_startup(drop_path(), users_path()), StartupError::kNone);
    EXPECT_LE(clock.monotonic_ms() - t0, 1100);
    EXPECT_EQ(rt->utf8_caller, c.utf8);
    EXPECT_STREQ(rt->utf8_probe_result(), c.result);
    EXPECT_EQ(line->written().substr(0, 10), "\x1b[6n\xC3\xA9\x1b[6n");
    line->clear_written();
    rt->door_print("\xC9\xCD\xBB");
    rt->door_poll();
    EXPECT_EQ(line->written(), c.utf8 ? "\u2554\u2550\u2557" : "\xC9\xCD\xBB");
    if (c.answers) {
      EXPECT_EQ(keys(1), "Y");
    }
    (void)rt->door_shutdown();
  }
}

TEST_F(TodaysLines, TheDialOutLineIsTakenForTheCallbackAndGivenBack) {
  write_board();
  make_runtime();
  rt->caller_on_stdio = true;
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  EXPECT_EQ(rt->caller_line(), CallerLine::kStdio);
  EXPECT_TRUE(rt->door_needs_dialout());
  EXPECT_FALSE(rt->door_dialout_configured());
  ScriptedLine modem(clock);
  ScriptedLine* dialout = &modem;
  dialout->set_dcd(false);
  rt->set_dialout_line(std::make_unique<LineHandle>(modem));
  EXPECT_TRUE(rt->door_dialout_configured());

  line->clear_written();
  rt->door_print("Stay on the line.\r\n");
  std::string error;
  ASSERT_TRUE(rt->door_open_dialout(error)) << error;
  EXPECT_TRUE(rt->on_dialout());
  // What the caller was told reached him before his line was set aside.
  EXPECT_EQ(line->written(), "Stay on the line.\r\n");

  // From now on the modem dialogue and the new call are the dial-out line's.
  rt->door_watch_off();
  rt->door_send_raw("ATZ\r");
  EXPECT_EQ(dialout->written(), "ATZ\r");
  EXPECT_EQ(rt->door_carrier(), 0);
  dialout->set_dcd(true);
  EXPECT_EQ(rt->door_carrier(), 0x80);
  dialout->feed("secret\r");
  EXPECT_EQ(keys(7), "secret\r");
  rt->door_print("Thanks");
  rt->door_poll();
  EXPECT_NE(dialout->written().find("Thanks"), std::string::npos);
  EXPECT_EQ(line->written(), "Stay on the line.\r\n");

  // Given back: hung up and closed, the caller's line in its place again.
  rt->door_release_dialout();
  EXPECT_FALSE(rt->on_dialout());
  EXPECT_FALSE(dialout->dtr());
  EXPECT_TRUE(dialout->is_closed());
  rt->door_print("Back");
  rt->door_poll();
  EXPECT_NE(line->written().find("Back"), std::string::npos);

  // Ending the caller's own session: his line hung up, nothing more sent.
  rt->door_end_caller_session();
  EXPECT_FALSE(line->dtr());
  line->clear_written();
  rt->door_print("nobody");
  rt->door_poll();
  EXPECT_EQ(line->written(), "");
}

// The dial-out line is made ready before the caller hears of a callback:
// its modem must answer ATZ with OK. A modem that keeps silent (or a line
// that closes) is an error naming the line, and the line is let go; one
// that answers is kept beside the caller's line until it is taken.
TEST_F(TodaysLines, TheDialOutModemMustAnswerBeforeTheLineIsReady) {
  struct Case {
    const char* name;
    const char* answer;  // to ATZ; nullptr: silence
    bool ready;
    const char* why;
  } cases[] = {
      {"OK", "\r\nOK\r\n", true, ""},
      {"echo and OK", "ATZ\r\r\nOK\r\n", true, ""},
      {"silence", nullptr, false, "the modem does not answer (no OK to ATZ within 5 seconds)"},
      {"ERROR", "\r\nERROR\r\n", false, "the modem does not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    write_board();
    make_runtime();
    rt->caller_on_stdio = true;
    ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
    ScriptedLine modem(clock);
    std::string to_modem;
    modem.set_responder([&](ScriptedLine& l, std::string_view bytes) {
      to_modem.append(bytes);
      if (c.answer && to_modem.ends_with("ATZ\r")) l.feed_at(clock.monotonic_ms() + 300, c.answer);
    });
    rt->set_dialout_line(std::make_unique<LineHandle>(modem));
    const int64_t t0 = clock.monotonic_ms();
    std::string error;
    EXPECT_EQ(rt->door_prepare_dialout(error), c.ready) << error;
    EXPECT_EQ(to_modem, "ATZ\r");
    EXPECT_FALSE(rt->on_dialout());
    if (!c.ready) {
      EXPECT_NE(error.find(std::string("KESTRO_DIALOUT: ") + c.why), std::string::npos) << error;
      EXPECT_GE(clock.monotonic_ms() - t0, 5000);
      EXPECT_TRUE(modem.is_closed());
      EXPECT_FALSE(modem.dtr());
      continue;
    }
    EXPECT_LT(clock.monotonic_ms() - t0, 1000);
    EXPECT_FALSE(modem.is_closed());
    // The caller is still the runtime's line until the line is taken.
    line->clear_written();
    rt->door_print("Calling you back now.\r\n");
    rt->door_poll();
    EXPECT_EQ(line->written(), "Calling you back now.\r\n");
    ASSERT_TRUE(rt->door_open_dialout(error)) << error;
    EXPECT_TRUE(rt->on_dialout());
    rt->door_send_raw("ATDT5550123\r");
    EXPECT_TRUE(to_modem.ends_with("ATDT5550123\r"));
    rt->door_release_dialout();
    EXPECT_TRUE(modem.is_closed());
  }
}

// A line made ready and never taken (the caller left before the
// announcement) is hung up and closed with the rest of the visit.
TEST_F(TodaysLines, ADialOutLineMadeReadyIsLetGoAtShutDown) {
  write_board();
  make_runtime();
  rt->caller_on_stdio = true;
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  ScriptedLine modem(clock);
  modem.set_responder([&](ScriptedLine& l, std::string_view) { l.feed("\r\nOK\r\n"); });
  rt->set_dialout_line(std::make_unique<LineHandle>(modem));
  std::string error;
  ASSERT_TRUE(rt->door_prepare_dialout(error)) << error;
  (void)rt->door_shutdown();
  EXPECT_TRUE(modem.is_closed());
  EXPECT_FALSE(modem.dtr());
}

// Once the callback is announced the caller's line is not needed: his
// hang-up, the board's first SIGTERM and the end of his line stop nothing;
// the sysop's SIGINT, or a second SIGTERM, still ends the visit.
TEST_F(TodaysLines, AReleasedCallerLeavingStopsNothingButTheSysopStill) {
  struct Case {
    const char* name;
    void (*after)();  // what comes after the board's SIGHUP and SIGTERM
    bool stops;
  } cases[] = {
      {"nothing more", [] {}, false},
      {"a second SIGTERM", [] { request_terminate(); }, true},
      {"SIGINT", [] { (void)raise(SIGINT); }, true},
  };
  install_break_handlers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    (void)take_break_request();
    (void)take_hangup_request();
    write_board();
    make_runtime();
    rt->caller_on_stdio = true;
    ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
    ScriptedLine modem(clock);
    rt->set_dialout_line(std::make_unique<LineHandle>(modem));
    std::string error;
    ASSERT_TRUE(rt->door_open_dialout(error)) << error;
    rt->door_release_caller();
    line->fail(IoStatus::closed);  // his terminal is gone too
    request_hangup();
    request_terminate();
    rt->door_delay(10);
    EXPECT_FALSE(rt->exit_pending);
    EXPECT_EQ(rt->door_carrier(), 0x80) << "the dial-out line's carrier";
    c.after();
    rt->door_delay(1);
    EXPECT_EQ(rt->exit_pending, c.stops);
    EXPECT_EQ(rt->exit_reason, 0);
    rt.reset();  // every signal is obeyed again afterwards
    request_hangup();
    EXPECT_TRUE(take_break_request());
    (void)take_hangup_request();
  }
}

TEST_F(TodaysLines, ShutDownGivesBackADialOutLineStillInUse) {
  write_board();
  make_runtime();
  rt->caller_on_stdio = true;
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  ScriptedLine modem(clock);
  ScriptedLine* dialout = &modem;
  rt->set_dialout_line(std::make_unique<LineHandle>(modem));
  std::string error;
  ASSERT_TRUE(rt->door_open_dialout(error));
  (void)rt->door_shutdown();
  EXPECT_FALSE(rt->on_dialout());
  EXPECT_FALSE(dialout->dtr());
  EXPECT_TRUE(dialout->is_closed());
  EXPECT_TRUE(line->is_closed());
}

TEST_F(TodaysLines, ADialOutLineThatClosesAtOnceIsNotTaken) {
  write_board();
  make_runtime();
  rt->caller_on_stdio = true;
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  auto modem = std::make_unique<ScriptedLine>(clock);
  modem->fail(IoStatus::closed);  // another node's emulator client: closed at once
  rt->set_dialout_line(std::move(modem));
  std::string error;
  EXPECT_FALSE(rt->door_open_dialout(error));
  EXPECT_NE(error.find("closed at once"), std::string::npos) << error;
  EXPECT_FALSE(rt->on_dialout());
  rt->door_print("still here");
  rt->door_poll();
  EXPECT_NE(line->written().find("still here"), std::string::npos);
}

TEST_F(TodaysLines, AHangUpSignalWithTheStdioCallerGoneIsALostCarrier) {
  struct Case {
    bool carrier;
    uint8_t reason;
    bool remote_off;
  } cases[] = {{true, 0, false}, {false, 1, true}};  // a sysop's break / the caller's hang-up
  for (const auto& c : cases) {
    reset();
    write_board();
    make_runtime();
    rt->caller_on_stdio = true;
    ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
    line->set_dcd(c.carrier);
    request_break();
    rt->door_poll();
    EXPECT_TRUE(rt->exit_pending);
    EXPECT_EQ(rt->exit_reason, c.reason);
    EXPECT_EQ(rt->remote_off, c.remote_off);
  }
}

TEST_F(TodaysLines, AMissingDialOutLineIsAnError) {
  write_board();
  make_runtime();
  rt->caller_on_stdio = true;
  ASSERT_EQ(rt->door_startup(drop_path(), users_path(), ""), StartupError::kNone);
  setenv("KESTRO_DIALOUT", "ip232:127.0.0.1:1", 1);
  EXPECT_TRUE(rt->door_dialout_configured());
  std::string error;
  EXPECT_FALSE(rt->door_open_dialout(error));
  EXPECT_NE(error.find("KESTRO_DIALOUT (ip232:127.0.0.1:1)"), std::string::npos) << error;
  EXPECT_FALSE(rt->on_dialout());
  unsetenv("KESTRO_DIALOUT");
  EXPECT_FALSE(rt->door_dialout_configured());
}

}  // namespace
}  // namespace kestro::rt_test
