// Whole visits of a caller on the line, in-process: the scripted line
// stands in for the caller's modem and the callback's modem, on the fixture
// of visit_test_support.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/visit_test_support.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/users_record.h"
#include "formats/verify_fon.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "line/scripted_line.h"
#include "sample/sample_board.h"
#include "formats/door_config.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

using namespace visit_testing;


// A caller on the line who answers each prompt when it has been sent, and a
// modem that connects the callback: steps in order, each fired when its
// text has gone out after the previous one.
struct LineCaller {
  struct Step {
    std::string trigger;
    std::function<void(ScriptedLine&, int64_t now)> act;
  };
  Clock* clock = nullptr;
  std::vector<Step> steps;
  size_t next = 0;
  std::string sent;
  size_t scanned = 0;

  static Step reply(std::string trigger, std::string keys) {
    return {std::move(trigger), [keys](ScriptedLine& l, int64_t) { l.feed(keys); }};
  }
  void on_write(ScriptedLine& l, std::string_view bytes) {
    sent.append(bytes);
    while (next < steps.size()) {
      const size_t at = sent.find(steps[next].trigger, scanned);
      if (at == std::string::npos) return;
      scanned = at + steps[next].trigger.size();
      steps[next++].act(l, clock->monotonic_ms());
    }
  }
};

// The answers of a remote caller up to the announcement of the callback.
std::vector<LineCaller::Step> remote_caller_until_dial() {
  const std::string pause = "Press (Enter) to continue: ";
  return {
      LineCaller::reply(pause, "\r"),
      LineCaller::reply(pause, "\r"),
      LineCaller::reply("long distance caller [Y/N]? ", "N\r"),
      LineCaller::reply("help/instructions [Y/N]? ", "N\r"),
      LineCaller::reply("Command ? ", "C\r"),
      LineCaller::reply("phone prefix [ie 555] ==> ", "555\r"),
      LineCaller::reply("phone suffix [ie 0123] => ", "0123\r"),
      LineCaller::reply("Is the above number correct [Y/N]? ", "Y\r"),
      LineCaller::reply("(MNP) Type Modem [Y/N]? ", "N\r"),
      LineCaller::reply(pause, "\r"),
      // The caller hangs up as told.
      {"ATH1\r", [](ScriptedLine& l, int64_t) { l.set_dcd(false); }},
  };
}

class RemoteVisitTest : public VisitTest {
 protected:
  // The door logged the caller off and upgraded nothing: the log-off lines
  // close the callers log, PCBOARD.SYS is blanked, NODETALY ran once, the
  // record and VERIFY.FON are as they were.
  void expect_logged_off_unchanged() {
    EXPECT_EQ(callers_lines().back(), std::string(62, '*'));
    EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), "");
    EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
    EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS").substr(9, 119), std::string(119, ' '));
    EXPECT_EQ(runs_.size(), 1u);
  }
  int remote_visit() {
    drop_.connect_speed = "2400";
    drop_.com_port = 1;
    drop_.com_port_digit = '1';
    cfg_.line_clear_seconds = 1;
    write_board();
    auto line = std::make_unique<ScriptedLine>(clock_);
    line->set_responder(
        [this](ScriptedLine& l, std::string_view bytes) { caller.on_write(l, bytes); });
    caller.clock = &clock_;
    console_.inner().set_end_after_keys(false);
    KestroSurroundings s{clock_, console_, std::move(line), true,
                         [this](const std::string& program, const std::vector<std::string>& a,
                                bool) {
                           runs_.push_back({program, a});
                           return 0;
                         }};
    return kestro_main({"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, std::move(s));
  }
  LineCaller caller;
};

TEST_F(RemoteVisitTest, CallerIsCalledBackAndVerified) {
  caller.steps = remote_caller_until_dial();
  caller.steps.push_back({"ATX4Q0DT5550123\r", [](ScriptedLine& l, int64_t now) {
                            l.feed_at(now + 5000, "\r\nCONNECT 2400\r\n");
                            l.set_dcd_at(now + 5000, true);
                          }});
  caller.steps.push_back(LineCaller::reply("(dots will echo) =>  ", "secret\r"));
  for (int i = 0; i < 3; ++i) caller.steps.push_back(LineCaller::reply("Pausing.... ", "\r"));
  const int code = remote_visit();
  EXPECT_EQ(code, 60) << "steps done: " << caller.next << "\n" << console_.dump();
  EXPECT_EQ(caller.next, caller.steps.size());
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON").substr(0, 24), "813-555-0123 NEW CALLER ");
  EXPECT_EQ(user_after(2).security_level, 50);
  const std::vector<std::string> lines = callers_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "        Kestro Door Opened");
  EXPECT_TRUE(log_has("     ** Verify SUCCESSFUL user UPGRADED"));
  EXPECT_EQ(lines.back(), "        Kestro Closed");
  // The password went out as dots.
  EXPECT_NE(caller.sent.find("......"), std::string::npos);
  EXPECT_EQ(caller.sent.find("secret"), std::string::npos);
}

TEST_F(RemoteVisitTest, BusyTwiceLogsTheCallerOff) {
  caller.steps = remote_caller_until_dial();
  auto busy = [](ScriptedLine& l, int64_t now) { l.feed_at(now + 2000, "\r\nBUSY\r\n"); };
  caller.steps.push_back({"ATX4Q0DT5550123\r", busy});
  caller.steps.push_back({"ATX4Q0DT5550123\r", busy});
  EXPECT_EQ(remote_visit(), 0) << "steps done: " << caller.next << "\n" << console_.dump();
  EXPECT_EQ(caller.next, caller.steps.size());
  EXPECT_TRUE(log_has("     ** First call FAILED, Attempting a SECOND CALL"));
  EXPECT_TRUE(log_has("     ** Verify ABORTED due to NO CARRIER - BUSY"));
  expect_logged_off_unchanged();
}

// F8 while the dialer waits: the caller hung up when told to, so he is
// logged off rather than returned to a board he is no longer on.
TEST_F(RemoteVisitTest, SysopF8DuringTheCallbackLogsTheCallerOff) {
  caller.steps = remote_caller_until_dial();
  caller.steps.push_back({"ATX4Q0DT5550123\r", [this](ScriptedLine&, int64_t) {
                            console_.inner().push_key(PcKey{0, scan::kF8});
                          }});
  EXPECT_EQ(remote_visit(), 0) << "steps done: " << caller.next << "\n" << console_.dump();
  EXPECT_EQ(caller.next, caller.steps.size());
  expect_logged_off_unchanged();
}

TEST_F(RemoteVisitTest, CarrierLostAtTheMenuLogsTheCallerOff) {
  const std::string pause = "Press (Enter) to continue: ";
  caller.steps = {
      LineCaller::reply(pause, "\r"),
      LineCaller::reply(pause, "\r"),
      LineCaller::reply("long distance caller [Y/N]? ", "N\r"),
      LineCaller::reply("help/instructions [Y/N]? ", "N\r"),
      {"Command ? ", [](ScriptedLine& l, int64_t) { l.set_dcd(false); }},
  };
  EXPECT_EQ(remote_visit(), 0);
  EXPECT_TRUE(log_has("     ** CARRIER-LOST !!!!!!!!!!"));
  expect_logged_off_unchanged();
}

}  // namespace
}  // namespace kestro
