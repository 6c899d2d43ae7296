// Whole local visits of the door, in-process, on the fixture of
// visit_test_support.h. Each case checks the screen, the callers log, the
// files the visit leaves and the exit code.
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

TEST_F(VisitTest, QuitFromTheMenuReturnsToTheBbs) {
  const int code = visit(std::string(kOpen) + "N\nN\nQ\n\n");
  EXPECT_EQ(code, 0) << screen_text();
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
  const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
  ASSERT_EQ(pcb.size(), pcb_before_.size());
  for (size_t i = 0; i < pcb.size(); ++i) {
    if (i == kPcbMinutesLeft || i == kPcbMinutesLeft + 1) continue;
    EXPECT_EQ(pcb[i], pcb_before_[i]) << "PCBOARD.SYS byte " << i;
  }
  EXPECT_EQ(callers_lines(), (std::vector<std::string>{
                                 "        Kestro Opened in Local TEST Mode",
                                 "     ** Verify ABORTED by NEW CALLER",
                                 "        Kestro Closed"}))
      << screen_text();
  EXPECT_TRUE(runs_.empty());
}


// The answers of a local caller up to the number: long distance N, help N,
// C, prefix, suffix, confirmed, no MNP modem.
std::string local_number_keys(std::string_view prefix, std::string_view suffix) {
  return std::string(kOpen) + "N\nN\nC\n" + std::string(prefix) + "\n" + std::string(suffix) +
         "\nY\nN\n";
}
// A long-distance caller from another area code.
std::string ld_number_keys(std::string_view area, std::string_view prefix,
                           std::string_view suffix) {
  return std::string(kOpen) + "Y\nN\nN\nC\n" + std::string(area) + "\n" + std::string(prefix) +
         "\n" + std::string(suffix) + "\nY\nN\n";
}
const std::string kEntry =
    "813-555-0123 SOMEBODY ELSE              Verified => Sun Mar 01 10:00:00 1992\r\n";
const std::string kNameEntry =
    "813-555-9999 NEW CALLER                 Verified => Sun Mar 01 10:00:00 1992\r\n";

struct Refusal {
  const char* name;
  void (*configure)(DoorConfig&);
  const char* list;      // file under fon/ to fill, or ""
  std::string content;
  std::string keys;
  int exit_code;
  const char* screen;    // a text the caller saw
  std::vector<std::string> log_tail;  // the callers log ends with these lines
  bool logged_off;       // log-off lines, PCBOARD.SYS blanked, NODETALY run
};

void no_change(DoorConfig&) {}
void policy1(DoorConfig& c) { c.duplicate_policy = 1; }
void policy2(DoorConfig& c) { c.duplicate_policy = 2; }
void policy7(DoorConfig& c) { c.duplicate_policy = 7; }
void no_window(DoorConfig& c) {
  for (auto& day : c.ld_time_table) day = {};
}
void no_ld(DoorConfig& c) { c.allow_long_distance = 'N'; }

// n list lines that match no code typed in these visits.
std::string many_lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "000 nobody\r\n";
  return out;
}

std::vector<Refusal> refusals() {
  // The line cut to 39 characters (the blanks after the name are trimmed
  // by callers_lines()).
  const std::string found = "        Found => 813-555-0123 SOMEBODY ELSE";
  const std::string name_found = "        Found => 813-555-9999 NEW CALLER";
  return {
      {"area code", no_change, "areacode.fon", "212 NEW YORK CITY\r\n",
       ld_number_keys("212", "555", "0123") + "\n\n", 0, "AreaCode NUMBER FOUND in SEARCH !",
       {"     ** AREACODE Number Found, NOT ALLOWED => 212", "        Found => 212 NEW YORK CITY",
        "        Kestro Closed"},
       false},
      {"prefix", no_change, "prefix.fon", "976 pay lines\r\n555 movie line\r\n",
       local_number_keys("555", "0123") + "\n\n", 0, "Prefix NUMBER FOUND in SEARCH !",
       {"     ** PREFIX Number MATCH Found, NOT ALLOWED => 555", "        Found => 555 movie line",
        "        Kestro Closed"},
       false},
      {"prefix, last line without LF", no_change, "prefix.fon", "976 pay lines\r\n555 movie",
       local_number_keys("555", "0123") + "\n\n", 0, "Prefix NUMBER FOUND in SEARCH !",
       {"     ** PREFIX Number MATCH Found, NOT ALLOWED => 555", "        Found => 555 movie",
        "        Kestro Closed"},
       false},
      {"prefix after 150 lines, under the Working indicator", no_change, "prefix.fon",
       many_lines(149) + "555 movie line\r\n", local_number_keys("555", "0123") + "\n\n", 0,
       " [*] Searching Prefix List DataBase...... Please Wait..     Working....",
       {"     ** PREFIX Number MATCH Found, NOT ALLOWED => 555", "        Found => 555 movie line",
        "        Kestro Closed"},
       false},
      {"911 lock-out", no_change, "", "", local_number_keys("911", "0123"), 0,
       "911 is the local emergency number !!!",
       {"     ** 911 Number MATCH Found, NOT ALLOWED => 911",
        "     ** Locking OUT user and Dropping CARRIER", "        Kestro Closed"},
       false},
      {"toll prefix outside the window", no_window, "prefixld.fon", "555 2 Plant City\r\n",
       local_number_keys("555", "0123") + "\n", 0, "The current local DATE and TIME is ==>",
       {"     ** TOLL PREFIX Number MATCH Found => 555", "        Found => 555 2 Plant City",
        "     ** Door closed due to LD time limit", "        Kestro Closed"},
       false},
      {"long distance outside the window", no_window, "", "",
       std::string(kOpen) + "Y\n\n", 0, "The current local DATE and TIME is ==>",
       {"     ** Door closed due to LD time limit", "        Kestro Closed"}, false},
      {"long distance not allowed", no_ld, "", "", std::string(kOpen) + "Y\n\n", 0,
       "SORRY - NO LONG DISTANCE CALLBACKS",
       {"     ** Door closed due to no Long Distance Calls Allowed", "        Kestro Closed"},
       false},
      {"duplicate number, policy 1", policy1, "VERIFY.FON", kEntry,
       local_number_keys("555", "0123") + "\n\n", 0, "Phone NUMBER FOUND in SEARCH !",
       {"     ** DUPLICATE Number Found, NOT ALLOWED => 813-555-0123", found,
        "        Kestro Closed"},
       false},
      {"duplicate number, policy 7 acts as 1", policy7, "VERIFY.FON", kEntry,
       local_number_keys("555", "0123") + "\n\n", 0, "Phone NUMBER FOUND in SEARCH !",
       {"     ** DUPLICATE Number Found, NOT ALLOWED => 813-555-0123", found,
        "        Kestro Closed"},
       false},
      {"duplicate number, policy 2", policy2, "VERIFY.FON", kEntry,
       local_number_keys("555", "0123") + "\n\n\n", 0, "** Preforming Auto LOGOFF **",
       {"     ** DUPLICATE Number Found, NOT ALLOWED => 813-555-0123", found,
        "     ** Auto-Log Off is SET - User Disconnected", "        Preforming Auto LOGOFF",
        "        Kestro Closed", "      Minutes Used: 5",
        "03/02/92 (07:00:00) (1) NEW CALLER Off Via Kestro", std::string(62, '*')},
       true},
      {"duplicate name, policy 1", policy1, "VERIFY.FON", kNameEntry,
       local_number_keys("555", "0123") + "\n\n", 0, "USER NAME FOUND in SEARCH !",
       {"     ** DUPLICATE User Name Found, NOT ALLOWED!", name_found, "        Kestro Closed"},
       false},
      {"duplicate name, policy 2", policy2, "VERIFY.FON", kNameEntry,
       local_number_keys("555", "0123") + "\n\n\n", 0, "USER NAME FOUND in SEARCH !",
       {"     ** DUPLICATE User Name Found, NOT ALLOWED!", name_found,
        "     ** Auto-Log Off is SET - User Disconnected", "        Preforming Auto LOGOFF",
        "        Kestro Closed", "      Minutes Used: 5",
        "03/02/92 (07:00:00) (1) NEW CALLER Off Via Kestro", std::string(62, '*')},
       true},
  };
}

TEST_F(VisitTest, EachRefusalEndsTheVisitWithItsScreenLogAndCode) {
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.name);
    start_again();
    r.configure(cfg_);
    if (*r.list) spit(dir_ / "fon" / r.list, r.content);
    const std::string fon_before = slurp(dir_ / "fon" / "VERIFY.FON");
    const int code = visit(r.keys);
    EXPECT_EQ(code, r.exit_code);
    EXPECT_TRUE(console_.showed(r.screen)) << r.screen << console_.dump();
    const std::vector<std::string> lines = callers_lines();
    ASSERT_GE(lines.size(), r.log_tail.size());
    const std::vector<std::string> tail(lines.end() - r.log_tail.size(), lines.end());
    EXPECT_EQ(tail, r.log_tail);
    EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), fon_before);
    const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
    if (r.logged_off) {
      EXPECT_EQ(pcb.substr(9, 119), std::string(119, ' '));
      ASSERT_EQ(runs_.size(), 1u);
    } else {
      EXPECT_EQ(pcb.substr(9, 100), pcb_before_.substr(9, 100));
      EXPECT_TRUE(runs_.empty());
    }
    const bool locked_out = std::string(r.name) == "911 lock-out";
    UserRecord after = user_after(2);
    EXPECT_EQ(after.security_level, locked_out ? 0 : 10);
    if (!locked_out) {
      EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
    }
  }
}

// The success of a local test visit that returns to the BBS.
std::string success_keys() {
  return local_number_keys("555", "0123") + "\n\nSECRET\n\n\n\n";
}

TEST_F(VisitTest, LocalVerificationUpgradesTheCallerAndRecordsTheNumber) {
  cfg_.expiration_days = 365;
  cfg_.extended_logging = 'N';
  const int code = visit(success_keys());
  EXPECT_EQ(code, 60);
  EXPECT_TRUE(console_.showed("LOCAL TEST MODE.."));
  EXPECT_TRUE(console_.showed("Security Level           = 50"));
  EXPECT_TRUE(console_.showed("Sec=50")) << console_.dump();  // the status row follows

  // VERIFY.FON grew by one correct line.
  const std::string fon = slurp(dir_ / "fon" / "VERIFY.FON");
  ASSERT_EQ(fon.size(), 78u);
  EXPECT_EQ(fon.substr(0, 67), "813-555-0123 NEW CALLER                 Verified => Mon Mar 02 07:0");
  EXPECT_EQ(fon.substr(71), " 1992\r\n");
  // The record: exactly the upgrade's fields and bit 0 of byte 100.
  const std::string users = slurp(dir_ / "USERS");
  ASSERT_EQ(users.size(), users_before_.size());
  EXPECT_EQ(users.substr(0, 400), users_before_.substr(0, 400));
  const UserRecord after = user_after(2);
  EXPECT_EQ(after.security_level, 50);
  EXPECT_EQ(after.business_phone, "813-555-0123 ");
  EXPECT_EQ(after.comment2, "Via Kestro v4.1  on 03/02/92  ");
  EXPECT_EQ(after.expiration_date, "930302");
  std::set<size_t> changed;
  for (UserField f : {UserField::security_level, UserField::business_phone, UserField::comment2,
                      UserField::expiration_date}) {
    const UserFieldPlace place = user_field_place(f);
    for (size_t i = 0; i < place.size; ++i) changed.insert(400 + place.offset + i);
  }
  for (size_t i = 400; i < 800; ++i) {
    if (changed.count(i)) continue;
    if (i == 400 + kUserFlagsOffset) {
      EXPECT_EQ(static_cast<uint8_t>(users[i]),
                static_cast<uint8_t>(users_before_[i]) | kUserFlagChanged);
      continue;
    }
    EXPECT_EQ(users[i], users_before_[i]) << "USERS byte " << i - 400;
  }
  // PCBOARD.SYS: the extra minutes are credited.
  const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
  EXPECT_EQ(static_cast<uint8_t>(pcb[kPcbCreditNew]) | (static_cast<uint8_t>(pcb[kPcbCreditNew + 1]) << 8),
            10);
  EXPECT_EQ(callers_lines(),
            (std::vector<std::string>{
                "        Kestro Opened in Local TEST Mode",
                "     ** Phone Number Entered was 813-555-0123",
                "        =============================================",
                "        Kestro v4.1  - User Record Update Information",
                "        =============================================",
                "        Old Security = 10        New Security = 50",
                "        Old Data/Bus Phone # =",
                "        New Data/Bus Phone # = 813-555-0123",
                "        Old Comment 2 =",
                "        New Comment 2 = Via Kestro v4.1  on 03/02/92",
                "        Old Expired Date = 000000",
                "        New Expired Date = 930302",
                "        =============================================",
                "     ** Verify SUCCESSFUL user UPGRADED",
                "        Kestro Closed",
            }));
  EXPECT_TRUE(runs_.empty());
}


TEST_F(VisitTest, WrongArgumentsEndWithOneAndNoCallersLog) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error_entry;
  };
  const Case cases[] = {
      {"one argument", {"PCBOARD.SYS"},
       "ERROR start-up - USAGE: 1 argument(s) given; the drop file, USERS and the "
       "configuration file are needed\n\r"},
      {"two arguments", {"PCBOARD.SYS", "USERS"},
       "ERROR opening CONFIGURATION .DAT file! - missing from command line\n\r"},
      {"missing configuration file", {"PCBOARD.SYS", "USERS", "NOSUCH.DAT"},
       "ERROR opening CONFIGURATION .DAT file! - missing from command line\n\r"},
      {"port option in place of the configuration", {"PCBOARD.SYS", "USERS", "PORT:3F8:4"},
       "ERROR missing command line parameters\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    EXPECT_EQ(visit("\n", c.args), 1);
    EXPECT_EQ(slurp(dir_ / "CALLER"), "");
    EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
    const std::string errors = fs::exists(dir_ / "ksterror.log") ? slurp(dir_ / "ksterror.log") : "";
    EXPECT_EQ(errors, "Mon Mar 02 07:00 - " + std::string(c.error_entry));
    if (std::string_view(c.name) == "one argument") {
      EXPECT_TRUE(console_.showed("USAGE: KESTRO C:\\PCB\\PCBOARD.SYS"));
    }
  }
}

// Each start-up error: its text and the path it names on the local screen,
// the same in the error log with the reason, exit 1, nothing else logged,
// nothing written.
TEST_F(VisitTest, StartupErrorsShowTheirTextAndPathAndEndWithOne) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& dir, DropInfo& drop);
    std::vector<std::string> args;
    const char* screen;  // the row the sysop is left with
    const char* reason;  // the end of the error-log entry
  };
  const Case cases[] = {
      {"1 drop file missing", [](const fs::path&, DropInfo&) {},
       {"NOSUCH\\PCBOARD.SYS", "USERS", "KESTRO.DAT"},
       "Error opening system file -> NOSUCH\\PCBOARD.SYS", " - NOSUCH/PCBOARD.SYS: No such file or directory"},
      {"2 drop file empty", [](const fs::path& d, DropInfo&) { spit(d / "EMPTY.PCBOARD.SYS", ""); },
       {"EMPTY.PCBOARD.SYS", "USERS", "KESTRO.DAT"},
       "Error reading system file -> EMPTY.PCBOARD.SYS",
       "EMPTY.PCBOARD.SYS: the file is empty or holds no usable caller"},
      {"3 unknown drop file", [](const fs::path& d, DropInfo&) { spit(d / "DROP.TXT", "x\r\n"); },
       {"DROP.TXT", "USERS", "KESTRO.DAT"}, "Unknown BBS file type -> DROP.TXT",
       " - the name is none of PCBOARD.SYS, CALLINFO.BBS, DOOR.SYS, DORINFOn.DEF, GENERIC.SYS, "
       "DOOR32.SYS"},
      {"4 users file missing", [](const fs::path&, DropInfo&) {},
       {"PCBOARD.SYS", "NOUSERS", "KESTRO.DAT"}, "Error opening users file -> NOUSERS",
       "NOUSERS: No such file or directory"},
      {"5 record number 0", [](const fs::path&, DropInfo& d) { d.user_record_number = 0; },
       {"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, "Invalid User Record in ->USERS",
       "USERS: record 0 is no record number"},
      {"6 record past the end", [](const fs::path&, DropInfo& d) { d.user_record_number = 9; },
       {"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, "Error reading user record -> USERS",
       "USERS: record 9 is past the end of the file"},
      {"7 port option without IRQ",
       [](const fs::path&, DropInfo& d) { d.connect_speed = "9600"; },
       {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "PORT:3F8"},
       "Port syntax error: USAGE: PORT:AAAA:X AAAA=COMBASE X=IRQ", " - port option PORT:3F8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    c.prepare(dir_, drop_);
    EXPECT_EQ(visit("\n", c.args), 1);
    EXPECT_EQ(last_screen_text(console_.screen()), std::string(c.screen) + "\n");
    EXPECT_EQ(slurp(dir_ / "CALLER"), "");
    EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
    EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS"), pcb_before_);
    const std::string errors = slurp(dir_ / "ksterror.log");
    EXPECT_TRUE(errors.starts_with("Mon Mar 02 07:00 - ERROR start-up - " + std::string(c.screen)))
        << errors;
    EXPECT_TRUE(errors.ends_with(std::string(c.reason) + "\n\r")) << errors;
    EXPECT_EQ(errors.find("\n\r"), errors.size() - 2) << "one entry";
  }
}

// With the caller on stdio the door has no screen of its own: a start-up
// error reaches him on his stream, plain, before anything else, and the
// error log gets it with the path and the reason. A word in the place of
// the configuration file (USERS left out) is a missing parameter, told him
// on his line.
TEST_F(VisitTest, StartupErrorsUnderStdioReachTheCallerAndTheErrorLog) {
  const std::string door32 =
      "2\r\n-1\r\n38400\r\nENiGMA 1/2\r\n2\r\nNEW CALLER\r\nNC\r\n10\r\n60\r\n1\r\n1\r\n";
  struct Case {
    const char* name;
    std::string door32_content;  // "" = none written
    std::vector<std::string> args;
    const char* caller_reads;    // on his stream ("" = nothing there)
    const char* on_his_line;     // on his line, once the door runs ("" = nothing)
    const char* entry;           // the error log holds this
  };
  const Case cases[] = {
      {"wrong drop-file path", door32, {"/nonexistent/DOOR32.SYS", "USERS", "KESTRO.DAT", "STDIO"},
       "Error opening system file -> /nonexistent/DOOR32.SYS\r\n", "",
       "ERROR start-up - Error opening system file -> /nonexistent/DOOR32.SYS - "
       "/NONEXISTENT/DOOR32.SYS: No such file or directory\n\r"},
      {"unusable DOOR32.SYS", "2\r\n-1\r\n38400\r\n", {"DOOR32.SYS", "USERS", "KESTRO.DAT", "STDIO"},
       "Error reading system file -> DOOR32.SYS\r\n", "",
       "the file is empty or holds no usable caller\n\r"},
      {"missing USERS file", "", {"PCBOARD.SYS", "NOUSERS", "KESTRO.DAT", "STDIO"},
       "Error opening users file -> NOUSERS\r\n", "", "NOUSERS: No such file or directory\n\r"},
      {"USERS left out", door32, {"DOOR32.SYS", "KESTRO.DAT", "STDIO"}, "",
       "ERROR - Missing command line parameters - Please notify SysOp",
       "ERROR missing command line parameters\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    write_board();
    if (!c.door32_content.empty()) spit(dir_ / "DOOR32.SYS", c.door32_content);
    std::FILE* caller_stream = std::tmpfile();
    ASSERT_NE(caller_stream, nullptr);
    auto line = std::make_unique<ScriptedLine>(clock_);
    line->feed("\r\r\r");  // Enter for any pause
    KestroSurroundings s{clock_, console_, std::move(line), true, {}};
    s.caller_stream = caller_stream;
    const int code = kestro_main(c.args, std::move(s));
    std::string written;
    std::rewind(caller_stream);
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, caller_stream)) > 0;) written.append(buf, n);
    std::fclose(caller_stream);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(written, c.caller_reads);
    // (What the door prints goes to his line and its memory screen alike.)
    if (*c.on_his_line) {
      EXPECT_TRUE(console_.showed(c.on_his_line)) << console_.dump();
    }
    const std::string errors = slurp(dir_ / "ksterror.log");
    EXPECT_TRUE(errors.ends_with(c.entry)) << errors;
    EXPECT_EQ(slurp(dir_ / "CALLER"), "");
  }
}

// A caller on a board's stdio who hangs up at the menu: his line ends (EOF,
// EIO), or the board sends SIGHUP while it keeps its end of his terminal
// open. Each is a lost carrier with the log-off lines, and with nobody on
// the line the door is gone at once, not after the pauses meant for a modem.
TEST_F(VisitTest, AStdioCallerWhoHangsUpAtTheMenuIsLoggedOffAtOnce) {
  enum class HangUp { end_of_input, eio, sighup };
  const struct {
    const char* name;
    HangUp how;
  } cases[] = {{"end of input", HangUp::end_of_input},
               {"EIO", HangUp::eio},
               {"SIGHUP, the line still open", HangUp::sighup}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    (void)take_break_request();
    (void)take_hangup_request();
    write_board();
    spit(dir_ / "DOOR32.SYS",
         "2\r\n-1\r\n38400\r\nENiGMA 1/2\r\n2\r\nNEW CALLER\r\nNC\r\n10\r\n60\r\n1\r\n1\r\n");
    auto line = std::make_unique<ScriptedLine>(clock_);
    const int64_t at = clock_.monotonic_ms() + 60'000;  // long after the menu came
    int64_t hung_up_ms = -1;
    line->feed("\r\rN\rN\r");
    line->at(at, [&, how = c.how](ScriptedLine& l) {
      hung_up_ms = clock_.monotonic_ms();
      if (how == HangUp::end_of_input) l.fail(IoStatus::closed);
      if (how == HangUp::eio) l.fail(IoStatus::error, EIO);
      if (how == HangUp::sighup) request_hangup();
    });
    KestroSurroundings s{clock_, console_, std::move(line), true, {}};
    EXPECT_EQ(kestro_main({"DOOR32.SYS", "USERS", "KESTRO.DAT", "STDIO"}, std::move(s)), 0);
    ASSERT_GE(hung_up_ms, 0);
    EXPECT_LT(clock_.monotonic_ms() - hung_up_ms, 1000) << "door time from the hang-up to the end";
    const std::vector<std::string> lines = callers_lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"        Kestro Door Opened", "     ** CARRIER-LOST !!!!!!!!!!",
                                        "        Preforming Auto LOGOFF", "        Kestro Closed"}));
    EXPECT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[5].ends_with(") (1) NEW CALLER Off Via Kestro")) << lines[5];
  }
}

// The text main() repeats on the terminal once the door has let go of it:
// the door's rows in UTF-8, without the status rows.
TEST_F(VisitTest, LastScreenIsTheUsageOrTheGoodbyeLine) {
  EXPECT_EQ(visit("", {"PCBOARD.SYS"}), 1);
  EXPECT_EQ(last_screen_text(console_.screen()),
            "\nUSAGE: KESTRO C:\\PCB\\PCBOARD.SYS C:\\PCB\\MAIN\\USERS KESTRO.DAT <PORT:AAAA:X>\n");
  start_again();
  EXPECT_EQ(visit(std::string(kOpen) + "N\nN\nQ\n\n"), 0);
  EXPECT_EQ(last_screen_text(console_.screen()),
            "          Goodbye from Kestro v4.1!      Stay tuned for more in v5.0!\n");
  TextScreen boxed;
  boxed.write_text(0, 0, "\xDA\xC4\xBF", 0x0E);
  boxed.write_text(2, 0, "x", 0x07);
  boxed.write_text(kScreenRows - 1, 0, "a status row", 0x70);
  EXPECT_EQ(last_screen_text(boxed), "\u250C\u2500\u2510\n\nx\n");
}

TEST_F(VisitTest, QuitWithDisconnectOnAbortLogsOffAndRunsTheUpdater) {
  cfg_.disconnect_on_abort = 'Y';
  EXPECT_EQ(visit(std::string(kOpen) + "N\nN\nQ\n\n"), 0);
  const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
  EXPECT_EQ(pcb.substr(0, 9), pcb_before_.substr(0, 9));
  EXPECT_EQ(pcb.substr(9, 119), std::string(119, ' '));
  EXPECT_EQ(pcb.substr(128), pcb_before_.substr(128));
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
  EXPECT_EQ(callers_lines(), (std::vector<std::string>{
                                 "        Kestro Opened in Local TEST Mode",
                                 "     ** Verify ABORTED by NEW CALLER",
                                 "     ** User ABORTED Verification/Callback",
                                 "        Preforming Auto LOGOFF",
                                 "        Kestro Closed",
                                 "      Minutes Used: 5",
                                 "03/02/92 (07:00:00) (1) NEW CALLER Off Via Kestro",
                                 std::string(62, '*'),
                             }));
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].args, (std::vector<std::string>{"/FILE:NODETALY.DAT", "/NODE:1",
                                                     "/NAME:NEW", "CALLER", "/CITY:CLEARWATER,",
                                                     "FL"}));
}

TEST_F(VisitTest, UpdaterThatCannotStartIsLoggedAndTheLogOffGoesOn) {
  cfg_.disconnect_on_abort = 'Y';
  runner_result_ = -1;
  EXPECT_EQ(visit(std::string(kOpen) + "N\nN\nQ\n\n"), 0);
  EXPECT_EQ(runs_.size(), 1u);
  const std::string log = slurp(dir_ / "ksterror.log");
  EXPECT_NE(log.find(" - ERROR unable to locate file NODETALY.EXE.\n\r"), std::string::npos) << log;
  EXPECT_NE(log.find(" - ERROR NODETALY.DAT not updated.\n\r"), std::string::npos) << log;
  EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS").substr(9, 119), std::string(119, ' '));
}

// A board with a text drop file keeps no PCBoard statistics unless its
// sysop put a NODETALY.DAT beside USERS: only then NODETALY runs (and its
// absence is an error). The log-off line holds the name as PCBoard's does,
// one word followed by two spaces.
TEST_F(VisitTest, TextDropFileBoardsRunNodetalyOnlyWhereItsFileIs) {
  struct Case {
    const char* name;
    bool data_file;
    int runner_result;
    size_t runs;
    bool errors_logged;
  } cases[] = {
      {"no NODETALY.DAT", false, 0, 0, false},
      {"NODETALY.DAT and NODETALY", true, 0, 1, false},
      {"NODETALY.DAT without NODETALY", true, -1, 1, true},
  };
  std::vector<std::string> lines(31, "");
  const char* v[] = {"COM0:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "Bob",
                     "CLEARWATER, FL", "813-555-0100", "813-555-0100", "SECRET", "10"};
  for (size_t i = 0; i < std::size(v); ++i) lines[i] = v[i];
  std::string doorsys;
  for (const std::string& l : lines) doorsys += l + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    runs_.clear();
    cfg_.disconnect_on_abort = 'Y';
    cfg_.access_level = 10;
    runner_result_ = c.runner_result;
    write_board();
    spit(dir_ / "DOOR.SYS", doorsys);
    if (c.data_file) spit(dir_ / "NODETALY.DAT", std::string(77 * 2, '\0'));
    console_.inner().push_keys(std::string(kOpen) + "N\nN\nQ\n\n");
    console_.inner().set_end_after_keys(true);
    KestroSurroundings s{clock_, console_, nullptr, true,
                         [this](const std::string& program, const std::vector<std::string>& a,
                                bool) {
                           runs_.push_back({program, a});
                           return runner_result_;
                         }};
    EXPECT_EQ(kestro_main({"DOOR.SYS", "USERS", "KESTRO.DAT"}, std::move(s)), 0)
        << console_.dump();
    // (The cases share one clock: the start time moves on between them.)
    const std::vector<std::string> log = callers_lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[log.size() - 2].starts_with("03/02/92 (07:00:")) << log[log.size() - 2];
    EXPECT_TRUE(log[log.size() - 2].ends_with(") (1) Bob  Off Via Kestro")) << log[log.size() - 2];
    EXPECT_EQ(runs_.size(), c.runs);
    const std::string errors =
        fs::exists(dir_ / "ksterror.log") ? slurp(dir_ / "ksterror.log") : "";
    EXPECT_EQ(errors.find("NODETALY") != std::string::npos, c.errors_logged) << errors;
  }
}

TEST_F(VisitTest, WrongSecurityLevelIsTurnedAway) {
  users_[1].security_level = 20;
  EXPECT_EQ(visit(std::string(kOpen) + "\n"), 0);
  EXPECT_TRUE(console_.showed("ACCESS DENIED"));
  EXPECT_EQ(callers_lines(), (std::vector<std::string>{
                                 "        Kestro Opened in Local TEST Mode",
                                 "     ** Door closed due to INCORRECT security level",
                                 "        Kestro Closed"}));
  EXPECT_NE(slurp(dir_ / "ksterror.log")
                .find("check_security() closes door and returns back to PCBoard\n\r"),
            std::string::npos);
}

// An error log that cannot be opened loses the entry; the local screen says
// so and the visit goes on as before.
TEST_F(VisitTest, ErrorLogThatCannotBeOpenedIsReportedLocallyAndTheVisitGoesOn) {
  users_[1].security_level = 20;
  fs::create_directory(dir_ / "ksterror.log");
  EXPECT_EQ(visit(std::string(kOpen) + "\n"), 0);
  EXPECT_TRUE(console_.showed("Error opening error_log file"));
  EXPECT_TRUE(log_has("     ** Door closed due to INCORRECT security level"));
  EXPECT_TRUE(log_has("        Kestro Closed"));
}

TEST_F(VisitTest, AnswerCToTheHelpQuestionStartsTheVerification) {
  // "C" at the help question is the menu's first command; the unconfirmed
  // number returns to the menu, where a caller below 110 typing M is told it
  // is no option.
  EXPECT_EQ(visit(std::string(kOpen) + "N\nC\n555\n0123\nN\n\nM\n\nQ\n\n"), 0);
  EXPECT_TRUE(console_.showed("Returning to the Main Menu to try again...."));
  EXPECT_TRUE(console_.showed("(M) is not a menu option!  Try again:"));
  EXPECT_FALSE(console_.showed("(M)  Maintenance"));
  EXPECT_EQ(callers_lines(), (std::vector<std::string>{
                                 "        Kestro Opened in Local TEST Mode",
                                 "     ** Verify ABORTED by NEW CALLER",
                                 "        Kestro Closed"}));
}

TEST_F(VisitTest, SysopSeesMaintenanceAndExit) {
  drop_.user_record_number = 1;
  drop_.full_name = "SYSOP";
  drop_.first_name = "SYSOP";
  EXPECT_EQ(visit(std::string(kOpen) + "N\nN\nM\nQ\nE\n"), 0);
  EXPECT_TRUE(console_.showed("(M)  Maintenance - Access Kestro Maintenance Menu"));
  EXPECT_TRUE(console_.showed("[ Kestro v4.1 ** Maintenance Menu ]"));
  EXPECT_EQ(callers_lines(), (std::vector<std::string>{
                                 "        Kestro Opened in Local TEST Mode",
                                 "     ** User Accessing Door Maintenance Menu",
                                 "     ** User Exited Door Maintenance Menu",
                                 "     ** User Exited Kestro",
                                 "     ** Kestro EXITED by SYSOP",
                                 "        Kestro Closed"}));
}

TEST_F(VisitTest, VerifyingRecordOneLeavesUsersUnchanged) {
  drop_.user_record_number = 1;
  drop_.full_name = "SYSOP";
  drop_.first_name = "SYSOP";
  EXPECT_EQ(visit(success_keys()), 60);
  EXPECT_TRUE(console_.showed("Security Level           = 50"));
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON").substr(0, 20), "813-555-0123 SYSOP  ");
}

// The name field of PCBOARD.SYS comes from the board and may hold CR LF:
// the caller's entry stays one 78-byte line, with blanks where the control
// bytes were, and no part of it reads as an entry for another number.
TEST_F(VisitTest, ControlBytesInTheCallersNameAreBlanksInHisEntry) {
  drop_.full_name = std::string("NEW\r\n999-555-0000 FORGED");
  EXPECT_EQ(visit(success_keys()), 60);
  const std::string fon = slurp(dir_ / "fon" / "VERIFY.FON");
  ASSERT_EQ(fon.size(), 78u) << fon;
  EXPECT_EQ(fon.substr(0, 38), "813-555-0123 NEW  999-555-0000 FORGED ");
  EXPECT_EQ(fon.find_first_of("\r\n"), 76u);
  EXPECT_TRUE(is_well_formed_verify_line(fon));
  // His next visit finds him by his name as the entry stores it.
  VerifyScanner scan;
  ASSERT_TRUE(scan.open((dir_ / "fon" / "VERIFY.FON").string(), {}, drop_.full_name).ok());
  ASSERT_TRUE(scan.scan_until(VerifyKey::kName).ok());
  EXPECT_TRUE(scan.name().has_value()) << "the raw name is blanked as the entry stores it";
}

// A deletion killed while it wrote (on this node or another) left its new
// VERIFY.FON and its backup, whole copies of the database, under their work
// names: the next visit removes them, whatever the caller does.
TEST_F(VisitTest, AVisitRemovesTheWorkFilesOfAKilledDeletion) {
  spit(dir_ / "fon" / "VERIFY.FON", kEntry);
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* name : {"VERIFY.FON.kestro-tmp.k1LLed", "VERIFY.BAK.kestro-tmp.Ab3dEf"}) {
    spit(dir_ / "fon" / name, kEntry);
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "fon" / name).c_str(), past, 0), 0);
  }
  EXPECT_EQ(visit(std::string(kOpen) + "N\nN\nQ\n\n"), 0);
  for (const char* name : {"VERIFY.FON.kestro-tmp.k1LLed", "VERIFY.BAK.kestro-tmp.Ab3dEf"})
    EXPECT_FALSE(std::filesystem::exists(dir_ / "fon" / name)) << name;
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), kEntry);
}

TEST_F(VisitTest, EnterAtTheAreaCodeTakesTheConfiguredCodeAndLdCallerIsLoggedOff) {
  cfg_.local_area_code = "727";
  // Long distance, not inside the local area; Enter at the area code.
  const std::string keys = std::string(kOpen) + "Y\nN\nN\nC\n\n555\n0123\nY\nN\n" +
                           "\n\nSECRET\n\n\n\n";
  EXPECT_EQ(visit(keys), 60);
  // The prompt keeps its own example; only Enter takes the board's code.
  EXPECT_TRUE(console_.showed(" Please Enter your AREA Code [ie 813] =====>"));
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON").substr(0, 13), "727-555-0123 ");
  EXPECT_TRUE(log_has("     ** Verify SUCCESSFUL user UPGRADED"));
  EXPECT_EQ(callers_lines().back(), std::string(62, '*'));
  EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS").substr(9, 119), std::string(119, ' '));
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_EQ(user_after(2).security_level, 50);
}

TEST_F(VisitTest, AllowedDuplicateIsVerifiedAgainAndBuffersAreClearedBetweenAttempts) {
  cfg_.duplicate_policy = 0;
  spit(dir_ / "fon" / "VERIFY.FON", kEntry + kNameEntry);
  // First attempt 444-1111 not confirmed; the second is 555-0123.
  const std::string keys = std::string(kOpen) + "N\nN\nC\n444\n1111\nN\n\nC\n555\n0123\nY\nN\n" +
                           "\n\nSECRET\n\n\n\n";
  EXPECT_EQ(visit(keys), 60);
  const std::string fon = slurp(dir_ / "fon" / "VERIFY.FON");
  ASSERT_EQ(fon.size(), 3 * 78u);
  EXPECT_EQ(fon.substr(156, 24), "813-555-0123 NEW CALLER ");
  EXPECT_TRUE(log_has("     ** DUPLICATE Number Found, but ALLOWED => 813-555-0123"));
  EXPECT_TRUE(log_has("     ** DUPLICATE User Name Found, but ALLOWED!"));
  EXPECT_FALSE(log_has("     ** Phone Number Entered was 813-444-1111"));
}

// "Please Wait.." is on the screen before VERIFY.FON is read, and the
// Working indicator comes under it as the lines go by: the screen is shown
// with the heading alone first.
TEST_F(VisitTest, SearchHeadingIsShownBeforeTheScanAndTheIndicatorAfterIt) {
  std::string fon;
  for (int i = 0; i < 150; ++i) fon += kEntry.substr(0, 4) + "999" + kEntry.substr(7);
  spit(dir_ / "fon" / "VERIFY.FON", fon);
  EXPECT_EQ(visit(local_number_keys("555", "0123") + "\n"), 0);
  for (const std::string heading : {" [*] Searching Phone List DataBase....... Please Wait.. ",
                                    " [*] Searching Name List DataBase........ Please Wait.."}) {
    SCOPED_TRACE(heading);
    EXPECT_TRUE(console_.showed_row(heading.substr(0, heading.find_last_not_of(' ') + 1)))
        << console_.dump();
    EXPECT_TRUE(console_.showed_row(heading + WorkingIndicator::kText)) << console_.dump();
  }
}

// The two searches share one read of VERIFY.FON, and each screen shows
// what its own search read: the number found on line 50 (no indicator yet),
// the name on line 150 (read on after the number, under the name's heading).
TEST_F(VisitTest, EachSearchOfTheSharedReadCountsItsOwnLines) {
  cfg_.duplicate_policy = 0;
  std::string other = kEntry;
  other.replace(4, 3, "999");
  other.replace(13, 13, "SOMEBODY ELSE");
  std::string fon;
  for (int i = 1; i < 50; ++i) fon += other;
  fon += kEntry;
  for (int i = 51; i < 150; ++i) fon += other;
  fon += kNameEntry;
  spit(dir_ / "fon" / "VERIFY.FON", fon);
  EXPECT_EQ(visit(local_number_keys("555", "0123") + "\n"), 0);
  const std::string phone = " [*] Searching Phone List DataBase....... Please Wait.. ";
  const std::string name = " [*] Searching Name List DataBase........ Please Wait..";
  EXPECT_TRUE(console_.showed_row(phone.substr(0, phone.size() - 1))) << console_.dump();
  EXPECT_FALSE(console_.showed_row(phone + WorkingIndicator::kText)) << console_.dump();
  EXPECT_TRUE(console_.showed_row(name + WorkingIndicator::kText)) << console_.dump();
  EXPECT_TRUE(log_has("     ** DUPLICATE Number Found, but ALLOWED => 813-555-0123"));
  EXPECT_TRUE(log_has("     ** DUPLICATE User Name Found, but ALLOWED!"));
}

TEST_F(VisitTest, FiveWrongPasswordsChangeNothing) {
  const std::string keys = local_number_keys("555", "0123") + "\n\n" + "A\nB\nC\nD\nE\n";
  EXPECT_EQ(visit(keys), 0);
  int incorrect = 0;
  for (const std::string& l : callers_lines()) incorrect += l == "        Incorrect PASSWORD Entered";
  EXPECT_EQ(incorrect, 5);
  EXPECT_TRUE(log_has("     ** Verify ABORTED due to PASSWORD FAILURE"));
  EXPECT_EQ(callers_lines().back(), std::string(62, '*'));
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), "");
  EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(VisitTest, PhoneDatabaseThatCannotBeReadEndsWithOne) {
  fs::remove(dir_ / "fon" / "VERIFY.FON");
  fs::create_directory(dir_ / "fon" / "verify.fon");
  EXPECT_EQ(visit(local_number_keys("555", "0123") + "\n"), 1);
  EXPECT_TRUE(log_has("      ***** ERROR opening VERIFY.FON ****"));
  EXPECT_NE(slurp(dir_ / "ksterror.log")
                .find("ERROR opening VERIFY.FON - file read - phone number search\n\r"),
            std::string::npos);
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
}

TEST_F(VisitTest, MissingListEndsWithOne) {
  fs::remove(dir_ / "fon" / "prefix.fon");
  EXPECT_EQ(visit(local_number_keys("555", "0123") + "\n"), 1);
  EXPECT_TRUE(log_has("      ***** ERROR opening PREFIX.FON *****"));
}

TEST_F(VisitTest, CallersLogFailureBeforeAnyChangeEndsWithOneOnce) {
  fs::remove(dir_ / "CALLER");
  write_board();
  fs::remove(dir_ / "CALLER");
  fs::create_directory(dir_ / "CALLER");
  console_.inner().push_keys("\n");
  console_.inner().set_end_after_keys(true);
  KestroSurroundings s{clock_, console_, nullptr, true, {}};
  EXPECT_EQ(kestro_main({"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, std::move(s)), 1);
  const std::string errors = slurp(dir_ / "ksterror.log");
  // The start's line fails and ends the visit; the clean-up's "Kestro
  // Closed" fails too and is only reported.
  size_t count = 0;
  for (size_t at = errors.find("file append error"); at != std::string::npos;
       at = errors.find("file append error", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(console_.showed("Error opening callers log file"));
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
}

TEST_F(VisitTest, CallersLogFailureAfterTheChangesBeganLetsTheVisitComplete) {
  const std::string keys = success_keys();
  // The callers log goes away when the caller presses Enter after his
  // password: VERIFY.FON and the record change must still be carried out.
  const size_t enter_after_password = keys.find("SECRET\n") + 7;
  console_.at_key(enter_after_password, [this] {
    fs::remove(dir_ / "CALLER");
    fs::create_directory(dir_ / "CALLER");
  });
  EXPECT_EQ(visit(keys), 60);
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON").size(), 78u);
  EXPECT_EQ(user_after(2).security_level, 50);
  EXPECT_NE(slurp(dir_ / "ksterror.log").find("ERROR opening CALLERS log - file append error"),
            std::string::npos);
}

// The upgrade is written as soon as it is made: a record another node gave
// to someone else meanwhile is not overwritten, the door says so and ends
// with 1 instead of reporting the upgrade.
TEST_F(VisitTest, UpgradeThatCannotBeWrittenEndsWithOneAndIsNotReported) {
  const std::string keys = success_keys();
  const size_t enter_after_password = keys.find("SECRET\n") + 7;
  std::string other;
  console_.at_key(enter_after_password, [this, &other] {
    std::string users = slurp(dir_ / "USERS");
    users.replace(400, 25, "SOMEBODY ELSE            ");
    spit(dir_ / "USERS", users);
    other = users;
  });
  EXPECT_EQ(visit(keys), 1);
  EXPECT_EQ(slurp(dir_ / "USERS"), other);  // the other user's record is untouched
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), "");  // nor is his number recorded
  EXPECT_NE(slurp(dir_ / "ksterror.log").find("ERROR writing user record - "), std::string::npos);
  const std::vector<std::string> lines = callers_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "      ***** ERROR writing USERS record - NOT upgraded *****"),
            lines.end());
  for (const std::string& line : lines) EXPECT_EQ(line.find("UPGRADED"), std::string::npos) << line;
  EXPECT_FALSE(console_.showed("Security Level           = 50"));
}

// A drop file whose record the door cannot write back: a text kind (no
// record at all) and the old PCBOARD.SYS layout (USERS never written). The
// number is recorded, but nobody is told the record was upgraded.
TEST_F(VisitTest, DropFileThatCannotUpgradeTheRecordSaysSo) {
  struct Case {
    const char* name;
    const char* drop_file;
    std::string content;
    std::string users;    // "" = the usual 400-byte records
    const char* callers;  // the line saying why
    int access_level;     // the old layout decodes no security level: 0
  };
  const char* lines[] = {"COM0:", "38400", "8", "1", "38400", "Y", "N", "N", "N",
                         "NEW CALLER", "CLEARWATER, FL", "813-555-0100", "813-555-0100",
                         "SECRET", "10", "3", "03/01/92", "3300", "55", "NG", "23", "N",
                         "1,2", "1", "12/31/99", "2", "Z", "0", "0", "0", "0"};
  std::string doorsys;
  for (const char* l : lines) doorsys += std::string(l) + "\r\n";
  // Old layout, offsets of its table: connect speed "Loca" at 10, name at
  // 14, first name at 41, password at 58, record 2 at 70, 3600 seconds
  // allowed at 76 (Microsoft binary single 00 00 61 8C), logon time at 84;
  // no ":" at 114.
  std::string old_pcb(128, ' ');
  old_pcb.replace(0, 9, " 0 0 0 0 ");
  old_pcb.replace(10, 4, "Loca");
  old_pcb.replace(14, 25, std::string("NEW CALLER").append(15, ' '));
  old_pcb.replace(41, 15, std::string("NEW").append(12, ' '));
  old_pcb.replace(56, 2, std::string("\0\0", 2));
  old_pcb.replace(58, 12, std::string("SECRET").append(6, ' '));
  old_pcb.replace(70, 2, std::string("\x02\0", 2));
  old_pcb.replace(76, 4, std::string("\0\0\x61\x8C", 4));
  old_pcb.replace(84, 5, "07:00");
  old_pcb.replace(119, 2, std::string("\0\0", 2));
  std::string old_users(512, ' ');
  old_users.replace(256, 10, "NEW CALLER");
  const Case cases[] = {
      {"DOOR.SYS", "DOOR.SYS", doorsys, "",
       "      ***** User record NOT upgraded - text drop file *****", 10},
      {"old PCBOARD.SYS", "PCBOARD.SYS", old_pcb, old_users,
       "      ***** User record NOT upgraded - old PCBOARD.SYS *****", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    cfg_.access_level = c.access_level;
    write_board();
    spit(dir_ / c.drop_file, c.content);
    if (!c.users.empty()) spit(dir_ / "USERS", c.users);
    const std::string users_before = slurp(dir_ / "USERS");
    console_.inner().push_keys(success_keys());
    console_.inner().set_end_after_keys(true);
    KestroSurroundings s{clock_, console_, nullptr, true, {}};
    EXPECT_EQ(kestro_main({c.drop_file, "USERS", "KESTRO.DAT"}, std::move(s)), 60) << console_.dump();
    EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON").size(), 78u);
    EXPECT_EQ(slurp(dir_ / "USERS"), users_before);
    EXPECT_TRUE(log_has(c.callers)) << slurp(dir_ / "CALLER");
    EXPECT_TRUE(log_has("     ** Verify SUCCESSFUL - user record NOT upgraded"));
    EXPECT_FALSE(log_has("     ** Verify SUCCESSFUL user UPGRADED"));
    for (const std::string& l : callers_lines())
      EXPECT_EQ(l.find("New Security"), std::string::npos);
    EXPECT_TRUE(console_.showed("User record NOT upgraded"));
    EXPECT_NE(slurp(dir_ / "ksterror.log").find("ERROR user record not upgraded"),
              std::string::npos);
  }
}

TEST_F(VisitTest, TraceModeWritesTheStepsOfAVisit) {
  drop_.caller_ansi = true;
  cfg_.expiration_days = 365;
  EXPECT_EQ(visit(success_keys(), {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "debug"}), 60);
  const std::string trace = slurp(dir_ / "ksterror.log");
  size_t entries = 0;
  for (size_t at = trace.find("\n\r"); at != std::string::npos; at = trace.find("\n\r", at + 2))
    ++entries;
  EXPECT_GT(entries, 80u);
  for (const char* step : {"Mon Mar 02 07:00 - start_door() starts\n\r", "verify_user() starts",
                           "search_file1() starts", "write_fon() ends", "display_info() ends",
                           "clean_up() ends Kestro CLOSED",
                           "page_off() starts\n\rMon Mar 02 07:00 - page_off() ends\n\r",
                           "page_on() starts\n\rMon Mar 02 07:00 - page_on() ends\n\r",
                           "start_door2() jumps to check_uart_irq()\n\r"
                           "Mon Mar 02 07:00 - ** UART ADDRESS in use is: 0\n\r"
                           "Mon Mar 02 07:00 - ** IRQ in use is: 0\n\r",
                           "adj_expire_date() starts\n\rMon Mar 02 07:00 - what_time() starts\n\r"
                           "Mon Mar 02 07:00 - what_time() ends\n\r"
                           "Mon Mar 02 07:00 - adj_expire_date() ends\n\r"})
    EXPECT_NE(trace.find(step), std::string::npos) << step;
}

TEST_F(VisitTest, PasswordIsComparedIgnoringCaseAndAnEmptyOneNeverPasses) {
  EXPECT_EQ(visit(local_number_keys("555", "0123") + "\n\nsecret\n\n\n\n"), 60);
  start_again();
  drop_.drop_password = "";
  EXPECT_EQ(visit(local_number_keys("555", "0123") + "\n\n\n\n\n\n\n"), 0);
  EXPECT_TRUE(log_has("     ** Verify ABORTED due to PASSWORD FAILURE"));
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
}

TEST_F(VisitTest, TollCallInsideTheWindowIsVerifiedAndLoggedOff) {
  spit(dir_ / "fon" / "prefixld.fon", "555 2 Plant City\r\n");
  EXPECT_EQ(visit(success_keys()), 60);
  EXPECT_TRUE(log_has("     ** TOLL PREFIX Number MATCH Found => 555"));
  EXPECT_TRUE(log_has("     ** Verify SUCCESSFUL user UPGRADED"));
  EXPECT_EQ(callers_lines().back(), std::string(62, '*'));
  EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS").substr(9, 119), std::string(119, ' '));
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_EQ(user_after(2).security_level, 50);
}

// A caller who stops typing at the menu, and one whose time runs out there:
// the runtime ends the visit, and the door logs him off (log-off lines,
// PCBOARD.SYS blanked, NODETALY run once), exit code 0.
TEST_F(VisitTest, KeyboardTimeOutAndExpiredTimeAtTheMenuLogTheCallerOff) {
  struct Case {
    const char* name;
    int minutes_left;
  };
  const Case cases[] = {
      {"keyboard time-out", 55},
      {"time expired", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_again();
    drop_.minutes_left = c.minutes_left;
    write_board();
    console_.inner().push_keys(std::string(kOpen) + "N\nN\n");
    KestroSurroundings s{clock_, console_, nullptr, true,
                         [this](const std::string& program, const std::vector<std::string>& a,
                                bool) {
                           runs_.push_back({program, a});
                           return 0;
                         }};
    EXPECT_EQ(kestro_main({"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, std::move(s)), 0);
    // The door has logged him off: the exit message is the log-off one.
    EXPECT_TRUE(console_.showed("Goodbye, Thanks for calling...")) << console_.dump();
    const std::vector<std::string> lines = callers_lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"        Preforming Auto LOGOFF", "        Kestro Closed",
                                        lines[lines.size() - 3],
                                        "03/02/92 (07:00:00) (1) NEW CALLER Off Via Kestro",
                                        std::string(62, '*')}));
    EXPECT_EQ(lines[lines.size() - 3].substr(0, 20), "      Minutes Used: ");
    EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS").substr(9, 119), std::string(119, ' '));
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
  }
}

// The sysop's F8 sends the caller back to the board: its own exit message,
// no log-off, the drop file not blanked, NODETALY not run.
TEST_F(VisitTest, SysopF8AtTheMenuReturnsTheCallerToTheBoard) {
  write_board();
  console_.inner().push_keys(std::string(kOpen) + "N\nN\n");
  console_.inner().push_key(PcKey{0, scan::kF8});
  KestroSurroundings s{clock_, console_, nullptr, true,
                       [this](const std::string& program, const std::vector<std::string>& a,
                              bool) {
                         runs_.push_back({program, a});
                         return 0;
                       }};
  EXPECT_EQ(kestro_main({"PCBOARD.SYS", "USERS", "KESTRO.DAT"}, std::move(s)), 0);
  EXPECT_TRUE(console_.showed("Sysop has request you back to PCBoard...")) << console_.dump();
  EXPECT_FALSE(console_.showed("Goodbye, Thanks for calling...")) << console_.dump();
  for (const std::string& line : callers_lines()) {
    EXPECT_EQ(line.find("LOGOFF"), std::string::npos) << line;
    EXPECT_EQ(line.find("Off Via Kestro"), std::string::npos) << line;
  }
  const std::string pcb = slurp(dir_ / "PCBOARD.SYS");
  EXPECT_EQ(pcb.substr(0, 109), pcb_before_.substr(0, 109));  // minutes left may move
  EXPECT_EQ(pcb.substr(111), pcb_before_.substr(111));
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
}

// The demo board's screens: every screen the door shows exists in both
// forms, and the lines of a boxed screen are all as wide as its box (ANSI
// sequences take no room).
TEST(SampleScreens, BothFormsExistAndBoxesAreSquare) {
  const fs::path text = fs::path(KESTRO_TEST_SOURCE_DIR) / "sample" / "text";
  for (const char* name : {"logo", "ldinfo", "sorryld", "security", "abort", "non-mnp",
                           "sorryac", "sorryfx", "sorry", "sorrynm", "dconnect", "ldtimes",
                           "logoff", "goodbye"}) {
    for (const char* ext : {".kx", ".kxg"}) {
      const std::string file = std::string(name) + ext;
      SCOPED_TRACE(file);
      ASSERT_TRUE(fs::exists(text / file));
      const std::string content = slurp(text / file);
      std::set<size_t> widths;
      size_t start = 0;
      while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        if (end == std::string::npos) end = content.size();
        std::string shown;
        for (size_t i = start; i < end; ++i) {
          if (content[i] == '\x1b') {
            while (i < end && !std::isalpha(static_cast<unsigned char>(content[i]))) ++i;
            continue;
          }
          shown += content[i];
        }
        if (!shown.empty()) widths.insert(shown.size());
        start = end + 2;
      }
      EXPECT_EQ(widths.size(), 1u) << "line widths differ";
      EXPECT_LE(*widths.rbegin(), 79u);
    }
  }
  EXPECT_TRUE(fs::exists(text / "welcome.kx"));
}

}  // namespace
}  // namespace kestro
