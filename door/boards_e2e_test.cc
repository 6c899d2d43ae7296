// Whole verifications of a caller on today's boards, called back over the
// fake Hayes modem as the dial-out line (KESTRO_DIALOUT): the caller on a
// telnet socket over 127.0.0.1 (DOOR32.SYS comm type 2), with a test client
// that negotiates as a real telnet client does, sends IAC IAC and ends its
// lines with CR NUL; and the caller on a pseudo-terminal as the door's
// standard input and output (STDIO), with UTF8 and WRITEBACK.
//
// As in callback_e2e_test.cc, the door's clock is manual time that lets a
// little real time pass and waits for its peers (the modem, the caller)
// whenever one of them owes the door an answer (callback_test_support.h).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/board_test_support.h"
#include "door/callback_test_support.h"
#include "door/door.h"
#include "formats/drop_info.h"
#include "formats/users_record.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "platform/env_guard.h"
#include "line/socket_test_support.h"
#include "sample/sample_board.h"
#include "formats/door_config.h"
#include "fake_modem/fake_modem.h"

namespace kestro {
namespace {

using namespace callback_test;
using Kind = ModemEvent::Kind;
using Answer = CalleeScript::Answer;

using namespace socket_test;
using namespace board_test;

class TodaysBoardVisit : public WholeCallbackTest {
 public:
  void SetUp() override {
    WholeCallbackTest::SetUp();
    if (HasFatalFailure()) return;
    cfg.adjust_expiration = 'Y';
    cfg.expiration_days = 365;
    ASSERT_EQ(write_board_files(".", SampleBoard{cfg, sample_board().drop, sample_board().users}),
              "");
    // The upgrade command records its argv and what descriptors it has.
    spit(dir / "upgrade.sh",
         "#!/bin/sh\n"
         "for a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/ARGS\"\n"
         "d=$(dirname \"$0\")\n"
         "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
         "echo \"$s\" > \"$d/STD\"\n"
         "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$d/FDS\"\n"
         "exit 0\n");
    fs::permissions(dir / "upgrade.sh", fs::perms::owner_all);
    upgrade_command = "/bin/sh " + (dir / "upgrade.sh").string();
  }

  void settle_on(const Caller& caller) {
    clock.set_settle([this, &caller] {
      if (modem)
        (void)modem->wait_for(
            [this](const std::vector<ModemEvent>& evs) { return !modem_behind(script, evs); }, 200);
      for (int i = 0; i < 2000 && caller.owes(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
  }

  int run_door(const std::vector<std::string>& args) {
    KestroSurroundings s{clock, console, nullptr, false, recording_runner()};
    return kestro_main(args, std::move(s));
  }

  // The log-off that ends a callback on the dial-out line, with the name as
  // PCBoard's log-off line holds it. NODETALY runs once where the board has
  // a NODETALY.DAT beside USERS, else not at all, and nothing is logged.
  void expect_logged_off_once(bool nodetaly_dat) const {
    const std::vector<std::string> lines = callers_lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[lines.size() - 5], "        Preforming Auto LOGOFF");
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(") (1) NEW CALLER Off Via Kestro"))
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), std::string(62, '*'));
    EXPECT_EQ(log_count("        Preforming Auto LOGOFF"), 1u);
    EXPECT_EQ(slurp(dir / "ksterror.log").find("NODETALY"), std::string::npos);
    if (!nodetaly_dat) {
      EXPECT_TRUE(runs.empty());
      return;
    }
    ASSERT_EQ(runs.size(), 1u);  // NODETALY once
    EXPECT_EQ(runs[0].args[0], "/FILE:NODETALY.DAT");
    EXPECT_EQ(runs[0].args[1], "/NODE:1");
  }
  // The upgrade command got the record, the name, the level and the date,
  // and not one descriptor of the door's beyond /dev/null.
  void expect_upgrade_command(const std::string& record, const std::string& name) const {
    EXPECT_EQ(slurp(dir / "ARGS"), record + "\n" + name + "\n50\n930302\n");
    EXPECT_EQ(slurp(dir / "STD"), "/dev/null\n/dev/null\n/dev/null\n");
    const std::string fds = slurp(dir / "FDS");
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("/dev/pts"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("/dev/ptmx"), std::string::npos) << fds;
  }
  // The dial-out line was hung up (its last DTR change a drop) and let go.
  void expect_dialout_released() const {
    ASSERT_TRUE(modem->wait_for_kind(Kind::client_left, 5000));
    bool last_dtr_on = true;
    for (const ModemEvent& e : modem->events())
      if (e.kind == Kind::dtr) last_dtr_on = e.on;
    EXPECT_FALSE(last_dtr_on);
  }
  // The modem saw commands only, never a byte of the caller's. (A line end
  // the door prints after the call is down makes an empty command line,
  // which a modem ignores.)
  void expect_modem_commands_clean() const {
    for (const ModemEvent& e : modem->events()) {
      if (e.kind != Kind::command || e.text.find_first_not_of("\r\n ") == std::string::npos)
        continue;
      EXPECT_TRUE(e.text.starts_with("AT")) << e.text;
      EXPECT_EQ(e.text.find('\xFF'), std::string::npos) << e.text;
    }
  }

  // A visit of a caller on a pseudo-terminal that is the door's standard
  // input and output, as a board that runs stdio doors gives him.
  struct StdioVisit {
    int code = -1;
    std::string seen;     // what the caller read
    size_t answered = 0;  // his steps done
    bool ended = false;   // he read the end of his session
  };
  StdioVisit visit_on_pty(std::vector<Caller::Step> steps, const std::vector<std::string>& args,
                          std::function<void(const Caller&)> settle_more = {}) {
    StdioVisit out;
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    if (master < 0) return out;
    Caller caller(master, false, std::move(steps));
    caller_ptr = &caller;
    settle_on(caller);
    if (settle_more) {
      clock.set_settle([this, &caller, settle_more] {
        if (modem)
          (void)modem->wait_for(
              [this](const std::vector<ModemEvent>& evs) { return !modem_behind(script, evs); },
              200);
        for (int i = 0; i < 2000 && caller.owes(); ++i)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        settle_more(caller);
      });
    }
    const int saved_in = dup(0), saved_out = dup(1);
    dup2(slave, 0);
    dup2(slave, 1);
    out.code = run_door(args);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    ::close(saved_in);
    ::close(saved_out);
    clock.set_settle(nullptr);
    // With the terminal's last descriptor closed the caller reads what the
    // door wrote last, then the end of the session.
    ::close(slave);
    for (int i = 0; i < 5000 && !caller.ended(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    out.ended = caller.ended();
    caller.stop();
    caller_ptr = nullptr;
    ::close(master);
    out.seen = caller.text();
    out.answered = caller.answered();
    return out;
  }

  // What a stdio caller was told of the callback: to stay connected, and
  // never to hang up.
  static void expect_told_to_stay(const std::string& seen) {
    EXPECT_NE(seen.find(" Stay connected here until your phone rings"), std::string::npos)
        << seen;
    std::string lower = seen;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find("hang up"), std::string::npos) << seen;
    EXPECT_EQ(lower.find("disconnect"), std::string::npos) << seen;
  }

  MemoryConsole console;
  std::string upgrade_command;
  Caller* caller_ptr = nullptr;  // the caller of visit_on_pty while it runs
};

// A real client's opening: terminal type, window size, speed, echo and
// go-ahead, as the board saw it before it ran the door.
std::string client_opening() {
  return std::string{IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, WILL, TSPEED, IAC, DO, ECHO_OPT,
                     IAC, WILL, SGA,   IAC, DO,   SGA} +
         std::string{IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE};
}

std::string door32_sys(int handle) {
  return "2\r\n" + std::to_string(handle) +
         "\r\n38400\r\nSynchronet 3.19b\r\n2\r\nNEW CALLER\r\nNightjar\r\n10\r\n60\r\n1\r\n1\r\n";
}

TEST_F(TodaysBoardVisit, TelnetCallerIsCalledBackOnTheDialOutLine) {
  TcpPair pair;
  // The board hands the door a copy of the caller's socket.
  const int handle = dup(pair.door);
  spit(dir / "DOOR32.SYS", door32_sys(handle));
  Caller* caller_ptr = nullptr;
  // The callee mistypes, then types the code the caller was shown on his
  // telnet session.
  start_modem({{15, "12\r"}, {15, "(the code)"}}, [&caller_ptr](const std::string& k) {
    return k == "(the code)" ? code_shown(caller_ptr->text()) + "\r" : k;
  });
  EnvGuard line_env("KESTRO_DIALOUT", dialout.c_str());
  EnvGuard command_env("KESTRO_UPGRADE_COMMAND", upgrade_command.c_str());
  Caller caller(pair.client, true, answers_to_the_callback(std::string("\r\0", 2), true));
  caller_ptr = &caller;
  caller.send(client_opening());
  settle_on(caller);

  const int code = run_door({"DOOR32.SYS", "USERS", "KESTRO.DAT"});
  clock.set_settle(nullptr);
  for (int i = 0; i < 5000 && !caller.ended(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  caller.stop();
  std::string log;
  for (const std::string& l : callers_lines()) log += l + "\n";
  ASSERT_EQ(code, 60) << log << slurp(dir / "ksterror.log");

  // Every answer was taken, negotiation and FF among them, and the door
  // negotiated nothing of its own.
  EXPECT_EQ(caller.answered(), 11u);
  EXPECT_EQ(caller.negotiation_from_door(), 0);
  const std::string seen = caller.text();
  EXPECT_NE(seen.find(" Calling you back on your phone now .."), std::string::npos);
  // On the board's socket the door can finish without him: he may hang up.
  EXPECT_NE(seen.find(" You may stay connected here or hang up"), std::string::npos);
  EXPECT_EQ(seen.find("Hanging Up the Phone"), std::string::npos);
  EXPECT_EQ(seen.find("will now disconnect"), std::string::npos);
  EXPECT_NE(seen.find(" The Lantern Hall BBS will call you back on your phone."),
            std::string::npos);
  // The boxes go as CP437 bytes without UTF8.
  EXPECT_NE(caller.raw().find("\xDA\xC4\xC4"), std::string::npos);

  // The callback: the code asked for and typed on the new call, never seen
  // there or in any file.
  const std::string sent = sent_to_callee();
  EXPECT_NE(sent.find(" calling for "), std::string::npos);
  EXPECT_NE(sent.find("NEW CALLER"), std::string::npos);
  EXPECT_NE(sent.find(" Enter your one-time CODE to continue (dots will echo) =>  ......"),
            std::string::npos)
      << sent;
  // A code is a code: its wrong try, and its guide line as wide as its field.
  EXPECT_NE(sent.find(" Incorrect code entered !!!"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Incorrect password"), std::string::npos) << sent;
  EXPECT_NE(sent.find(std::string(58, ' ') + "(------)\r\n"), std::string::npos) << sent;
  EXPECT_EQ(log_count("        Incorrect PASSWORD Entered"), 1u);
  const std::string shown = code_shown(seen);
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(sent.find(shown), std::string::npos);
  for (const char* f : {"CALLER", "ksterror.log", "DOOR32.SYS", "fon/VERIFY.FON"})
    EXPECT_EQ(slurp(dir / f).find(shown), std::string::npos) << f;
  EXPECT_FALSE(console.screen().row_text(0).find(shown) != std::string::npos);
  expect_modem_commands_clean();

  // The upgrade: VERIFY.FON, the log, the upgrade command.
  EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON").substr(0, 24), "813-555-0123 NEW CALLER ");
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
  EXPECT_EQ(log_count("        Upgrade command: exit status 0"), 1u);
  expect_upgrade_command("2", "NEW CALLER");

  // The first session: told, logged off once, the socket shut down; the
  // dial-out line hung up and let go.
  EXPECT_NE(seen.find("this session ends now"), std::string::npos);
  EXPECT_TRUE(caller.ended());
  expect_logged_off_once(false);
  expect_dialout_released();
}

TEST_F(TodaysBoardVisit, CWithoutADialOutLineSaysSoAndGoesBackToTheMenu) {
  TcpPair pair;
  spit(dir / "DOOR32.SYS", door32_sys(dup(pair.door)));
  const std::string enter("\r\0", 2);
  EnvGuard line_env("KESTRO_DIALOUT", nullptr);
  Caller caller(pair.client, true,
                {{"Press (Enter) to continue", enter},
                 {"Press (Enter) to continue", enter},
                 {"long distance caller [Y/N]?", "N" + enter},
                 {"help/instructions [Y/N]?", "N" + enter},
                 {"Command ? ", "C" + enter},
                 {"Callback is not available on this connection.", ""},
                 {"Press (Enter) to continue", enter},
                 {"Command ? ", "Q" + enter}});
  caller.send(client_opening());
  settle_on(caller);
  const int code = run_door({"DOOR32.SYS", "USERS", "KESTRO.DAT"});
  clock.set_settle(nullptr);
  // The door's last line is on its way to him.
  for (int i = 0; i < 5000 && caller.text().find("Please wait...") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  caller.stop();
  EXPECT_EQ(code, 0) << caller.text();
  EXPECT_EQ(caller.answered(), 8u);
  EXPECT_EQ(log_count("     ** Callback not available on this connection"), 1u);
  EXPECT_EQ(log_count("     ** Verify ABORTED by NEW CALLER"), 1u);
  // The menu came again after the message, and no number was asked for.
  const std::string seen = caller.text();
  EXPECT_EQ(count_of(seen, "Main Menu"), 2u);
  EXPECT_EQ(seen.find("phone prefix"), std::string::npos);
  // He goes back to the board the drop file names, not to PCBoard.
  EXPECT_NE(caller.text().find(" Returning to Synchronet 3.19b, Please wait..."), std::string::npos)
      << caller.text();
  EXPECT_EQ(caller.text().find("Returning to PCBoard"), std::string::npos);
}

// The caller on a pseudo-terminal that is the door's standard input and
// output, as a board that runs stdio doors gives him; DOOR.SYS says COM0
// as such boards write it for a caller who is not on a modem.
TEST_F(TodaysBoardVisit, StdioCallerOnAPtyIsCalledBackAndDoorSysWrittenBack) {
  std::vector<std::string> lines(52, "");
  const char* v[] = {"COM0:", "38400", "8", "1", "38400", "Y", "N", "Y", "N", "NEW CALLER",
                     "CLEARWATER, FL", "813-555-0100", "813-555-0199", "SECRET", "10", "3",
                     "03-01-92", "3600", "60", "GR", "23", "N", "1,2,3", "1", "12-31-99", "2"};
  for (size_t i = 0; i < std::size(v); ++i) lines[i] = v[i];
  std::string door_sys;
  for (const std::string& l : lines) door_sys += l + "\r\n";
  spit(dir / "DOOR.SYS", door_sys);
  spit(dir / "NODETALY.DAT", std::string(77 * 2, '\0'));
  start_modem({{15, "secret\r"}});
  EnvGuard line_env("KESTRO_DIALOUT", dialout.c_str());
  EnvGuard command_env("KESTRO_UPGRADE_COMMAND", nullptr);

  const StdioVisit visit = visit_on_pty(answers_to_the_callback("\r", false),
                                    {"DOOR.SYS", "USERS", "KESTRO.DAT", "STDIO", "UTF8", "WRITEBACK"});
  EXPECT_TRUE(visit.ended) << "a descriptor of the terminal was left open";
  ASSERT_EQ(visit.code, 60) << visit.seen;
  EXPECT_EQ(visit.answered, 10u);

  // UTF8: the boxes arrive as UTF-8, no CP437 byte among them.
  const std::string& seen = visit.seen;
  EXPECT_NE(seen.find("\u250c\u2500\u2500"), std::string::npos);
  EXPECT_EQ(seen.find('\xDA'), std::string::npos);
  EXPECT_NE(seen.find(" Calling you back on your phone now .."), std::string::npos);
  // He stayed as he was told; the board (DOOR.SYS names none) takes him back.
  expect_told_to_stay(seen);
  EXPECT_NE(seen.find(" The callback is over. Returning to The Lantern Hall BBS, Please wait..."),
            std::string::npos);
  EXPECT_EQ(seen.find("this session ends now"), std::string::npos);
  // No local screen: the door's screen stayed in memory, nothing of it
  // (the status rows) went to the caller.
  EXPECT_EQ(seen.find("Kestro v4.1  Node"), std::string::npos);

  const std::string sent = sent_to_callee();
  EXPECT_NE(sent.find(" Enter your PASSWORD to continue (dots will echo) =>  ......"),
            std::string::npos);
  // The callback's call is CP437 (the UTF8 word is the caller's terminal).
  EXPECT_EQ(sent.find("\u250c"), std::string::npos);
  expect_modem_commands_clean();

  // WRITEBACK: only the level and expiration lines changed.
  lines[14] = "50";
  lines[24] = "03-02-93";
  std::string expected;
  for (const std::string& l : lines) expected += l + "\r\n";
  EXPECT_EQ(slurp(dir / "DOOR.SYS"), expected);
  EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
  EXPECT_EQ(log_count("        Old Security = 10        New Security = 50"), 1u);
  expect_logged_off_once(true);
  expect_dialout_released();
}

// ENiGMA's way: DOOR32.SYS with -1 for the handle, the caller on stdio, the
// upgrade through the upgrade command. The caller hangs up after the
// announcement, which reaches the door as the board's SIGHUP and then a
// SIGTERM: the callback goes on, and he is called back and verified. (At
// the announcement itself the signals may come while the door still hands
// him his last lines; during the dial they come to a door on the dial-out
// line.)
TEST_F(TodaysBoardVisit, AStdioCallerWhoLeavesAfterTheAnnouncementIsCalledBackAndVerified) {
  enum class When { at_the_announcement, during_the_dial };
  for (When when : {When::at_the_announcement, When::during_the_dial}) {
    SCOPED_TRACE(when == When::at_the_announcement ? "at the announcement" : "during the dial");
    TearDown();
    SetUp();
    runs.clear();
    spit(dir / "DOOR32.SYS",
         "2\r\n-1\r\n38400\r\nENiGMA 1/2 v0.0.14\r\n2\r\nNEW CALLER\r\nNightjar\r\n10\r\n60\r\n"
         "1\r\n1\r\n");
    start_modem({{15, "(the code)"}},
                [this](const std::string&) { return code_shown(caller_ptr->text()) + "\r"; });
    EnvGuard line_env("KESTRO_DIALOUT", dialout.c_str());
    EnvGuard command_env("KESTRO_UPGRADE_COMMAND", upgrade_command.c_str());
    (void)take_break_request();
    (void)take_hangup_request();
    auto leave = [] {
      request_hangup();     // the board: the caller is gone
      request_terminate();  // and the door should go
    };
    std::vector<Caller::Step> steps = answers_to_the_callback("\r", true);
    bool left = false;
    std::function<void(const Caller&)> during_the_dial;
    if (when == When::at_the_announcement) {
      steps.push_back({" Calling you back on your phone now ..", "", leave});
    } else {
      during_the_dial = [this, &left, leave](const Caller&) {
        if (left || !modem) return;
        for (const ModemEvent& e : modem->events())
          if (e.kind == Kind::dial) {
            left = true;
            leave();
            return;
          }
      };
    }
    const StdioVisit v =
        visit_on_pty(std::move(steps), {"DOOR32.SYS", "USERS", "KESTRO.DAT", "STDIO"},
                     during_the_dial);
    std::string log;
    for (const std::string& l : callers_lines()) log += l + "\n";
    ASSERT_EQ(v.code, 60) << log << slurp(dir / "ksterror.log") << v.seen;
    if (when == When::during_the_dial) {
      EXPECT_TRUE(left);
    }
    expect_told_to_stay(v.seen);
    EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON").substr(0, 24), "813-555-0123 NEW CALLER ");
    EXPECT_EQ(log_count("     ** Verify SUCCESSFUL user UPGRADED"), 1u);
    EXPECT_EQ(log_count("     ** CARRIER-LOST !!!!!!!!!!"), 0u);
    expect_upgrade_command("2", "NEW CALLER");
    // The new call asked for the code in a field as wide as the code.
    const std::string sent = sent_to_callee();
    EXPECT_NE(sent.find(std::string(58, ' ') + "(------)\r\n"), std::string::npos) << sent;
    expect_logged_off_once(false);
    expect_dialout_released();
    modem.reset();
  }
}

// A dial-out modem that never answers: the caller is told the callback line
// is not available before he hears of any callback, and is back at the menu.
TEST_F(TodaysBoardVisit, ADialOutModemThatDoesNotAnswerIsFoundBeforeTheCallerIsTold) {
  // Someone listens on the dial-out address and says nothing.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string silent = "ip232:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  EnvGuard line_env("KESTRO_DIALOUT", silent.c_str());

  TcpPair pair;
  spit(dir / "DOOR32.SYS", door32_sys(dup(pair.door)));
  const std::string enter("\r\0", 2);
  std::vector<Caller::Step> steps = answers_to_the_callback(enter, true);
  steps.resize(9);  // up to the MNP question
  steps.push_back({"The callback line is not available right now", ""});
  steps.push_back({"Press (Enter) to continue", enter});
  steps.push_back({"Command ? ", "Q" + enter});
  Caller caller(pair.client, true, steps);
  caller.send(client_opening());
  settle_on(caller);
  const int code = run_door({"DOOR32.SYS", "USERS", "KESTRO.DAT"});
  clock.set_settle(nullptr);
  caller.stop();
  ::close(listener);
  EXPECT_EQ(code, 0) << caller.text();
  EXPECT_EQ(caller.answered(), steps.size());
  const std::string seen = caller.text();
  EXPECT_EQ(seen.find("Calling you back"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("call you back"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("ask for this code"), std::string::npos) << seen;
  EXPECT_EQ(count_of(seen, "Main Menu"), 2u);
  EXPECT_EQ(log_count("     ** Callback line could not be opened"), 1u);
  EXPECT_NE(slurp(dir / "ksterror.log")
                .find("ERROR opening dial-out line - KESTRO_DIALOUT (" + silent +
                      "): the modem does not answer (no OK to ATZ within 5 seconds)"),
            std::string::npos)
      << slurp(dir / "ksterror.log");
  EXPECT_EQ(slurp(dir / "fon" / "VERIFY.FON"), "");
}

}  // namespace
}  // namespace kestro
