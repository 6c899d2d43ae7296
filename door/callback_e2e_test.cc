// The callback over a modem: the dialer and the runtime on an ip232 line to
// the fake Hayes modem, which plays the callee; then whole remote visits of
// the door (kestro_main) on that modem, from the opening questions through
// the callback to the password, the upgrade or the log-off.
//
// The modem runs in real time on its own thread. The door's clock is a
// manual clock that lets 1/2000 of each sleep pass in real time, and that
// waits for the modem whenever the modem's script owes the door an answer:
// the door's seconds of waiting pass in milliseconds, yet the door never
// outruns a modem that is about to answer. Assertions are on order and
// outcome, never on real times.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/callback_test_support.h"
#include "door/dialer.h"
#include "door/door.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/users_record.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "line/line_ip232.h"
#include "platform/program_exit.h"
#include "runtime/door_runtime.h"
#include "sample/sample_board.h"
#include "formats/door_config.h"
#include "fake_modem/fake_modem.h"

namespace kestro {
namespace {

// The log-off line: the visit's date and start time, node and name.
const std::regex kLogOffLine(R"(03/02/92 \(07:00:[0-5][0-9]\) \(1\) NEW CALLER Off Via Kestro)");

using namespace callback_test;
using Kind = ModemEvent::Kind;
using Answer = CalleeScript::Answer;

constexpr std::string_view kDial = "ATX4Q0DT5550123";

// Makes `clock` wait (really, boundedly) while the modem is behind its
// script, and while the door's own output is still on its way to the modem:
// a line runs at its own speed, not at the door's compressed seconds, so
// "wait 2 seconds, then drop DTR" must still let the text before it arrive.
// `line` points at the door's line while it exists.
// With `await_client` set, the modem is also behind until a client has
// connected and had its first status report (a door that opens its line
// waits a second of its time for that report, which is no real time here).
void settle_on(ScaledClock& clock, const FakeModem& modem, const FakeModemScript& script,
               Line* const* line, const bool* await_client = nullptr) {
  clock.set_settle([&modem, &script, line, await_client] {
    (void)modem.wait_for(
        [&script, await_client](const std::vector<ModemEvent>& evs) {
          if (await_client && *await_client &&
              std::none_of(evs.begin(), evs.end(), [](const ModemEvent& e) {
                return e.kind == Kind::client_connected;
              }))
            return false;
          return !modem_behind(script, evs);
        },
        200);
    for (int i = 0; i < 2000 && *line && (*line)->output_pending() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
}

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
    clock.set_settle(nullptr);
    door_line = nullptr;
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
    settle_on(clock, *modem, script, &door_line);
    Ip232Line::Opened o = Ip232Line::connect("127.0.0.1", modem->port(), clock);
    ASSERT_TRUE(o.line) << o.error;
    auto line = std::move(o.line);
    door_line = line.get();
    rt = std::make_unique<DoorRuntime>(clock, console, ending, std::move(line));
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
  Line* door_line = nullptr;  // owned by rt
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
  ASSERT_TRUE(modem->wait_for_kind(Kind::carrier, 5000, 3));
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
      5000));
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
  // and the last one before the dialer returned. Its "ATH0" may still be on
  // its way to the modem's thread when the dialer returns.
  (void)modem->wait_for(
      [](const std::vector<ModemEvent>& evs) {
        // an ATH0 after the last dial
        for (auto e = evs.rbegin(); e != evs.rend() && e->kind != Kind::dial; ++e)
          if (e->kind == Kind::command && e->text == "ATH0") return true;
        return false;
      },
      5000);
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
  ASSERT_TRUE(modem->wait_for_kind(Kind::carrier, 5000, 3));
  EXPECT_TRUE(modem->online());
}

// ---- Whole remote visits ------------------------------------------------------------

// The sysop's keyboard, typing the caller's answers to the opening questions
// as a person would: a key is there only once the door has waited since the
// last one (a screen being shown drops keys typed ahead of it). Every row
// shown is remembered, so that a test can ask what the sysop saw.
class PacedKeys final : public Console {
 public:
  explicit PacedKeys(const Clock& clock) : clock_(clock), last_ms_(clock.monotonic_ms()) {}
  TextScreen& screen() override { return inner_.screen(); }
  std::optional<PcKey> poll_key() override {
    if (inner_.keys_waiting() == 0 || clock_.monotonic_ms() == last_ms_) return std::nullopt;
    last_ms_ = clock_.monotonic_ms();
    return inner_.poll_key();
  }
  bool input_ended() const override { return false; }  // a remote visit: the sysop stays
  void refresh() override {
    for (int r = 0; r < kScreenRows; ++r) {
      std::string row = inner_.screen().row_text(r);
      if (seen_.insert(row).second) order_.push_back(std::move(row));
    }
  }
  void suspend() override {}
  void resume() override {}
  bool is_terminal() const override { return false; }
  void type(std::string_view keys) { inner_.push_keys(keys); }
  void press(PcKey key) { inner_.push_key(key); }
  // A fresh keyboard and screen, for the next case of a table.
  void reset() {
    inner_ = MemoryConsole();
    seen_.clear();
    order_.clear();
    last_ms_ = clock_.monotonic_ms();
  }
  bool showed(std::string_view text) const {
    for (const std::string& row : order_)
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  std::string dump() const {
    std::string out;
    for (const std::string& row : order_) out += row + "\n";
    return out;
  }

 private:
  const Clock& clock_;
  MemoryConsole inner_;
  std::set<std::string> seen_;
  std::vector<std::string> order_;
  int64_t last_ms_;
};

// Enter for the logo and banner pauses, no long distance, no help, C, the
// number 555-0123, confirmed, no MNP modem, Enter at the callback notice.
constexpr std::string_view kAnswersToTheCallback = "\n\nN\nN\nC\n555\n0123\nY\nN\n\n";

// The callee's modem answers 1 ms after the dial and the callee types his
// keys, each run `gap_ms` after the door's password prompt for it (not at a
// fixed time after the connect: the door empties its input when the carrier
// comes, so keys typed before a busy machine's door got that far were lost).
CalleeScript callee_typing(std::vector<std::string> keys, int gap_ms = 15) {
  CalleeScript c = CalleeScript::answering(Answer::connect, 1);
  c.speed = 9600;
  for (std::string& k : keys) c.keys.push_back({gap_ms, std::move(k)});
  c.type_after_text = "(dots will echo) =>";
  return c;
}

class RemoteCallbackVisit : public WholeCallbackTest {
 public:
  void SetUp() override {
    WholeCallbackTest::SetUp();
    if (HasFatalFailure()) return;
    drop = sample_board().drop;
    drop.caller_ansi = false;
    drop.graphics_on = false;
    drop.connect_speed = "9600";
    drop.com_port = 1;
    drop.com_port_digit = '1';
    users = sample_board().users;
    // The caller is online on the first call when the door starts.
    script.online_at_connect = CalleeScript::answering(Answer::connect);
  }

  void TearDown() override {
    unsetenv("DOS_COM1");
    WholeCallbackTest::TearDown();
  }

  // Writes the board, starts the modem and runs the door to its exit code.
  int visit() {
    EXPECT_EQ(write_board_files(".", SampleBoard{cfg, drop, users}), "");
    users_before = slurp("USERS");
    pcb_before = slurp("PCBOARD.SYS");

    modem = std::make_unique<FakeModem>(script);
    EXPECT_NE(modem->port(), 0) << modem->error();
    // A line that stalls on purpose is not waited for.
    settle_on(clock, *modem, script, settle_on_output ? &door_line : &no_line, &await_client);
    std::unique_ptr<Line> line;
    if (door_opens.empty()) {
      Ip232Line::Opened o = Ip232Line::connect("127.0.0.1", modem->port(), clock);
      EXPECT_TRUE(o.line) << o.error;
      line = std::move(o.line);
      door_line = line.get();
    } else {
      EXPECT_EQ(setenv("DOS_COM1", door_opens.c_str(), 1), 0);
    }
    if (!typed_keys_set) keys.type(kAnswersToTheCallback);
    KestroSurroundings s{clock, keys, std::move(line), door_opens.empty(), recording_runner()};
    const int code = kestro_main({"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, std::move(s));
    door_line = nullptr;  // gone with the door's runtime
    return code;
  }

  UserRecord user_after(int record) const {
    const std::string u = slurp(dir / "USERS");
    return decode_user_record(Bytes(reinterpret_cast<const uint8_t*>(u.data()) +
                                        (record - 1) * kUsersRecordSize,
                                    kUsersRecordSize));
  }
  // The log-off every failed verification ends with.
  void expect_logged_off() const {
    const std::vector<std::string> lines = callers_lines();
    ASSERT_GE(lines.size(), 5u);
    // The stamp is the door's start time: the first carrier report may take
    // a real moment to come, during which the scaled clock moves on.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"        Preforming Auto LOGOFF", "        Kestro Closed",
                                        lines[lines.size() - 3], lines[lines.size() - 2],
                                        std::string(62, '*')}));
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], kLogOffLine)) << lines[lines.size() - 2];
    EXPECT_TRUE(lines[lines.size() - 3].starts_with("      Minutes Used: "));
    const std::string pcb = slurp(dir / "PCBOARD.SYS");
    ASSERT_EQ(pcb.size(), pcb_before.size());
    EXPECT_EQ(pcb.substr(0, 9), pcb_before.substr(0, 9));
    EXPECT_EQ(pcb.substr(9, 119), std::string(119, ' '));
    EXPECT_EQ(slurp(dir / "USERS"), users_before);
    EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON"), "");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/FILE:NODETALY.DAT", "/NODE:1",
                                                     "/NAME:NEW", "CALLER", "/CITY:CLEARWATER,",
                                                     "FL"}));
  }

  PacedKeys keys{clock};
  DropInfo drop;
  std::vector<UserRecord> users;
  Line* door_line = nullptr;  // owned by the door's runtime while it runs
  Line* no_line = nullptr;
  bool settle_on_output = true;  // the clock waits for the door's output to leave
  std::string door_opens;        // the door opens DOS_COM1 = this itself ("": injected)
  bool typed_keys_set = false;   // keys typed by the test instead of the callback's
  bool await_client = false;     // the clock waits for the modem's first report
  std::string users_before, pcb_before;
};

TEST_F(RemoteCallbackVisit, ConnectedCalleeWithTheRightPasswordIsUpgraded) {
  script.dials = {callee_typing({"secret\r"})};
  const int code = visit();
  ASSERT_EQ(code, 60) << keys.dump();

  // The callee was greeted on the new call and asked for his password,
  // which went back to him as dots only.
  const std::string sent = sent_to_callee();
  EXPECT_NE(sent.find(" This is The Lantern Hall BBS calling for NEW CALLER"), std::string::npos)
      << sent;
  EXPECT_NE(sent.find(" Enter your PASSWORD to continue (dots will echo) =>  ......"),
            std::string::npos);
  EXPECT_EQ(sent.find("secret"), std::string::npos);
  EXPECT_EQ(sent.find("SECRET"), std::string::npos);

  // VERIFY.FON, the record, the drop file and the log, as for a local test.
  const std::string fon = slurp(dir / "fon" / "VERIFY.FON");
  ASSERT_EQ(fon.size(), 78u);
  EXPECT_EQ(fon.substr(0, 52), "813-555-0123 NEW CALLER                 Verified => ");
  EXPECT_EQ(fon.substr(76), "\r\n");
  const UserRecord after = user_after(2);
  EXPECT_EQ(after.security_level, 50);
  EXPECT_EQ(after.business_phone, "813-555-0123 ");
  EXPECT_EQ(slurp(dir / "USERS").substr(0, 400), users_before.substr(0, 400));
  const std::string pcb = slurp(dir / "PCBOARD.SYS");
  EXPECT_EQ(static_cast<uint8_t>(pcb[kPcbCreditNew]) |
                (static_cast<uint8_t>(pcb[kPcbCreditNew + 1]) << 8),
            10);
  const std::vector<std::string> lines = callers_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "        Kestro Door Opened");
  EXPECT_EQ(log_count("     ** Phone Number Entered was 813-555-0123"), 1u);
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
  EXPECT_EQ(log_count("        Old Security = 10        New Security = 50"), 1u);
  EXPECT_EQ(lines.back(), "        Kestro Closed");
  EXPECT_EQ(log_count("     ** First call FAILED, Attempting a SECOND CALL"), 0u);
  // A return to the BBS: nobody logged off, the line left up.
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(modem->dtr());
}

TEST_F(RemoteCallbackVisit, BusyTwiceLogsTheCallerOff) {
  script.dials = {CalleeScript::answering(Answer::busy, 1),
                  CalleeScript::answering(Answer::busy, 1)};
  EXPECT_EQ(visit(), 0) << keys.dump();
  const std::vector<std::string> lines = callers_lines();
  const std::vector<std::string> failure = {
      "     ** First call FAILED, Attempting a SECOND CALL",
      "     ** Verify ABORTED due to - BUSY",
      "     ** Second call FAILED.....................",
      "     ** Verify ABORTED due to NO CARRIER - BUSY",
      "     ** Verify ABORTED due to - BUSY",
  };
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 10, lines.end() - 5), failure);
  expect_logged_off();
  EXPECT_TRUE(keys.showed("(Dial-out attempt number 2)"));
}

TEST_F(RemoteCallbackVisit, FiveWrongPasswordsLogTheCallerOffAndChangeNothing) {
  script.dials = {callee_typing({"one\r", "two\r", "three\r", "four\r", "five\r"})};
  EXPECT_EQ(visit(), 0) << keys.dump();
  EXPECT_EQ(log_count("        Incorrect PASSWORD Entered"), 5u);
  EXPECT_EQ(log_count("     ** Verify ABORTED due to PASSWORD FAILURE"), 1u);
  expect_logged_off();
  const std::string sent = sent_to_callee();
  size_t incorrect = 0;
  for (size_t p = sent.find(" Incorrect password entered !!!"); p != std::string::npos;
       p = sent.find(" Incorrect password entered !!!", p + 1))
    ++incorrect;
  EXPECT_EQ(incorrect, 5u);
  EXPECT_NE(sent.find(" Sorry too many Failed Password Attempts ........... goodbye !!"),
            std::string::npos);
  // The door dropped the line after the goodbye.
  bool hung_up_after_connect = false, connected = false;
  for (const ModemEvent& e : modem->events()) {
    if (e.kind == Kind::result && e.text.starts_with("CONNECT")) connected = true;
    if (connected && e.kind == Kind::hangup && e.text == "dtr") hung_up_after_connect = true;
  }
  EXPECT_TRUE(hung_up_after_connect);
}

TEST_F(RemoteCallbackVisit, CarrierLostDuringThePasswordLogsTheCallerOff) {
  CalleeScript c = callee_typing({"sec"});
  c.hangup_after_ms = 5;  // the callee hangs up half-way through his password
  script.dials = {c};
  EXPECT_EQ(visit(), 0) << keys.dump();
  EXPECT_EQ(log_count("     ** CARRIER-LOST !!!!!!!!!!"), 1u);
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 0u);
  // The try the hang-up cut short is on record, once; the modem's "NO
  // CARRIER" and its answers after it are no further tries.
  EXPECT_EQ(log_count("        Incorrect PASSWORD Entered"), 1u);
  expect_logged_off();
}

TEST_F(RemoteCallbackVisit, LineNoiseAtThePasswordIsOneWrongTryAndTheRightOnePasses) {
  // Noise bytes on the new call (none of them Ctrl-K or XOFF), ended by a
  // CR, then the callee's password.
  script.dials = {callee_typing({"~}{|\xfe\xb0\xff!#@ \x01\x02 ~~~\r", "SECRET\r"})};
  EXPECT_EQ(visit(), 60) << keys.dump();
  EXPECT_EQ(log_count("        Incorrect PASSWORD Entered"), 1u);
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
  EXPECT_EQ(user_after(2).security_level, 50);
  EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON").size(), 78u);
}
// ---- Every way a remote visit ends ----------------------------------------------------

// A loopback address that nobody listens on: bound but never listening, so
// a connection is refused. The port stays bound while this lives, so that
// no other test's listener can be given it meanwhile.
struct RefusingPort {
  RefusingPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~RefusingPort() { ::close(fd); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int fd = -1;
  std::string address;
};

// How each remote end comes out: the callers log's last lines, PCBOARD.SYS
// (the caller logged off: bytes 9-127 blank; back to the board: as before,
// up to the minutes the door keeps there; a start-up error: byte for byte),
// the NODETALY runs and the exit code.
TEST_F(RemoteCallbackVisit, EveryEndLeavesTheBoardRight) {
  enum class Drop { blanked, caller_kept, unchanged };
  const std::vector<std::string> kLogOff = {"        Preforming Auto LOGOFF",
                                            "        Kestro Closed", "<minutes>", "<log-off>",
                                            std::string(62, '*')};
  auto with_log_off = [&](std::vector<std::string> v) {
    v.insert(v.end(), kLogOff.begin(), kLogOff.end());
    return v;
  };
  struct Case {
    const char* name;
    std::function<void(RemoteCallbackVisit&)> setup;
    std::vector<std::string> log_tail;
    Drop drop;
    size_t nodetaly_runs;
    int exit_code;
  };
  const RefusingPort port;
  const std::string& refused = port.address;
  const Case cases[] = {
      {"DCD low at open",
       [](RemoteCallbackVisit& t) {
         t.script.online_at_connect.reset();
         t.await_client = true;
       },
       with_log_off({"        Kestro Door Opened"}), Drop::blanked, 1, 0},
      {"ip232 address refused",
       [&](RemoteCallbackVisit& t) { t.door_opens = "ip232:" + refused; },
       {"      ***** ERROR opening COM1 - Kestro Closed ****"}, Drop::unchanged, 0, 1},
      {"line stalled 10 s with carrier up at the menu",
       [](RemoteCallbackVisit& t) {
         CalleeScript online = CalleeScript::answering(Answer::connect);
         online.stall_on_text = "Command ? ";
         t.script.online_at_connect = online;
         t.settle_on_output = false;
         // Instructions from the menu: a screen far longer than the line takes.
         std::string screen;
         while (screen.size() < 200'000) screen += "A long page of instructions, line after line.\r\n";
         write_bytes((t.dir / "text" / "welcome.kx").string(), screen.data(), screen.size());
         t.keys.type("\n\nN\nN\nI\n");
         t.typed_keys_set = true;
       },
       with_log_off({"        Kestro Door Opened"}), Drop::blanked, 1, 0},
      {"F8 at the menu",
       [](RemoteCallbackVisit& t) {
         t.keys.type("\n\nN\nN\n");
         t.keys.press(PcKey{0, scan::kF8});
         t.typed_keys_set = true;
       },
       {"        Kestro Door Opened", "        Kestro Closed"}, Drop::caller_kept, 0, 0},
      {"carrier lost after three password characters",
       [](RemoteCallbackVisit& t) {
         CalleeScript c = callee_typing({"sec"});
         c.hangup_after_ms = 5;
         t.script.dials = {c};
       },
       with_log_off({"        Incorrect PASSWORD Entered", "     ** CARRIER-LOST !!!!!!!!!!"}),
       Drop::blanked, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    runs.clear();
    keys.reset();
    settle_on_output = true;
    door_opens.clear();
    typed_keys_set = false;
    await_client = false;
    c.setup(*this);
    EXPECT_EQ(visit(), c.exit_code) << keys.dump();

    const std::vector<std::string> lines = callers_lines();
    ASSERT_GE(lines.size(), c.log_tail.size()) << ::testing::PrintToString(lines);
    const std::vector<std::string> tail(lines.end() - c.log_tail.size(), lines.end());
    for (size_t i = 0; i < tail.size(); ++i) {
      if (c.log_tail[i] == "<minutes>") {
        EXPECT_TRUE(tail[i].starts_with("      Minutes Used: ")) << tail[i];
      } else if (c.log_tail[i] == "<log-off>") {
        // The cases share one clock: the start time moves on between them.
        static const std::regex kAnyStart(
            R"(03/02/92 \(07:[0-5][0-9]:[0-5][0-9]\) \(1\) NEW CALLER Off Via Kestro)");
        EXPECT_TRUE(std::regex_match(tail[i], kAnyStart)) << tail[i];
      } else {
        EXPECT_EQ(tail[i], c.log_tail[i]) << ::testing::PrintToString(lines);
      }
    }
    if (c.drop != Drop::unchanged) {
      EXPECT_EQ(lines.front(), "        Kestro Door Opened");
    }

    const std::string pcb = slurp(dir / "PCBOARD.SYS");
    ASSERT_EQ(pcb.size(), pcb_before.size());
    switch (c.drop) {
      case Drop::blanked:
        EXPECT_EQ(pcb.substr(0, 9), pcb_before.substr(0, 9));
        EXPECT_EQ(pcb.substr(9, 119), std::string(119, ' '));
        break;
      case Drop::caller_kept:
        EXPECT_EQ(pcb.substr(9, 69), pcb_before.substr(9, 69)) << "the caller stays logged on";
        break;
      case Drop::unchanged:
        EXPECT_EQ(pcb, pcb_before);
        break;
    }
    EXPECT_EQ(runs.size(), c.nodetaly_runs);
    EXPECT_EQ(slurp(dir / "USERS"), users_before);
  }
}

// The line that cannot be opened is named with its reason on the sysop's
// screen and in the error log.
TEST_F(RemoteCallbackVisit, ALineThatCannotBeOpenedIsNamedWithItsReason) {
  const RefusingPort port;
  const std::string& refused = port.address;
  door_opens = "ip232:" + refused;
  EXPECT_EQ(visit(), 1);
  const std::string why = "COM1 (ip232:" + refused + "): cannot connect to " + refused +
                          ": Connection refused";
  EXPECT_TRUE(keys.showed("Error opening serial port -> " + why.substr(0, 40))) << keys.dump();
  const std::string errors = slurp(dir / "ksterror.log");
  EXPECT_NE(errors.find("ERROR opening serial port - " + why + "\n\r"), std::string::npos)
      << errors;
  for (const ModemEvent& e : modem->events())
    EXPECT_NE(e.kind, Kind::client_connected) << "the door reached the wrong modem";
}

}  // namespace
}  // namespace kestro
