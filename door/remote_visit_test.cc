// Remote visits of the door over the fake Hayes modem, end to end: the whole
// program (kestro_main) opens COM1 itself through DOS_COM1=ip232:..., and
// the fake modem plays the caller who is online when the door starts.
//
// The modem runs in real time on its own thread and types the caller's keys
// at fixed delays. The door's clock is manual time that lets a sliver of real
// time pass at each sleep, so the door's seconds of waiting (the carrier
// watch, the hang-up delays, the countdowns) pass in milliseconds while the
// modem still gets to act in between. Assertions are on what reached the
// modem and in which order (the modem's event record), not on times; the one
// exception is what a long screen gets out while the caller types for 150 ms.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/test_files.h"
#include "formats/users_record.h"
#include "formats/verify_fon.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "sample/sample_board.h"
#include "formats/door_config.h"
#include "fake_modem/fake_modem.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using Kind = ModemEvent::Kind;
using Answer = CalleeScript::Answer;

// The gap between two things the caller types, in real milliseconds: long
// enough for the door to reach its next prompt after the previous key.
constexpr int kGapMs = 40;
constexpr int kModemWaitMs = 5000;  // a bound, not a delay: waits end when the modem has acted

// Manual time that also lets real time pass: 10 microseconds for every
// millisecond slept.
class ScaledClock final : public Clock {
 public:
  static constexpr int64_t kRealMicrosPerMs = 10;
  explicit ScaledClock(const DateTime& start) : manual_(start) {}
  DateTime local_now() const override { return manual_.local_now(); }
  int64_t monotonic_ms() const override { return manual_.monotonic_ms(); }
  void set_local(const DateTime& t) { manual_.set_local(t); }
  void sleep_ms(int64_t ms) override {
    if (ms <= 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(ms * kRealMicrosPerMs));
    if (after_sleep) after_sleep();
    manual_.advance_ms(ms);
  }
  // Run at each sleep before the time moves on (the modem's settle()).
  std::function<void()> after_sleep;

 private:
  ManualClock manual_;
};

// The sysop's keyboard for the local visit: the next key is there only once
// the door has waited since the last one, as a person types.
class PacedConsole final : public Console {
 public:
  explicit PacedConsole(const Clock& clock) : clock_(clock) {}
  TextScreen& screen() override { return inner_.screen(); }
  std::optional<PcKey> poll_key() override {
    if (inner_.keys_waiting() == 0 || clock_.monotonic_ms() == last_ms_) return std::nullopt;
    last_ms_ = clock_.monotonic_ms();
    return inner_.poll_key();
  }
  bool input_ended() const override { return inner_.input_ended(); }
  void refresh() override {}
  void suspend() override {}
  void resume() override {}
  bool is_terminal() const override { return false; }
  MemoryConsole& inner() { return inner_; }

 private:
  const Clock& clock_;
  MemoryConsole inner_;
  int64_t last_ms_ = -1;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The caller's keys, each `kGapMs` after the one before (the first after the
// connection), optionally followed by a hang-up or a dropped connection.
CalleeScript caller(const std::vector<std::string>& keys) {
  CalleeScript c = CalleeScript::answering(Answer::connect);
  c.speed = 9600;
  for (const std::string& k : keys) c.keys.push_back({kGapMs, k});
  return c;
}

// The keys of a visit up to "Command ? ": Enter at the logo and the banner
// pauses, no to long distance, no to help.
const std::vector<std::string> kToMenu = {"\r", "\r", "N\r", "N\r"};
// Q at the menu, then Enter to end the log-off countdown.
const std::vector<std::string> kQuit = {"Q\r", "\r"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The data bytes that reached the modem between two events of its record
// (indices; end excluded).
std::string data_between(const std::vector<ModemEvent>& evs, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < evs.size(); ++i)
    if (evs[i].kind == Kind::data) out += evs[i].text;
  return out;
}

// Index of the n-th (0-based) keys event, or the record's size.
size_t keys_index(const std::vector<ModemEvent>& evs, int n) {
  for (size_t i = 0; i < evs.size(); ++i)
    if (evs[i].kind == Kind::keys && n-- == 0) return i;
  return evs.size();
}

std::vector<bool> dtr_levels(const std::vector<ModemEvent>& evs) {
  std::vector<bool> out;
  for (const ModemEvent& e : evs)
    if (e.kind == Kind::dtr) out.push_back(e.on);
  return out;
}

size_t count_of(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Text with its control bytes shown, for failure messages.
std::string shown(std::string_view s, size_t limit = 600) {
  std::string out;
  for (char c : s.substr(0, limit)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", b);
      out += hex;
    }
  }
  if (s.size() > limit) out += "...";
  return out;
}

struct Recorded {
  std::string program;
  std::vector<std::string> args;
};

// A board in a temporary directory (PCBOARD.SYS of a remote caller on COM1,
// USERS, KESTRO.DAT, the lists, the screens the visits show) and the fake
// modem behind DOS_COM1.
class RemoteVisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)take_break_request();
    clock_.set_local(kVisitStart);
    char tmpl[] = "/tmp/kestro-remote-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    fs::create_directories(dir_ / "text");
    fs::create_directories(dir_ / "fon");
    for (const char* f : {"areacode.fon", "prefix.fon", "prefixld.fon", "VERIFY.FON"})
      spit(dir_ / "fon" / f, "");
    screens_ = {
        {"logo.kx", "KESTRO LOGO (plain)\r\n"},
        {"logo.kxg", "\x1b[1;36mKESTRO LOGO (ansi)\x1b[0m\r\n"},
        {"ldinfo.kx", "LONG DISTANCE INFO (plain)\r\n"},
        {"ldinfo.kxg", "\x1b[1;33mLONG DISTANCE INFO (ansi)\x1b[0m\r\n"},
        {"abort.kx", "ABORT SCREEN (plain)\r\n"},
        {"abort.kxg", "\x1b[1;31mABORT SCREEN (ansi)\x1b[0m\r\n"},
    };
    const SampleBoard board = sample_board();
    cfg_ = default_door_config();  // long-distance callbacks at the editor's hours
    cfg_.callers_log_path = "CALLER";
    drop_ = board.drop;
    drop_.connect_speed = "9600 ";
    drop_.com_port = 1;
    drop_.com_port_digit = '1';
    users_ = {sample_user("SYSOP", "TAMPA, FL", 120), sample_user("NEW CALLER", "TAMPA, FL", 10)};
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }

  void TearDown() override {
    unsetenv("DOS_COM1");
    unsetenv("DOS_COM2");
    modem_.reset();
    (void)chdir(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts the modem; DOS_COM1 points at it.
  void start_modem(FakeModemScript script) {
    modem_ = std::make_unique<FakeModem>(std::move(script));
    ASSERT_NE(modem_->port(), 0) << modem_->error();
    const std::string target = "ip232:127.0.0.1:" + std::to_string(modem_->port());
    ASSERT_EQ(setenv("DOS_COM1", target.c_str(), 1), 0);
  }
  // The usual modem: the caller is online at once and does what `callee` says.
  void start_modem_with_caller(CalleeScript callee) {
    FakeModemScript script;
    script.online_at_connect = std::move(callee);
    start_modem(std::move(script));
  }

  void write_board() {
    for (const auto& [name, text] : screens_) spit(dir_ / "text" / name, text);
    ASSERT_EQ(write_board_files(dir_, SampleBoard{cfg_, drop_, users_}), "");
    pcb_before_ = slurp(dir_ / "PCBOARD.SYS");
  }

  // Runs the program; the board is written first. The door opens its own
  // line (nothing is injected).
  int visit(Console& console,
            const std::vector<std::string>& args = {"PCBOARD.SYS", "USERS", "KESTRO.DAT"}) {
    write_board();
    KestroSurroundings s{clock_, console, nullptr, false,
                         [this](const std::string& program, const std::vector<std::string>& a,
                                bool) {
                           runs_.push_back({program, a});
                           return 0;
                         }};
    const int code = kestro_main(args, std::move(s));
    // The door has closed its end (or the modem its own); let the modem
    // record it before the record is read.
    if (modem_) modem_->wait_for_clients_gone(kModemWaitMs);
    return code;
  }
  int visit() { return visit(console_); }

  std::vector<std::string> callers_lines() {
    return testing::callers_log_texts((dir_ / "CALLER").string());
  }

  std::vector<ModemEvent> events() const { return modem_->events(); }
  std::string received() const { return modem_->received_data(); }

  fs::path dir_;
  char old_cwd_[4096];
  std::map<std::string, std::string> screens_;  // file name under text\ -> content
  DoorConfig cfg_;
  DropInfo drop_;
  std::vector<UserRecord> users_;
  std::string pcb_before_;
  static constexpr DateTime kVisitStart{1992, 3, 2, 7, 0, 0, 0, 1};  // a Monday
  ScaledClock clock_{kVisitStart};
  MemoryConsole console_;
  std::unique_ptr<FakeModem> modem_;
  std::vector<Recorded> runs_;
};

std::string box_top() { return "\xDA" + std::string(77, '\xC4') + "\xBF\r\n"; }

// ---- A whole visit ---------------------------------------------------------------

class RemoteVisitScreens : public RemoteVisitTest, public ::testing::WithParamInterface<bool> {};

// The caller sees the logo, the banner and the menu, answers, quits with Q
// and goes back to the BBS; an ANSI caller gets the colours, a plain caller
// not one ESC byte.
TEST_P(RemoteVisitScreens, CallerSeesLogoBannerAndMenuAndQuits) {
  const bool ansi = GetParam();
  drop_.caller_ansi = ansi;
  start_modem_with_caller(caller(join(kToMenu, kQuit)));
  const int code = visit();
  EXPECT_EQ(code, 0);

  const std::string got = received();
  const size_t logo = got.find(ansi ? "\x1b[1;36mKESTRO LOGO (ansi)" : "KESTRO LOGO (plain)");
  const size_t welcome = got.find("Welcome.. NEW");
  const size_t banner = got.find(box_top());
  const size_t connected = got.find("You are connected to => The Lantern Hall BBS");
  const size_t ldinfo = got.find(ansi ? "LONG DISTANCE INFO (ansi)" : "LONG DISTANCE INFO (plain)");
  const size_t menu =
      got.find("[ Kestro version 4.1 Main Menu ******* New Users Verification/Callback System ]");
  const size_t command = got.find("Command ? ");
  const size_t aborted = got.find("Kestro ABORTED by NEW CALLER");
  const size_t abort_screen = got.find(ansi ? "ABORT SCREEN (ansi)" : "ABORT SCREEN (plain)");
  const size_t farewell = got.find(" Returning to PCBoard, Please wait...");
  for (size_t at : {logo, welcome, banner, connected, ldinfo, menu, command, aborted,
                    abort_screen, farewell})
    ASSERT_NE(at, std::string::npos) << shown(got, 20000);
  EXPECT_LT(logo, welcome);
  EXPECT_LT(welcome, banner);
  EXPECT_LT(banner, connected);
  EXPECT_LT(connected, ldinfo);
  EXPECT_LT(ldinfo, menu);
  EXPECT_LT(menu, command);
  EXPECT_LT(command, aborted);
  EXPECT_LT(aborted, abort_screen);
  EXPECT_LT(abort_screen, farewell);
  // The caller's answers come back as echo after their questions.
  EXPECT_NE(got.find("Are you a long distance caller [Y/N]? "), std::string::npos);
  EXPECT_NE(got.find("Command ? Q", command), std::string::npos);

  if (ansi) {
    // Colour 15 before the welcome, 14 for the banner, the clear screen.
    EXPECT_NE(got.rfind("\x1b[1;37m", welcome), std::string::npos);
    EXPECT_NE(got.rfind("\x1b[1;33m", banner), std::string::npos);
    EXPECT_NE(got.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(got.find("\x1b[1;32m"), std::string::npos);  // colour 10, the menu's minutes
    EXPECT_NE(got.find("\x1b[1;37m Returning to PCBoard"), std::string::npos)
        << "the exit message in the exit colour";
  } else {
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << shown(got.substr(got.find('\x1b')));
    EXPECT_NE(got.find('\x0c'), std::string::npos) << "the clear screen is a form feed";
  }

  EXPECT_EQ(callers_lines(), (std::vector<std::string>{"        Kestro Door Opened",
                                                       "     ** Verify ABORTED by NEW CALLER",
                                                       "        Kestro Closed"}));
  EXPECT_TRUE(runs_.empty());
  const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
  EXPECT_EQ(pcb.substr(9, 100), pcb_before_.substr(9, 100)) << "the caller stays logged on";
}

INSTANTIATE_TEST_SUITE_P(AnsiAndPlain, RemoteVisitScreens, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Ansi" : "Plain");
                         });

// ---- Which line -------------------------------------------------------------------

struct PortCase {
  const char* name;
  std::vector<std::string> args;
  const char* variable;  // the DOS_COMn that names the modem
};

// A port option on the command line chooses the line instead of the drop
// file's COM1; "DEBUG" in its place is no port option and leaves COM1.
TEST_F(RemoteVisitTest, CommandLineChoosesTheLine) {
  for (const PortCase& c :
       {PortCase{"PORT:2F8:3 is COM2", {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "PORT:2F8:3"}, "DOS_COM2"},
        PortCase{"DEBUG keeps COM1", {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "DEBUG"}, "DOS_COM1"}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start_modem_with_caller(caller(join(kToMenu, kQuit)));
    const std::string target = "ip232:127.0.0.1:" + std::to_string(modem_->port());
    unsetenv("DOS_COM1");
    ASSERT_EQ(setenv(c.variable, target.c_str(), 1), 0);
    const int code = visit(console_, c.args);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count_kind(events(), Kind::client_connected), 1);
    EXPECT_NE(received().find("Kestro ABORTED by NEW CALLER"), std::string::npos);
    EXPECT_EQ(callers_lines().back(), "        Kestro Closed");
  }
}

// ---- FF on the line ----------------------------------------------------------------

// ip232 doubles a data byte FF on both sides: the door's FF (here in the
// logo) must reach the modem as FF FF, and the caller's FF FF must reach the
// door as one typed FF.
TEST_F(RemoteVisitTest, FfBytesCrossTheLineEscapedBothWays) {
  screens_["logo.kxg"] = "LOGO A\xFF" "B END\r\n";
  start_modem_with_caller(caller(join(kToMenu, join({"\xFF\r", "\r"}, kQuit))));
  const int code = visit();
  EXPECT_EQ(code, 0);
  const std::string got = received();
  // The modem decodes FF FF to one FF; a lone FF would have eaten the "B".
  EXPECT_NE(got.find("LOGO A\xFF" "B END"), std::string::npos) << shown(got, 300);
  // The typed FF is one character: echoed once and named once.
  EXPECT_NE(got.find("(\xFF) is not a menu option!  Try again:"), std::string::npos)
      << shown(got.substr(std::min(got.size(), got.find("Command ? "))), 400);
  EXPECT_EQ(callers_lines().back(), "        Kestro Closed");
}

// ---- Losing the caller -------------------------------------------------------------

struct LossCase {
  const char* name;
  bool drop_connection;  // the TCP connection ends instead of DCD going low
};

// DCD low at the menu, or the connection to the modem gone, ends the visit
// through the lost-carrier path: the callers-log lines, the log-off (PCBOARD.SYS
// caller fields blanked, NODETALY run), exit 0.
TEST_F(RemoteVisitTest, CarrierLostAtTheMenuLogsTheCallerOff) {
  for (const LossCase& c : {LossCase{"DCD low", false}, LossCase{"connection dropped", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    runs_.clear();
    SetUp();
    CalleeScript callee = caller(kToMenu);
    (c.drop_connection ? callee.drop_after_ms : callee.hangup_after_ms) = kGapMs;
    start_modem_with_caller(callee);
    const int code = visit();
    EXPECT_EQ(code, 0);

    const std::vector<std::string> lines = callers_lines();
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "        Kestro Door Opened");
    EXPECT_EQ(lines[1], "     ** CARRIER-LOST !!!!!!!!!!");
    EXPECT_EQ(lines[2], "        Preforming Auto LOGOFF");
    EXPECT_EQ(lines[3], "        Kestro Closed");
    EXPECT_EQ(lines[4].rfind("      Minutes Used: ", 0), 0u) << lines[4];
    // The door's start time: the first carrier report may take a real moment,
    // during which the scaled clock moves on.
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex(R"(03/02/92 \(07:00:[0-5][0-9]\) \(1\) NEW CALLER Off Via Kestro)")))
        << lines[5];
    EXPECT_EQ(lines[6], std::string(62, '*'));

    const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
    ASSERT_EQ(pcb.size(), pcb_before_.size());
    EXPECT_EQ(pcb.substr(9, 119), std::string(119, ' '));
    EXPECT_EQ(pcb.substr(0, 9), pcb_before_.substr(0, 9));
    ASSERT_EQ(runs_.size(), 1u) << "NODETALY runs once";

    const std::vector<ModemEvent> evs = events();
    EXPECT_EQ(count_kind(evs, Kind::client_connected), 1) << "the door does not reconnect";
    if (!c.drop_connection) {
      // The carrier went first; then the door dropped DTR and hung the modem up.
      size_t off = evs.size();
      for (size_t i = 0; i < evs.size(); ++i)
        if (evs[i].kind == Kind::carrier && !evs[i].on) off = i;
      ASSERT_LT(off, evs.size());
      bool dtr_dropped = false, ath = false;
      for (size_t i = off; i < evs.size(); ++i) {
        dtr_dropped |= evs[i].kind == Kind::dtr && !evs[i].on;
        ath |= evs[i].kind == Kind::command && evs[i].text == "ATH1";
      }
      EXPECT_TRUE(dtr_dropped);
      EXPECT_TRUE(ath) << "door_hangup sends ATH1";
      // Once the carrier is known to be gone nothing more is sent to the
      // caller: the door's carrier-lost line and exit message stay local.
      for (size_t i = off; i < evs.size(); ++i) {
        EXPECT_EQ(evs[i].text.find("Carrier Lost!!"), std::string::npos) << shown(evs[i].text);
        EXPECT_EQ(evs[i].text.find("Goodbye, Thanks for calling"), std::string::npos)
            << shown(evs[i].text);
      }
    }
  }
}

// A modem that reports no carrier when the door connects: the door sends
// nothing, asks nothing and ends at its first check, DTR left low.
//
// The door waits a second of its time for the modem's first report, which
// is a sliver of real time: the modem's thread, scheduled late on a loaded
// machine, could miss it, and the door then took the carrier as present.
// Here the door's time stands still at each sleep until the modem has taken
// in what it was sent (the connection included), so the report is there
// whenever the modem is scheduled; and the record is read only once the
// modem has seen the door go (it may not have seen it come when the door
// has ended).
TEST_F(RemoteVisitTest, NoCarrierAtStartEndsTheDoorAtItsFirstCheck) {
  FakeModemScript script;  // nobody online; the modem reports DCD low at once
  start_modem(std::move(script));
  clock_.after_sleep = [this] { ASSERT_TRUE(modem_->settle(kModemWaitMs)); };
  const int64_t before = clock_.monotonic_ms();
  const int code = visit();
  clock_.after_sleep = nullptr;
  ASSERT_TRUE(modem_->wait_for_kind(Kind::client_left, kModemWaitMs));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(received(), "") << shown(received());
  const std::vector<bool> dtr = dtr_levels(events());
  ASSERT_FALSE(dtr.empty());
  EXPECT_FALSE(dtr.back()) << "DTR is left low";
  const std::vector<std::string> lines = callers_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "        Kestro Door Opened");
  for (const std::string& l : lines) EXPECT_EQ(l.find("ABORTED"), std::string::npos) << l;
  // No pause, countdown or time-out was waited out.
  EXPECT_LT(clock_.monotonic_ms() - before, 10'000);
}

// ---- A local visit -------------------------------------------------------------------

// Connect speed "Local": no line is opened even though DOS_COM1 names the
// modem, so not one byte and no DTR change reaches it.
TEST_F(RemoteVisitTest, LocalConnectSpeedOpensNoLine) {
  drop_.connect_speed = "Local";
  FakeModemScript script;
  script.online_at_connect = caller({});
  start_modem(std::move(script));
  PacedConsole local(clock_);
  local.inner().push_keys("\n\nN\nN\nQ\n\n");
  local.inner().set_end_after_keys(true);
  const int code = visit(local);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(modem_->wait_for_kind(Kind::client_connected, 100));
  const std::vector<ModemEvent> evs = events();
  EXPECT_TRUE(evs.empty()) << to_string(evs.front().kind);
  EXPECT_EQ(received(), "");
  EXPECT_EQ(callers_lines(), (std::vector<std::string>{"        Kestro Opened in Local TEST Mode",
                                                       "     ** Verify ABORTED by NEW CALLER",
                                                       "        Kestro Closed"}));
}

// ---- Flow control and abort ------------------------------------------------------------

// XOFF from the caller holds the door's output; the next key sends it on and
// is not taken as input.
TEST_F(RemoteVisitTest, XoffHoldsOutputUntilTheNextKeyWhichIsNotInput) {
  // Enter at the logo with XOFF right behind it, so the banner that follows
  // is held; then an Enter that only resumes; then the Enter for the banner's
  // pause.
  CalleeScript callee = caller({"\r\x13", "\r"});
  callee.keys.push_back({3 * kGapMs, "\r"});  // the held banner has a while to arrive
  for (const std::string& k : join({"N\r", "N\r"}, kQuit)) callee.keys.push_back({kGapMs, k});
  start_modem_with_caller(callee);
  const int code = visit();
  EXPECT_EQ(code, 0);

  const std::vector<ModemEvent> evs = events();
  const size_t xoff = keys_index(evs, 0);
  const size_t resume = keys_index(evs, 1);
  const size_t enter = keys_index(evs, 2);
  ASSERT_LT(enter, evs.size());
  const std::string held = data_between(evs, xoff, resume);
  const std::string resumed = data_between(evs, resume, enter);
  const std::string after = data_between(evs, enter, evs.size());
  EXPECT_EQ(held.find("Welcome.. NEW"), std::string::npos) << shown(held);
  EXPECT_LE(held.size(), 128u) << shown(held);
  EXPECT_NE(resumed.find("Welcome.. NEW"), std::string::npos) << shown(resumed);
  EXPECT_NE(resumed.find("You are connected to => "), std::string::npos) << shown(resumed);
  // Had the resuming Enter been input, the banner's pause would have ended
  // and the long-distance screen and question would have come before the
  // next Enter.
  EXPECT_EQ(resumed.find("LONG DISTANCE INFO"), std::string::npos) << shown(resumed);
  EXPECT_NE(after.find("LONG DISTANCE INFO"), std::string::npos) << shown(after);
  EXPECT_NE(after.find("Are you a long distance caller"), std::string::npos);
  EXPECT_EQ(callers_lines().back(), "        Kestro Closed");
}

// A screen of `size` bytes or more in lines "LDLINE nnnnnnn ...", ended by
// "LDINFO END".
std::string long_screen(size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "LDLINE %07d the long distance rules, at length.\r\n", i);
    out += line;
  }
  return out + "LDINFO END\r\n";
}

struct CtrlKCase {
  const char* name;
  bool paused;          // the caller held the output with XOFF before Ctrl-K
  size_t max_trailing;  // screen bytes the modem may still receive after its Ctrl-K
};

// Ctrl-K during a long screen stops it, and the visit goes on with the next
// question. While the screen flows, what was already handed to the line
// still arrives: on a socket line the kernel takes all it can, and the
// door's send buffer and the modem's receive buffer grow with the traffic
// (over a megabyte on loopback), so the screen is 16 MB and only its end
// must never come; that the door itself stops handing the screen over
// within 16 KiB of seeing the Ctrl-K is the runtime's test. Held with XOFF
// first (and what the sockets held read meanwhile), the purged transmit
// queue means not one more byte of it.
TEST_F(RemoteVisitTest, CtrlKStopsALongScreen) {
  for (const CtrlKCase& c :
       {CtrlKCase{"flowing", false, SIZE_MAX}, CtrlKCase{"held", true, 0}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    runs_.clear();
    SetUp();
    const std::string screen = long_screen(16u << 20);
    screens_["ldinfo.kxg"] = screen;
    drop_.screen_on = false;      // the local copy would only slow the door down
    // While the screen goes out: Ctrl-K, or XOFF and a little later Ctrl-K.
    CalleeScript callee = caller({"\r", "\r"});
    // Once the screen's first lines have arrived, however fast the door is.
    const std::string into_the_screen = "LDLINE 0001000";
    if (c.paused) callee.keys.push_back({0, "\x13", into_the_screen});
    if (c.paused) callee.keys.push_back({200, "\x0b"});
    if (!c.paused) callee.keys.push_back({0, "\x0b", into_the_screen});
    for (const std::string& k : join({"N\r", "N\r"}, kQuit)) callee.keys.push_back({kGapMs, k});
    start_modem_with_caller(callee);
    const int code = visit();
    EXPECT_EQ(code, 0);

    const std::vector<ModemEvent> evs = events();
    const size_t ctrl_k = keys_index(evs, c.paused ? 3 : 2);
    ASSERT_LT(ctrl_k, evs.size());
    const std::string before = data_between(evs, 0, ctrl_k);
    const std::string after = data_between(evs, ctrl_k, evs.size());
    ASSERT_NE(before.find("LDLINE "), std::string::npos) << "the screen had begun before Ctrl-K";
    const size_t question = after.find("Are you a long distance caller");
    ASSERT_NE(question, std::string::npos);
    // The screen's bytes that reached the modem after it sent Ctrl-K: up to
    // the end of the last screen line before the question.
    const std::string tail = after.substr(0, question);
    const size_t last_line = tail.rfind("LDLINE ");
    const size_t trailing =
        last_line == std::string::npos ? 0 : std::min(tail.size(), tail.find("\r\n", last_line) + 2);
    EXPECT_LE(trailing, c.max_trailing)
        << "screen lines after the Ctrl-K: " << count_of(tail, "LDLINE ") << " bytes " << trailing;
    EXPECT_EQ(after.find("LDINFO END"), std::string::npos) << "the screen was sent whole";
    EXPECT_EQ(callers_lines().back(), "        Kestro Closed");
  }
}

// The caller keeps typing while a long screen goes out (here keys the door
// ignores: NUL then 0Eh, an extended key that is no key). What the door hands
// to the line must go out at once, not wait for the modem's acknowledgements,
// which a modem that is sending itself holds back until its next key.
TEST_F(RemoteVisitTest, TypingCallerDoesNotSlowALongScreen) {
  const std::string screen = long_screen(32000);
  screens_["ldinfo.kxg"] = screen;
  constexpr int kFillers = 30;
  CalleeScript callee = caller({"\r", "\r"});
  for (int i = 0; i < kFillers; ++i) callee.keys.push_back({5, std::string("\0\x0e", 2)});
  for (const std::string& k : join({"N\r", "N\r"}, kQuit)) callee.keys.push_back({kGapMs, k});
  start_modem_with_caller(callee);
  const int code = visit();
  EXPECT_EQ(code, 0);

  const std::vector<ModemEvent> evs = events();
  const size_t last_filler = keys_index(evs, 2 + kFillers - 1);
  ASSERT_LT(last_filler, evs.size());
  const std::string before = data_between(evs, 0, last_filler);
  const size_t start = before.find("LDLINE 0000000");
  ASSERT_NE(start, std::string::npos) << "the screen began while the caller typed";
  EXPECT_NE(before.find("LDINFO END"), std::string::npos)
      << (before.size() - start) << " of " << screen.size()
      << " screen bytes reached the modem in the " << kFillers * 5 << " ms the caller typed";
  // The ignored keys were not taken as answers: the visit went on as usual.
  EXPECT_EQ(callers_lines().back(), "        Kestro Closed");
}

struct SendLossCase {
  const char* name;
  bool held;  // the caller holds the output with XOFF before hanging up
};

// The caller hangs up in the middle of a long screen, with the output flowing
// or held by XOFF: the send gives up as soon as the carrier is gone (not after
// its paused rounds run out) and the visit ends through the lost-carrier
// path with the caller logged off, as a hang-up at the menu does. As with
// Ctrl-K, the hang-up (or the XOFF) comes once the screen's first lines have
// arrived, and the screen is longer than the sockets can hold, so that its
// end cannot have been handed over before, however the threads ran.
TEST_F(RemoteVisitTest, HangUpDuringALongScreenLogsTheCallerOff) {
  for (const SendLossCase& c : {SendLossCase{"flowing", false}, SendLossCase{"held", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    runs_.clear();
    SetUp();
    screens_["ldinfo.kxg"] = long_screen(16u << 20);
    drop_.screen_on = false;
    CalleeScript callee = caller({"\r", "\r"});
    const std::string into_the_screen = "LDLINE 0001000";
    // Held: XOFF there, the hang-up a while later; flowing: the hang-up there.
    callee.keys.push_back({0, c.held ? "\x13" : "", into_the_screen});
    callee.hangup_after_ms = c.held ? kGapMs : 0;
    start_modem_with_caller(callee);
    const int64_t before = clock_.monotonic_ms();
    const int code = visit();
    EXPECT_EQ(code, 0);
    EXPECT_LT(clock_.monotonic_ms() - before, 120'000) << "the send waited its rounds out";
    const std::string got = received();
    EXPECT_EQ(got.find("LDINFO END"), std::string::npos);
    EXPECT_EQ(got.find("Are you a long distance caller"), std::string::npos);

    const std::vector<std::string> lines = callers_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "        Kestro Door Opened");
    const bool log_off_lines =
        std::find(lines.begin(), lines.end(), "        Preforming Auto LOGOFF") != lines.end();
    EXPECT_TRUE(log_off_lines) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), std::string(62, '*'));
    EXPECT_TRUE(slurp(dir_ / "PCBOARD.SYS").substr(9, 119) == std::string(119, ' '))
        << "PCBOARD.SYS still names the caller";
    EXPECT_EQ(runs_.size(), 1u) << "NODETALY runs once";
  }
}

// ---- DTR at the end -------------------------------------------------------------------------

struct QuitCase {
  const char* name;
  char disconnect_on_abort;
  bool dtr_dropped;  // the door drops the line itself
};

// Q goes back to the BBS with DTR high (the BBS still has its caller); with
// disconnect_on_abort the door drops DTR to log the caller off.
TEST_F(RemoteVisitTest, QuitLeavesDtrHighUnlessTheDoorLogsTheCallerOff) {
  for (const QuitCase& c : {QuitCase{"return to the BBS", 'N', false},
                            QuitCase{"disconnect on abort", 'Y', true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    runs_.clear();
    SetUp();
    cfg_.disconnect_on_abort = c.disconnect_on_abort;
    // An abort screen of a few kilobytes, as sysops draw them.
    std::string abort_screen;
    for (int i = 0; abort_screen.size() < 4000; ++i)
      abort_screen += "\x1b[1;3" + std::to_string(i % 8) + "m" + std::string(70, '\xB1') + "\r\n";
    screens_["abort.kxg"] = abort_screen;
    start_modem_with_caller(caller(join(kToMenu, kQuit)));
    const int code = visit();
    EXPECT_EQ(code, 0);
    const std::vector<ModemEvent> evs = events();
    const std::vector<bool> dtr = dtr_levels(evs);
    ASSERT_FALSE(dtr.empty());
    EXPECT_TRUE(dtr.back()) << "DTR is high when the door leaves";
    const bool dropped = std::find(dtr.begin(), dtr.end(), false) != dtr.end();
    EXPECT_EQ(dropped, c.dtr_dropped);
    EXPECT_EQ(count_kind(evs, Kind::hangup), c.dtr_dropped ? 1 : 0);
    EXPECT_EQ(runs_.size(), c.dtr_dropped ? 1u : 0u);
    const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
    if (c.dtr_dropped) {
      EXPECT_EQ(pcb.substr(9, 119), std::string(119, ' '));
      // The door waits before it drops DTR so that what it said reaches the
      // caller first: all of it arrives while the call is up, and nothing of
      // it is left to reach the modem as command lines after the hang-up.
      size_t off = 0;
      while (off < evs.size() && !(evs[off].kind == Kind::dtr && !evs[off].on)) ++off;
      const std::string before_drop = data_between(evs, 0, off);
      EXPECT_NE(before_drop.find("User ABORTED Verification/Callback ** Preforming Auto LOGOFF"),
                std::string::npos)
          << shown(before_drop.substr(before_drop.size() > 300 ? before_drop.size() - 300 : 0));
      for (size_t i = off; i < evs.size(); ++i) {
        if (evs[i].kind != Kind::command) continue;
        EXPECT_TRUE(evs[i].text.empty() || evs[i].text == "ATH1")
            << "door output taken as a modem command: " << shown(evs[i].text);
      }
    } else {
      EXPECT_EQ(pcb.substr(9, 100), pcb_before_.substr(9, 100));
      EXPECT_EQ(count_kind(evs, Kind::carrier), 1) << "the call is still up";
    }
  }
}

// ---- The sysop's maintenance menu over the line ------------------------------------------

// A caller who answers each prompt once it has reached him: {prompt, keys}.
CalleeScript answering_prompts(const std::vector<std::pair<std::string, std::string>>& steps) {
  CalleeScript c = CalleeScript::answering(Answer::connect);
  c.speed = 9600;
  for (const auto& [prompt, keys] : steps) c.keys.push_back({1, keys, prompt});
  return c;
}

std::string numbered_entry(int i) {
  char phone[16], name[16];
  std::snprintf(phone, sizeof phone, "813-555-%04d", i);
  std::snprintf(name, sizeof name, "CALLER %02d", i);
  return make_verify_entry(phone, name, DateTime{1992, 3, 1, 9, 0, 0, 0, 0}).line();
}

// The numbers of the entries in `text`, in the order they came.
std::vector<int> entry_numbers(std::string_view text) {
  std::vector<int> out;
  for (size_t at = text.find("813-555-"); at != std::string_view::npos;
       at = text.find("813-555-", at + 1))
    out.push_back(std::stoi(std::string(text.substr(at + 8, 4))));
  return out;
}

// A sysop calling in views the database a page at a time and deletes an
// entry: the pages, the More prompt and the deletion's texts reach his line,
// VERIFY.FON loses that entry only and VERIFY.BAK holds the file as it was.
TEST_F(RemoteVisitTest, SysopViewsAndDeletesAnEntryOverTheLine) {
  drop_.user_record_number = 1;  // SYSOP, level 120
  drop_.full_name = "SYSOP";
  drop_.first_name = "SYSOP";
  std::string before;
  for (int i = 1; i <= 30; ++i) before += numbered_entry(i);
  spit(dir_ / "fon" / "VERIFY.FON", before);
  const std::string pause = " Press (Enter) to continue: ";
  start_modem_with_caller(answering_prompts({
      {pause, "\r"},  // the logo
      {pause, "\r"},  // the banner
      {"long distance caller [Y/N]? ", "N\r"},
      {"help/instructions [Y/N]? ", "N\r"},
      {"Command ? ", "M\r"},
      {"Command ? ", "V\r"},
      {"More: ", "\r"},
      {pause, "\r"},  // after the view
      {"Command ? ", "D\r"},
      {" ==> ", "caller 12\r"},
      {"DELETE this USER from the VERIFY.FON file [Y/N]? ", "Y\r"},
      {pause, "\r"},  // after the deletion
      {"Command ? ", "E\r"},
  }));
  const int code = visit();
  EXPECT_EQ(code, 0);

  const std::string got = received();
  EXPECT_NE(got.find(" [ Kestro v4.1 ** Maintenance Menu ]"), std::string::npos) << shown(got);
  // The view: 23 entries newest first, the More prompt, the other 7, the pause.
  const size_t first = got.find("813-555-0030 CALLER 30");
  ASSERT_NE(first, std::string::npos) << shown(got, 20000);
  const size_t more = got.find("More: ", first);
  ASSERT_NE(more, std::string::npos);
  const size_t view_end = got.find(pause, more);
  ASSERT_NE(view_end, std::string::npos);
  std::vector<int> page1, page2;
  for (int i = 30; i >= 8; --i) page1.push_back(i);
  for (int i = 7; i >= 1; --i) page2.push_back(i);
  EXPECT_EQ(entry_numbers(std::string_view(got).substr(first, more - first)), page1);
  EXPECT_EQ(entry_numbers(std::string_view(got).substr(more, view_end - more)), page2);
  EXPECT_EQ(count_of(std::string_view(got).substr(first, view_end - first), "More: "), 1u);
  // The entry whole as found, each line of the view as stored.
  EXPECT_NE(got.find(numbered_entry(30) + numbered_entry(29)), std::string::npos);

  // The deletion, in order.
  const std::string entry = numbered_entry(12);
  size_t at = view_end;
  for (const std::string& text :
       {std::string(" ==> caller 12"),  // the echo; the key searched for is upper cased
        std::string(" =>[ "), std::string("CALLER 12"), std::string(" ]<= FOUND in SEARCH !"),
        " => " + entry,
        std::string("DELETE this USER from the VERIFY.FON file [Y/N]? "),
        std::string("Copying VERIFY.FON => VERIFY.BAK Please wait....."),
        std::string("Processing VERIFY.FON file.... Please wait.."),
        std::string("User DELETED from VERIFY.FON file!"), entry, pause,
        std::string("Kestro EXITED by SYSOP")}) {
    const size_t found = got.find(text, at);
    EXPECT_NE(found, std::string::npos) << shown(text) << " after " << at << ": "
                                        << shown(got.substr(at), 3000);
    if (found != std::string::npos) at = found + text.size();
  }
  EXPECT_EQ(got.find("Nothing was deleted"), std::string::npos);

  std::string after;
  for (int i = 1; i <= 30; ++i)
    if (i != 12) after += numbered_entry(i);
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), after);
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.BAK"), before);
  std::vector<std::string> fon_files;
  for (const auto& e : fs::directory_iterator(dir_ / "fon"))
    fon_files.push_back(e.path().filename().string());
  std::sort(fon_files.begin(), fon_files.end());
  EXPECT_EQ(fon_files, (std::vector<std::string>{"VERIFY.BAK", "VERIFY.FON", "areacode.fon",
                                                 "prefix.fon", "prefixld.fon"}));

  const std::vector<std::string> lines = callers_lines();
  std::string deleted = "     ** Deleted => " + entry.substr(0, 40);
  while (deleted.back() == ' ') deleted.pop_back();
  const std::vector<std::string> tail = {"     ** User Accessing Door Maintenance Menu", deleted,
                                         "     ** User Exited Door Maintenance Menu",
                                         "     ** Verify EXITED by SYSOP", "        Kestro Closed"};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail)
      << ::testing::PrintToString(lines);
  // Back to the board with the call up.
  const std::vector<bool> dtr = dtr_levels(events());
  ASSERT_FALSE(dtr.empty());
  EXPECT_TRUE(std::find(dtr.begin(), dtr.end(), false) == dtr.end()) << "DTR was dropped";
  EXPECT_EQ(count_kind(events(), Kind::hangup), 0);
  EXPECT_TRUE(runs_.empty());
}

// The sysop hangs up at a prompt of the maintenance menu. The modem's own
// words after the carrier loss ("NO CARRIER", and "ERROR" for what the
// door still sends it) are no answer to anything: the visit takes the
// lost-carrier path at its next input, the caller is logged off (NODETALY
// runs) and the menu never acts on a word.
TEST_F(RemoteVisitTest, ModemWordsAfterAHangUpAreNoAnswerToThePrompts) {
  drop_.user_record_number = 1;  // SYSOP, level 120
  drop_.full_name = "SYSOP";
  drop_.first_name = "SYSOP";
  std::string before;
  for (int i = 1; i <= 3; ++i) before += numbered_entry(i);
  spit(dir_ / "fon" / "VERIFY.FON", before);
  const std::string pause = " Press (Enter) to continue: ";
  for (const char* hang_up_at : {"Command ? ", " ==> "}) {
    SCOPED_TRACE(hang_up_at);
    TearDown();
    runs_.clear();
    SetUp();
    drop_.user_record_number = 1;
    drop_.full_name = "SYSOP";
    drop_.first_name = "SYSOP";
    spit(dir_ / "fon" / "VERIFY.FON", before);
    std::vector<std::pair<std::string, std::string>> steps = {
        {pause, "\r"},
        {pause, "\r"},
        {"long distance caller [Y/N]? ", "N\r"},
        {"help/instructions [Y/N]? ", "N\r"},
        {"Command ? ", "M\r"},
    };
    if (std::string(hang_up_at) == " ==> ") steps.push_back({"Command ? ", "S\r"});
    steps.push_back({hang_up_at, ""});  // nothing typed: the line drops here
    CalleeScript callee = answering_prompts(steps);
    callee.hangup_after_ms = 1;
    start_modem_with_caller(callee);
    EXPECT_EQ(visit(), 0);

    const std::vector<std::string> lines = callers_lines();
    auto has = [&](std::string_view text) {
      return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has("     ** CARRIER-LOST !!!!!!!!!!")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(has("     ** Verify EXITED by SYSOP")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(has("     ** User Exited Door Maintenance Menu"));
    for (const std::string& l : lines) EXPECT_EQ(l.find("Deleted"), std::string::npos) << l;
    EXPECT_EQ(runs_.size(), 1u) << "NODETALY runs once";
    EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS").substr(9, 119), std::string(119, ' '));
    const std::string got = received();
    EXPECT_EQ(got.find("is not a menu option"), std::string::npos) << shown(got, 20000);
    EXPECT_EQ(got.find("NOT found in search"), std::string::npos) << shown(got, 20000);
    EXPECT_EQ(got.find("FOUND a MATCH"), std::string::npos) << shown(got, 20000);
    EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), before);
  }
}

}  // namespace
}  // namespace kestro
