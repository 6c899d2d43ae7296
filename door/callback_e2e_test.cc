// The callback over a modem: the dialer and the runtime on an ip232 line to
// the fake Hayes modem, which plays the callee. The modem runs in real time
// on its own thread, so the door's clock here is a manual clock that also
// lets a sliver of real time pass at each sleep (1/2000 of it): the door's
// seconds of waiting pass in milliseconds, and the modem still gets to
// answer in between. Assertions are on order and outcome, never on real
// times.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/dialer.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/users_record.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "platform/console_memory.h"
#include "platform/line_ip232.h"
#include "platform/program_exit.h"
#include "runtime/door_runtime.h"
#include "setup/door_config.h"
#include "tools/fake_modem/fake_modem.h"

namespace kestro {
namespace {

using Kind = ModemEvent::Kind;
using Answer = CalleeScript::Answer;

constexpr std::string_view kDial = "ATX4Q0DT5550123";

// Manual time that also lets real time pass, 1 ms for every 2000 slept: a
// 30-second wait for the callee is 15 ms of the modem's time.
class ScaledClock final : public Clock {
 public:
  static constexpr int64_t kScale = 2000;
  explicit ScaledClock(const DateTime& start) : manual_(start) {
    // The door sleeps 20 ms at a time, 10 us here: without this each would
    // take the kernel's default slack of 50 us.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  DateTime local_now() const override { return manual_.local_now(); }
  int64_t monotonic_ms() const override { return manual_.monotonic_ms(); }
  void sleep_ms(int64_t ms) override {
    if (ms <= 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / kScale));
    manual_.advance_ms(ms);
  }

 private:
  ManualClock manual_;
};

DateTime visit_start() {
  DateTime t;
  t.year = 1992;
  t.month = 4;
  t.day = 1;
  t.hour = 14;
  return t;
}

void write_bytes(const std::string& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

class CallbackOverModem : public ::testing::Test {
 public:
  void SetUp() override {
    (void)take_break_request();
    char tmpl[] = "/tmp/kestro-cb-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    cfg = default_door_config();
    cfg.dial_command = "ATX4Q0DT";
    cfg.reset_before_dial = 'N';
    cfg.connect_wait_seconds = 30;
    cfg.line_clear_seconds = 5;
    // The caller is online when the door starts.
    script.online_at_connect = CalleeScript::answering(Answer::connect);
  }

  void TearDown() override {
    rt.reset();
    modem.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Starts the modem and a remote visit on it.
  void start() {
    DropInfo drop;
    drop.screen_on = true;
    drop.caller_ansi = true;
    drop.dte_speed = "38400";
    drop.connect_speed = "9600 ";
    drop.user_record_number = 1;
    drop.first_name = "JOHN";
    drop.full_name = "JOHN DOE";
    drop.drop_password = "SECRET";
    drop.minutes_left = 60;
    drop.node_number = "1";
    drop.event_time = "03:00";
    drop.com_port = 1;
    drop.com_port_digit = '1';
    const std::vector<uint8_t> sys = encode_pcboard_sys_new(drop);
    write_bytes(dir + "/PCBOARD.SYS", sys.data(), sys.size());
    UserRecord user;
    user.name = "JOHN DOE";
    user.password = "SECRET";
    user.security_level = 10;
    const auto rec = encode_user_record(user);
    write_bytes(dir + "/USERS", rec.data(), rec.size());

    modem = std::make_unique<FakeModem>(script);
    ASSERT_NE(modem->port(), 0) << modem->error();
    Ip232Line::Opened o = Ip232Line::connect("127.0.0.1", modem->port(), clock);
    ASSERT_TRUE(o.line) << o.error;
    rt = std::make_unique<DoorRuntime>(clock, console, ending, std::move(o.line));
    ASSERT_EQ(rt->door_startup(dir + "/PCBOARD.SYS", dir + "/USERS"), StartupError::kNone);
    ASSERT_TRUE(rt->port_active());
  }

  DialOutcome dial() {
    DialerLog log;
    log.write_log = [this](std::string_view t) { callers.emplace_back(t); };
    Dialer d(*rt, cfg, std::move(log));
    return d.dial_attempts(kDial);
  }

  // The modem's events from the first DTR drop on, as "kind text" lines,
  // leaving out the OK results.
  std::vector<std::string> modem_story() const {
    std::vector<std::string> out;
    bool started = false;
    for (const ModemEvent& e : modem->events()) {
      if (e.kind == Kind::dtr && !e.on) started = true;
      if (!started) continue;
      if (e.kind == Kind::result && e.text == "OK") continue;
      std::string s = to_string(e.kind);
      if (e.kind == Kind::dtr || e.kind == Kind::carrier) s += e.on ? " on" : " off";
      if (!e.text.empty()) s += " " + e.text;
      out.push_back(s);
    }
    return out;
  }

  ScaledClock clock{visit_start()};
  MemoryConsole console;
  ProgramEnd ending;
  FakeModemScript script;
  DoorConfig cfg;
  std::unique_ptr<FakeModem> modem;
  std::unique_ptr<DoorRuntime> rt;
  std::vector<std::string> callers;
  std::string dir;
};

using Lines = std::vector<std::string>;

TEST_F(CallbackOverModem, ConnectOnTheFirstTryGivesTheNewCallToTheDoor) {
  CalleeScript callee = CalleeScript::answering(Answer::connect, 1);
  callee.speed = 9600;
  script.dials = {callee};
  start();
  EXPECT_EQ(dial(), DialOutcome::connected);
  EXPECT_TRUE(callers.empty());
  // The modem records the carrier just after reporting it.
  ASSERT_TRUE(modem->wait_for_kind(Kind::carrier, 500, 3));
  EXPECT_EQ(modem_story(), (Lines{"dtr off", "carrier off", "hangup dtr",  // the old call
                                  "dtr on", "dtr off", "dtr on",           // reset
                                  "command ATH1", "command ATH0",
                                  "command ATX4Q0DT5550123", "dial 5550123",
                                  "result CONNECT 9600", "carrier on"}));
  // The new call carries the door's output to the callee.
  EXPECT_FALSE(rt->exit_pending);
  rt->door_print("This is the BBS calling");
  rt->door_delay(1);
  EXPECT_TRUE(modem->wait_for(
      [](const std::vector<ModemEvent>& evs) {
        std::string data;
        for (const ModemEvent& e : evs)
          if (e.kind == Kind::data) data += e.text;
        return data.find("This is the BBS calling") != std::string::npos;
      },
      500));
}

TEST_F(CallbackOverModem, BusyTwiceFailsWithTheLogLines) {
  script.dials = {CalleeScript::answering(Answer::busy, 1), CalleeScript::answering(Answer::busy, 1)};
  start();
  EXPECT_EQ(dial(), DialOutcome::failed_twice);
  EXPECT_EQ(callers, (Lines{"     ** First call FAILED, Attempting a SECOND CALL",
                            "     ** Verify ABORTED due to - BUSY",
                            "     ** Second call FAILED.....................",
                            "     ** Verify ABORTED due to NO CARRIER - BUSY",
                            "     ** Verify ABORTED due to - BUSY"}));
  size_t dials = 0, busy = 0;
  for (const ModemEvent& e : modem->events()) {
    dials += e.kind == Kind::dial;
    busy += e.kind == Kind::result && e.text == "BUSY";
  }
  EXPECT_EQ(dials, 2u);
  EXPECT_EQ(busy, 2u);
  EXPECT_FALSE(modem->online());
}

TEST_F(CallbackOverModem, NoAnswerIsHungUpSoTheModemNeverStaysDialling) {
  cfg.connect_wait_seconds = 3;
  script.dials = {CalleeScript::answering(Answer::silence),
                  CalleeScript::answering(Answer::silence)};
  start();
  EXPECT_EQ(dial(), DialOutcome::failed_twice);
  EXPECT_EQ(callers.back(), "     ** Verify ABORTED due to - NO CARRIER");
  // Every dial is followed by a hang-up before anything else is dialled,
  // and the last one before the dialer returned.
  const Lines story = modem_story();
  int open_dials = 0;
  for (const std::string& s : story) {
    if (s.starts_with("dial ")) {
      EXPECT_EQ(open_dials, 0) << "dialled while a dial was running";
      ++open_dials;
    }
    if (s == "hangup dtr") open_dials = 0;
  }
  EXPECT_EQ(open_dials, 0) << "left dialling";
  EXPECT_EQ(story.back(), "command ATH0");
  EXPECT_TRUE(modem->dtr());
}

TEST_F(CallbackOverModem, NoDialtoneThenConnect) {
  script.dials = {CalleeScript::answering(Answer::no_dialtone, 1),
                  CalleeScript::answering(Answer::connect, 1)};
  start();
  EXPECT_EQ(dial(), DialOutcome::connected);
  EXPECT_EQ(callers, (Lines{"     ** First call FAILED, Attempting a SECOND CALL",
                            "     ** Verify ABORTED due to - NO DIALTONE"}));
  ASSERT_TRUE(modem->wait_for_kind(Kind::carrier, 500, 3));
  EXPECT_TRUE(modem->online());
}

}  // namespace
}  // namespace kestro
