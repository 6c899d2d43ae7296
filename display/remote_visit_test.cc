// Remote visits of the display door over the fake Hayes modem: the door
// opens COM1 itself (DOS_COM1=ip232:...) and the modem plays the caller who
// is online when the door starts. The door's clock is manual time that lets
// a sliver of real time pass at each sleep, so the modem, which runs in
// real time on its own thread, gets to act while the door waits.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_test_util.h"
#include "terminal/keys.h"
#include "fake_modem/fake_modem.h"

namespace kestro::macdsp {
namespace {

using namespace testing;
using Kind = ModemEvent::Kind;
using Answer = CalleeScript::Answer;

constexpr int kGapMs = 40;  // real time between the caller's keys
constexpr int kModemWaitMs = 5000;  // a bound, not a delay: waits end when the modem has acted

// Manual time that also lets real time pass: 10 microseconds a millisecond.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(const DateTime& start) : manual_(start) {}
  DateTime local_now() const override { return manual_.local_now(); }
  int64_t monotonic_ms() const override { return manual_.monotonic_ms(); }
  void sleep_ms(int64_t ms) override {
    if (ms <= 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
    manual_.advance_ms(ms);
  }

 private:
  ManualClock manual_;
};

class RemoteVisit : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.drop.connect = "9600";
    board_.drop.com_port = '1';
    board_.write_file("CALLER", "");
  }

  void start_modem(CalleeScript callee) {
    FakeModemScript script;
    script.online_at_connect = std::move(callee);
    modem_ = std::make_unique<FakeModem>(std::move(script));
    ASSERT_NE(modem_->port(), 0) << modem_->error();
  }

  static CalleeScript caller(const std::vector<std::string>& keys, int hangup_after_ms = -1) {
    CalleeScript c = CalleeScript::answering(Answer::connect);
    c.speed = 9600;
    for (const std::string& k : keys) c.keys.push_back({kGapMs, k});
    c.hangup_after_ms = hangup_after_ms;
    return c;
  }
  // A caller who types each run of keys (an empty run: nothing) once
  // `prompt` has reached him: the door empties its input when it starts to
  // read an answer, so keys typed before a busy machine's door got there
  // would be lost and the door would wait out the caller's time.
  static CalleeScript caller_at(const std::string& prompt, const std::vector<std::string>& keys,
                                int hangup_after_ms = -1) {
    CalleeScript c = caller(keys, hangup_after_ms);
    c.type_after_text = prompt;
    return c;
  }

  int visit() {
    board_.write();
    drop_before_ = slurp(board_.file("PCBOARD.SYS"));
    log_before_ = slurp(board_.file("CALLER"));
    const std::string target = "ip232:127.0.0.1:" + std::to_string(modem_->port());
    DisplaySurroundings s{clock_, console_, nullptr, {}, {}};
    s.line_options.getenv = [target](const std::string& name) -> std::optional<std::string> {
      if (name == "DOS_COM1") return target;
      return std::nullopt;
    };
    const int code = macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s);
    modem_->wait_for_clients_gone(kModemWaitMs);
    return code;
  }

  std::string screen_text() {
    std::string out;
    for (int r = 0; r < kWindowRows; ++r) out += console_.screen().row_text(r) + "\n";
    return out;
  }

  BoardDir board_;
  ScaledClock clock_{kMorning};
  MemoryConsole console_;
  std::unique_ptr<FakeModem> modem_;
  std::string drop_before_, log_before_;
};

TEST_F(RemoteVisit, AnsiCallerSeesTheGraphicsScreenInColour) {
  board_.write_file("NEWS", "plain news\r\n");
  board_.write_file("NEWSG", "@X1EHello @FIRST@@X07\r\n@WAIT@\r\nbye\r\n");
  start_modem(caller_at("Press (Enter) to continue? ", {"\r"}));
  EXPECT_EQ(visit(), 0);
  const std::string got = modem_->received_data();
  EXPECT_NE(got.find("\x1b[40m\x1b[2J\r\n\r\n\r\n\x1b[0;44;1;33mHello JOHN\x1b[0m\r\n"
                     "Press (Enter) to continue? \r\nbye\r\n"),
            std::string::npos)
      << shown(got);
  EXPECT_EQ(got.find("plain news"), std::string::npos);
  // A normal end: both files byte for byte as they were, the line not hung up.
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), drop_before_);
  EXPECT_EQ(slurp(board_.file("CALLER")), log_before_);
  for (const ModemEvent& e : modem_->events())
    if (e.kind == Kind::dtr) {
      EXPECT_TRUE(e.on) << "DTR dropped on a normal end";
    }
  // The local screen shows what the caller got.
  EXPECT_NE(screen_text().find("Hello JOHN"), std::string::npos) << screen_text();
  EXPECT_EQ(console_.screen().row_text(23).substr(0, 9), "3 (9600) ");
}

TEST_F(RemoteVisit, CarrierDroppedDuringWaitLogsOffOnce) {
  board_.write_file("NEWS", "before\r\n@WAIT@\r\nafter\r\n");
  board_.write_file("LOGOFF", "LOGOFF SCREEN\r\n");
  start_modem(caller_at("Press (Enter) to continue? ", {""}, 100));
  EXPECT_EQ(visit(), 0);
  const std::string got = modem_->received_data();
  EXPECT_NE(got.find("Press (Enter) to continue? "), std::string::npos) << shown(got);
  EXPECT_EQ(got.find("after"), std::string::npos);
  EXPECT_EQ(got.find("LOGOFF SCREEN"), std::string::npos);  // no log-off screen
  EXPECT_NE(screen_text().find("Carrier Lost..."), std::string::npos) << screen_text();
  const std::string log = slurp(board_.file("CALLER"));
  ASSERT_EQ(log.size(), 3u * 64) << shown(log);
  EXPECT_EQ(log.substr(0, 21), "      Minutes Used: 0");
  EXPECT_EQ(log.substr(64, 47), "03-02-92 (07:30) (3) JOHN Q PUBLIC Off Normally");
  const std::string drop = slurp(board_.file("PCBOARD.SYS"));
  EXPECT_EQ(drop.substr(0, 9), drop_before_.substr(0, 9));
  EXPECT_EQ(drop.substr(9), std::string(119, ' '));
}

TEST_F(RemoteVisit, CarrierDroppedDuringTheTimeUpLogOffWritesTheLinesOnce) {
  // The time is up at start; the log-off screen waits at @WAIT@ and the
  // caller hangs up there: the log-off that runs finishes, no second one.
  board_.drop.minutes_left = -1;
  board_.write_file("NEWS", "news\r\n");
  board_.write_file("LOGOFF", "LOGOFF SCREEN\r\n@WAIT@\r\nafter wait\r\n");
  start_modem(caller_at("Press (Enter) to continue? ", {""}, 100));
  EXPECT_EQ(visit(), 0);
  const std::string got = modem_->received_data();
  EXPECT_NE(got.find("Time Limit Exceeded!!"), std::string::npos) << shown(got);
  EXPECT_NE(got.find("LOGOFF SCREEN"), std::string::npos) << shown(got);
  EXPECT_EQ(got.find("after wait"), std::string::npos) << shown(got);
  const std::string log = slurp(board_.file("CALLER"));
  EXPECT_EQ(log.size(), 3u * 64) << shown(log);
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")).substr(9), std::string(119, ' '));
}

TEST_F(RemoteVisit, SysopHangsUpWithF8) {
  board_.write_file("NEWS", "@WAIT@\r\nafter\r\n");
  start_modem(caller({}));
  console_.push_key(function_key(8));
  EXPECT_EQ(visit(), 0);
  const std::string got = modem_->received_data();
  EXPECT_NE(got.find("Automatic Disconnect...."), std::string::npos) << shown(got);
  EXPECT_EQ(got.find("after"), std::string::npos);
  EXPECT_EQ(slurp(board_.file("CALLER")).size(), 3u * 64);
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")).substr(9), std::string(119, ' '));
  bool dtr_dropped = false;
  for (const ModemEvent& e : modem_->events()) dtr_dropped = dtr_dropped || (e.kind == Kind::dtr && !e.on);
  EXPECT_TRUE(dtr_dropped);
}

TEST_F(RemoteVisit, CallerInputEchoAndBell) {
  // "ns" then a third character beyond the more prompt's two: a BEL; NS
  // ends the prompt.
  board_.write_file("NEWS", "@MORE@[@OPTEXT@]\r\n");
  start_modem(caller_at("More? ", {"nsx\r"}));
  EXPECT_EQ(visit(), 0);
  const std::string got = modem_->received_data();
  EXPECT_NE(got.find("(Help), More? ns\a"), std::string::npos) << shown(got);
  EXPECT_NE(got.find("[NS]"), std::string::npos) << shown(got);
}

TEST_F(RemoteVisit, PortThatCannotBeOpened) {
  board_.drop.com_port = '2';  // DOS_COM2 names a loopback port nobody listens on
  board_.write_file("NEWS", "news\r\n");
  board_.write();
  DisplaySurroundings s{clock_, console_, nullptr, {}, {}};
  s.line_options.getenv = [](const std::string& name) -> std::optional<std::string> {
    if (name == "DOS_COM2") return std::string("ip232:127.0.0.1:1");
    return std::nullopt;
  };
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s), kStatusPortError);
  EXPECT_NE(screen_text().find("Can't Open Com Port"), std::string::npos) << screen_text();
}

TEST_F(RemoteVisit, NonStandardPortFromPcboardDat) {
  // COM3 at 3E8h IRQ 5 opens (vector 0Dh); IRQ 16 ends with 0 and says why.
  start_modem(caller({}));
  board_.drop.com_port = '3';
  board_.dat_[158] = "5";
  board_.dat_[159] = "3e8";
  board_.write_file("NEWS", "news\r\n");
  board_.write();
  ProgramEnd ending;
  const std::string target = "ip232:127.0.0.1:" + std::to_string(modem_->port());
  DisplaySurroundings s{clock_, console_, nullptr, {}, {}};
  s.line_options.getenv = [target](const std::string& name) -> std::optional<std::string> {
    if (name == "DOS_COM3") return target;
    return std::nullopt;
  };
  {
    DisplayDoor door(s, ending);
    EXPECT_EQ(run_program([&] { return door.run({board_.dir(), board_.file("NEWS").string()}); }), 0);
    EXPECT_EQ(door.port().name, "COM3");
    EXPECT_EQ(door.port().base_address, 0x3E8);
    EXPECT_EQ(door.port().vector, 0x0D);
    EXPECT_EQ(door.port().mask_bit, 0x20);
    EXPECT_EQ(door.port().setting, "9600N81");
  }
  // The door has closed the line; the modem's thread reads what was still on
  // its way before it sees the client leave.
  modem_->wait_for_kind(Kind::client_left, kModemWaitMs);
  EXPECT_NE(modem_->received_data().find("news"), std::string::npos);

  MemoryConsole console;
  board_.drop.com_port = '4';
  board_.dat_[158] = "16";
  board_.write();
  DisplaySurroundings s2{clock_, console, nullptr, {}, {}};
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s2), 0);
  EXPECT_NE(console.screen().row_text(0).find("COM4: IRQ 16"), std::string::npos)
      << console.screen().row_text(0);
}

}  // namespace
}  // namespace kestro::macdsp
