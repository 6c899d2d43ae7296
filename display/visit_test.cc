// Whole local visits of the display door in-process: a board in a temporary
// directory, a MemoryConsole for the sysop's screen and keyboard, a manual
// clock. Start-up errors, the normal end, the time used up at start with
// its log-off (callers-log lines, PCBOARD.SYS blanked in place), the status
// rows and one sysop key of each kind.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "display/display_test_util.h"
#include "formats/test_files.h"
#include "platform/break_signal.h"
#include "terminal/keys.h"
#include "line/scripted_line.h"
#include "terminal/screen.h"

namespace kestro::macdsp {
namespace {

using namespace testing;

// One local visit on a board of its own.
struct LocalBoard {
  LocalBoard() {
    board_.write_file("CALLER", "");
    board_.write_file("NEWS", "Hello @USER@\r\n@WAIT@\r\nBye\r\n");
  }

  int visit(std::vector<std::string> args = {}) {
    board_.write();
    drop_before_ = slurp(board_.file("PCBOARD.SYS"));
    log_before_ = slurp(board_.file("CALLER"));
    if (args.empty()) args = {board_.dir(), board_.file("NEWS").string()};
    DisplaySurroundings s{clock_, console_, nullptr, {}, [this](const std::string& p, const std::vector<std::string>&) {
                            shells_.push_back(p);
                            return 0;
                          }};
    s.drop_file_faults = drop_faults_;
    return macdsp_visit(args, s);
  }

  std::string screen_text() {
    std::string out;
    for (int r = 0; r < kWindowRows; ++r) out += console_.screen().row_text(r) + "\n";
    return out;
  }
  std::string row(int r) { return console_.screen().row_text(r); }

  std::vector<std::string> log_lines() const {
    const std::string log = slurp(board_.file("CALLER"));
    EXPECT_EQ(log.size() % 64, 0u);
    std::vector<std::string> out;
    for (size_t i = 0; i + 64 <= log.size(); i += 64) {
      EXPECT_EQ(log.substr(i + 62, 2), "\r\n");
      out.push_back(log.substr(i, 62));
    }
    return out;
  }

  BoardDir board_;
  ManualClock clock_{kMorning};
  MemoryConsole console_;
  std::string drop_before_, log_before_;
  std::vector<std::string> shells_;
  WriteFaults drop_faults_;
};

class LocalVisit : public ::testing::Test, public LocalBoard {};

std::string padded(std::string s) {
  s.resize(62, ' ');
  return s;
}

TEST_F(LocalVisit, UsageWithOneArgument) {
  EXPECT_EQ(visit({board_.dir()}), 0);
  EXPECT_EQ(row(0), "Usuage is:  MACDSP.EXE PathToPCB Drive\\Path\\FileName");
}

TEST_F(LocalVisit, MissingDropFileEndsWithStatus1) {
  const int code = [&] {
    board_.write();
    std::filesystem::remove(board_.file("PCBOARD.SYS"));
    DisplaySurroundings s{clock_, console_, nullptr, {}, {}};
    return macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s);
  }();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(row(0), "Sysop-> " + board_.dir() + "/PCBOARD.SYS file cannot be OPENED or FOUND");
  EXPECT_EQ(row(1), "Or the File cannot be opened.  Check your FILES=? in your CONFIG.SYS");
  EXPECT_EQ(row(2), "Sysop-> No such file or directory");
}

TEST_F(LocalVisit, ATornDropFileIsNamedAsSuch) {
  board_.write();
  const std::string whole = slurp(board_.file("PCBOARD.SYS"));
  spit(board_.file("PCBOARD.SYS"), whole.substr(0, 100));
  DisplaySurroundings s{clock_, console_, nullptr, {}, {}};
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s), 1);
  EXPECT_EQ(row(2), "Sysop-> it is shorter than 128 bytes");
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), whole.substr(0, 100));
}

TEST_F(LocalVisit, StartUpMessagesReachTheErrorStreamWhenNobodySeesTheScreen) {
  // A BBS that runs the door without a terminal still learns why it ended.
  board_.write();
  std::filesystem::remove(board_.file("PCBOARD.SYS"));
  std::filesystem::remove(board_.file("PCBOARD.DAT"));
  char* text = nullptr;
  size_t size = 0;
  std::FILE* err = ::open_memstream(&text, &size);
  ASSERT_NE(err, nullptr);
  DisplaySurroundings s{clock_, console_, nullptr, {}, {}};
  s.error_stream = err;
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s), 1);
  std::fclose(err);
  const std::string got(text, size);
  std::free(text);
  EXPECT_EQ(got, board_.dir() + "/PCBOARD.DAT\n"
                 "Sysop-> " + board_.dir() + "/PCBOARD.SYS file cannot be OPENED or FOUND\n"
                 "Or the File cannot be opened.  Check your FILES=? in your CONFIG.SYS\n"
                 "Sysop-> No such file or directory\n");
}

TEST_F(LocalVisit, AStopIsObeyedWhileTheCallerTakesNoOutput) {
  // A remote caller whose line takes nothing (a stalled connection, a
  // terminal on Ctrl-S) while a long file is sent; one second in, the
  // sysop's Ctrl-C (or the BBS's SIGTERM) comes. The door ends at once as a
  // normal end does: not after its thirty seconds of waiting on the line,
  // not as a lost carrier with a log-off, and without the rest of the file.
  board_.drop.connect = "9600";
  std::string news;
  for (int i = 0; i < 200; ++i) news += "line " + std::to_string(i) + " of the news\r\n";
  board_.write_file("NEWS", news);
  board_.write();
  drop_before_ = slurp(board_.file("PCBOARD.SYS"));
  auto line = std::make_unique<ScriptedLine>(clock_);
  line->set_dcd(true);
  line->set_write_limit(0);
  line->at(clock_.monotonic_ms() + 1000, [](ScriptedLine&) { request_break(); });
  const int64_t start = clock_.monotonic_ms();
  DisplaySurroundings s{clock_, console_, std::move(line), {}, {}};
  const int code = macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s);
  (void)take_break_request();
  EXPECT_EQ(code, 0);
  EXPECT_LT(clock_.monotonic_ms() - start, 2000);
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), drop_before_);
  EXPECT_EQ(slurp(board_.file("CALLER")), "");
  const std::string text = screen_text();
  EXPECT_EQ(text.find("Carrier Lost"), std::string::npos) << text;
  EXPECT_EQ(text.find("line 1 of"), std::string::npos) << text;
}

TEST_F(LocalVisit, ASilentCallerDoesNotHoldTheNodeAtTheTimeUpLogOffScreen) {
  // His time is up at start and the log-off screen stops at @WAIT@; he
  // neither answers nor hangs up. The log-off goes on after ten seconds
  // (a guard drops the carrier ten minutes on, so a door that waits for
  // good still ends).
  board_.drop.connect = "9600";
  board_.drop.minutes_left = -2;
  board_.write_file("LOGOFF", "LOGOFF SCREEN\r\n@WAIT@\r\nafter wait\r\n");
  board_.write();
  auto line = std::make_unique<ScriptedLine>(clock_);
  std::string sent;
  line->set_responder([&](ScriptedLine&, std::string_view bytes) { sent += bytes; });
  line->set_dcd(true);
  const int64_t start = clock_.monotonic_ms();
  line->set_dcd_at(start + 600000, false);
  DisplaySurroundings s{clock_, console_, std::move(line), {}, {}};
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s), 0);
  const int64_t took = clock_.monotonic_ms() - start;
  EXPECT_GE(took, 10000);
  EXPECT_LT(took, 15000);
  EXPECT_NE(sent.find("Press (Enter) to continue? "), std::string::npos) << shown(sent);
  EXPECT_NE(sent.find("after wait"), std::string::npos) << shown(sent);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], padded("      Minutes Used: 0"));
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")).substr(9), std::string(119, ' '));
}

TEST_F(LocalVisit, NormalEndChangesNoFile) {
  console_.push_keys("\r");
  EXPECT_EQ(visit(), 0);
  const std::string text = screen_text();
  EXPECT_NE(text.find("Hello JOHN Q PUBLIC"), std::string::npos) << text;
  EXPECT_NE(text.find("Press (Enter) to continue?"), std::string::npos) << text;
  EXPECT_NE(text.find("Bye"), std::string::npos) << text;
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), drop_before_);
  EXPECT_EQ(slurp(board_.file("CALLER")), log_before_);
}

TEST_F(LocalVisit, MissingPcboardDatIsNamedAndTheVisitGoesOn) {
  console_.push_keys("\r");
  board_.drop.ansi = false;  // an ANSI caller's screen is cleared before the file
  board_.write();
  std::filesystem::remove(board_.file("PCBOARD.DAT"));
  DisplaySurroundings s{clock_, console_, nullptr, {}, {}};
  // A directory given with its trailing separator works the same.
  EXPECT_EQ(macdsp_visit({board_.dir() + "/", board_.file("NEWS").string()}, s), 0);
  EXPECT_EQ(row(0), board_.dir() + "/PCBOARD.DAT");
  EXPECT_NE(screen_text().find("Hello JOHN Q PUBLIC"), std::string::npos);
  EXPECT_EQ(console_.screen().char_at(23, 0), '1');  // node 1 without the file
}

// ---- time used up at start: the log-off ------------------------------------------

TEST_F(LocalVisit, TimeUsedUpAtStartLogsTheCallerOff) {
  board_.drop.minutes_left = -1;
  EXPECT_EQ(visit(), 0);
  EXPECT_NE(screen_text().find("Time Limit Exceeded!!"), std::string::npos) << screen_text();
  EXPECT_NE(screen_text().find("Minutes Used: 0"), std::string::npos);
  EXPECT_EQ(screen_text().find("Hello"), std::string::npos);  // the file is not shown
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], padded("      Minutes Used: 0"));
  EXPECT_EQ(lines[1], padded("03-02-92 (07:30) (3) JOHN Q PUBLIC Off Normally"));
  EXPECT_EQ(lines[2], std::string(62, '*'));
  const std::string drop = slurp(board_.file("PCBOARD.SYS"));
  ASSERT_EQ(drop.size(), 128u);
  EXPECT_EQ(drop.substr(0, 9), drop_before_.substr(0, 9));
  EXPECT_EQ(drop.substr(9), std::string(119, ' '));
}

// A write into PCBOARD.SYS cut short while the log-off blanks it (a full
// disk, an I/O error, a failed sync): the file is put back as it was, byte
// for byte, the screen says it was not written, and the door ends with
// status 1, since the BBS will not see the caller logged off.
TEST_F(LocalVisit, ALogOffThatCannotBlankTheDropFileSaysSoAndLeavesItAsItWas) {
  struct Case {
    const char* name;
    int fail_write_at;
    bool fail_sync;
    bool exit_to_dos;  // line 78 "-1": the "X" at byte 8 is a patch of its own, written first
  };
  for (const Case& c : {Case{"the blanking cut short", 1, false, false},
                        Case{"the blanking cut short after the X", 2, false, true},
                        Case{"the sync fails", 0, true, true}}) {
    SCOPED_TRACE(c.name);
    board_.drop.minutes_left = -1;
    board_.dat_[78] = c.exit_to_dos ? "-1" : "0";
    drop_faults_ = WriteFaults{};
    drop_faults_.fail_write_at = c.fail_write_at;
    drop_faults_.short_write = true;
    drop_faults_.fail_sync = c.fail_sync;
    console_.screen().clear();
    EXPECT_EQ(visit(), kStatusDropFileNotWritten);
    EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), drop_before_);
    const std::string text = screen_text();
    EXPECT_NE(text.find("Couldn't Write [" + board_.dir() + "/PCBOARD.SYS] File"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Please NOTIFY SYSOP IMMEDIATELY!!"), std::string::npos) << text;
    EXPECT_NE(text.find("not blanked"), std::string::npos) << text;
    EXPECT_EQ(text.find("Minutes Used: 0"), std::string::npos) << text;
  }
}

// A display file of many megabytes is shown piece by piece as it is read:
// a visit whose address space leaves it 16 MiB to spare shows the whole of
// a 24 MiB file (it used to be read whole, twice over).
TEST_F(LocalVisit, ALongDisplayFileIsShownWithoutHoldingIt) {
  std::string line = "A line of a long bulletin, shown to the caller as it is read.\r\n";
  std::string file;
  while (file.size() < (24u << 20)) file += line;
  file += "LAST LINE\r\n";
  board_.write_file("NEWS", file);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!kestro::testing::limit_address_space_growth(16)) ::_exit(2);
    const int code = visit();
    ::_exit(code == 0 && screen_text().find("LAST LINE") != std::string::npos ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the visit died (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocalVisit, DatesFrom2000OnHaveTwoDigitYears) {
  clock_.set_local(DateTime{2026, 12, 25, 9, 5, 0, 0, 5});
  board_.drop.minutes_left = -1;
  EXPECT_EQ(visit(), 0);
  EXPECT_EQ(log_lines().at(1), padded("12-25-26 (09:05) (3) JOHN Q PUBLIC Off Normally"));
  EXPECT_EQ(row(24).substr(0, 13), "G  (12-25-26)");
}

TEST_F(LocalVisit, LogOffVariantsOfPcboardDat) {
  struct Case {
    const char* name;
    std::string line78, line90;
    int node;
    std::vector<std::string> logs;  // callers logs that exist
    std::string expected_log;       // "" when none gets lines
    std::string off_line;
    char flag;
  };
  const std::string who = " JOHN Q PUBLIC Off Normally";
  const Case cases[] = {
      {"multi-node, exit to DOS", "-1", "1", 3, {"CALLER"}, "CALLER",
       "03-02-92 (07:30) (3)" + who, 'X'},
      {"single node", "0", "0", 3, {"CALLER"}, "CALLER", "03-02-92 (07:30)" + who, ' '},
      {"node 3 names its own log", "0", "1", 3, {"CALLER3"}, "CALLER3",
       "03-02-92 (07:30) (3)" + who, ' '},
      {"the log as named first", "0", "1", 3, {"CALLER", "CALLER3"}, "CALLER",
       "03-02-92 (07:30) (3)" + who, ' '},
      {"single node never numbers", "0", "0", 3, {"CALLER3"}, "", "", ' '},
      {"no log at all", "0", "1", 3, {}, "", "", ' '},
      {"node 200 in full", "0", "1", 200, {"CALLER"}, "CALLER",
       "03-02-92 (07:30) (200)" + who, ' '},
      {"a long line is cut at 62", "0", "1", 12345, {"CALLER"}, "CALLER",
       "03-02-92 (07:30) (12345) JOHN Q PUBLIC Off Normally", ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardDir board;
    board.drop.minutes_left = -1;
    board.drop.sysop_flag = ' ';
    board.dat_[78] = c.line78;
    board.dat_[90] = c.line90;
    board.dat_[91] = std::to_string(c.node);
    board.write();
    board.write_file("NEWS", "news\r\n");
    for (const std::string& log : c.logs) board.write_file(log, "");
    ManualClock clock{kMorning};
    MemoryConsole console;
    DisplaySurroundings s{clock, console, nullptr, {}, {}};
    EXPECT_EQ(macdsp_visit({board.dir(), board.file("NEWS").string()}, s), 0);
    for (const std::string& log : {std::string("CALLER"), std::string("CALLER3")}) {
      const bool exists = std::filesystem::exists(board.file(log));
      const bool listed = std::find(c.logs.begin(), c.logs.end(), log) != c.logs.end();
      EXPECT_EQ(exists, listed) << log << " created";  // never created
      if (!exists) continue;
      const std::string content = slurp(board.file(log));
      if (log != c.expected_log) {
        EXPECT_EQ(content, "") << log;
        continue;
      }
      ASSERT_EQ(content.size(), 3u * 64) << log;
      std::string off = c.off_line;
      if (off.size() > 62) off.resize(62);
      EXPECT_EQ(content.substr(64, 62), padded(off));
    }
    if (c.expected_log.empty()) {
      std::string text;
      for (int r = 0; r < kWindowRows; ++r) text += console.screen().row_text(r) + "\n";
      EXPECT_NE(text.find("Cannot open " + board.dir() + "/CALLER file"), std::string::npos)
          << text;
    }
    const std::string drop = slurp(board.file("PCBOARD.SYS"));
    EXPECT_EQ(drop[8], c.flag);
    EXPECT_EQ(drop.substr(9), std::string(119, ' '));
  }
}

TEST_F(LocalVisit, LogOffScreenForTheSecurityLevel) {
  board_.drop.minutes_left = -1;
  board_.write_file("LOGOFF", "general goodbye\r\n");
  board_.write_file("LOGOFF0", ";level 0 goodbye @USER@\r\n");
  EXPECT_EQ(visit(), 0);
  const std::string text = screen_text();
  EXPECT_NE(text.find("\nlevel 0 goodbye JOHN Q PUBLIC"), std::string::npos) << text;
  EXPECT_EQ(text.find("general goodbye"), std::string::npos) << text;
  std::filesystem::remove(board_.file("LOGOFF0"));
  MemoryConsole console;
  DisplaySurroundings s{clock_, console, nullptr, {}, {}};
  board_.write();
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s), 0);
  std::string text2;
  for (int r = 0; r < kWindowRows; ++r) text2 += console.screen().row_text(r) + "\n";
  EXPECT_NE(text2.find("general goodbye"), std::string::npos) << text2;
}

TEST_F(LocalVisit, NegativeCreditEndsTheTimeButIsNotPrintedAsUsed) {
  board_.drop.credit = -50;
  EXPECT_EQ(visit(), 0);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], padded("      Minutes Used: 0"));
}

TEST_F(LocalVisit, MinutesUsedAcrossMidnight) {
  // Started at 23:50 with 20 minutes: the time is up a minute after 00:10.
  clock_.set_local(DateTime{1992, 3, 2, 23, 50, 0, 0, 1});
  board_.drop.minutes_left = 20;
  board_.write_file("NEWS", "@WAIT@\r\n");
  EXPECT_EQ(visit(), 0);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], padded("      Minutes Used: 21"));
  EXPECT_EQ(lines[1], padded("03-03-92 (00:11) (3) JOHN Q PUBLIC Off Normally"));
}

// ---- status rows and sysop keys --------------------------------------------------

TEST_F(LocalVisit, StatusRowsAndPages) {
  // Alt-H four times comes back to page 0.
  board_.write_file("NEWS", "@WAIT@\r\n");
  for (int i = 0; i < 4; ++i) console_.push_key(extended_key(scan::kAltH));
  console_.push_keys("\r");
  EXPECT_EQ(visit(), 0);
  const TextScreen& s = console_.screen();
  std::string r24 = "3 (Local) - John Q Public -  ";
  r24.resize(69, ' ');
  r24 += "   0 07:00";
  EXPECT_EQ(s.row_text(23), r24);
  EXPECT_EQ(s.row_text(24),
            "G  (03-02-92)    Times On=0    Sec=(0    )=0    ALT-H=Help [Dorvan]    45 07:30");
  EXPECT_EQ(s.attr_at(23, 0), kNodeAttr);
  EXPECT_EQ(s.attr_at(23, 1), kNodeAttr);
  EXPECT_EQ(s.attr_at(23, 2), kStatusAttr);
  EXPECT_EQ(s.attr_at(24, 79), kStatusAttr);
}

// One visit per key: the key is pressed at @WAIT@, then Enter; what it
// changed is looked at afterwards (screen, PCBOARD.SYS on disk).
TEST_F(LocalVisit, SysopKeys) {
  struct Case {
    const char* name;
    std::vector<PcKey> keys;
    int minutes_left;
    std::function<void(LocalBoard&, const std::string& drop)> check;
  };
  auto status25 = [](LocalBoard& t) { return t.row(24); };
  const Case cases[] = {
      {"Alt-H shows the key help", {extended_key(scan::kAltH)}, 45,
       [](LocalBoard& t, const std::string&) {
         EXPECT_EQ(t.row(23).substr(0, 7), "3 Alt->");
         EXPECT_EQ(t.row(24).substr(0, 17), "         2=LkOut ");
       }},
      {"Alt-H twice shows the caller's phones", {extended_key(scan::kAltH), extended_key(scan::kAltH)}, 45,
       [](LocalBoard& t, const std::string&) {
         EXPECT_NE(t.row(23).find("E/D: 00-00-00"), std::string::npos) << t.row(23);
         EXPECT_EQ(t.row(24).substr(0, 6), "  C1: ");
       }},
      {"Alt-N sets the next-action flag", {extended_key(scan::kAltN)}, 45,
       [](LocalBoard& t, const std::string& drop) {
         EXPECT_EQ(drop[8], 'N');
         EXPECT_EQ(t.row(23)[73], 'N');
       }},
      {"Alt-X twice clears it again", {extended_key(scan::kAltX), extended_key(scan::kAltX)}, 45,
       [](LocalBoard&, const std::string& drop) { EXPECT_EQ(drop[8], ' '); }},
      {"Alt-F1 at 9 minutes leaves 5", {alt_function_key(1)}, 9,
       [status25](LocalBoard& t, const std::string&) {
         EXPECT_NE(status25(t).find("[Dorvan]     5 "), std::string::npos) << status25(t);
       }},
      {"Alt-F1 at 3 minutes leaves 2", {alt_function_key(1)}, 3,
       [status25](LocalBoard& t, const std::string&) {
         EXPECT_NE(status25(t).find("[Dorvan]     2 "), std::string::npos) << status25(t);
       }},
      {"Alt-F2 adds 5", {alt_function_key(2)}, 45,
       [status25](LocalBoard& t, const std::string&) {
         EXPECT_NE(status25(t).find("[Dorvan]    50 "), std::string::npos) << status25(t);
       }},
      {"Alt-F2 at 995 does nothing", {alt_function_key(2)}, 995,
       [status25](LocalBoard& t, const std::string&) {
         EXPECT_NE(status25(t).find("[Dorvan]   995 "), std::string::npos) << status25(t);
       }},
      {"Alt-F10 twelve times, Alt-F9 gives 7",
       {alt_function_key(10), alt_function_key(10), alt_function_key(10), alt_function_key(10),
        alt_function_key(10), alt_function_key(10), alt_function_key(10), alt_function_key(10),
        alt_function_key(10), alt_function_key(10), alt_function_key(10), alt_function_key(10),
        alt_function_key(9)},
       45,
       [status25](LocalBoard& t, const std::string&) {
         EXPECT_NE(status25(t).find("=7    ALT-H"), std::string::npos) << status25(t);
       }},
      {"Alt-F9 at 0 stays 0", {alt_function_key(9)}, 45,
       [status25](LocalBoard& t, const std::string&) {
         EXPECT_NE(status25(t).find("=0    ALT-H"), std::string::npos) << status25(t);
       }},
      {"F4 turns the page bell on", {function_key(4)}, 45,
       [](LocalBoard&, const std::string& drop) { EXPECT_EQ(drop.substr(4, 2), "-1"); }},
      {"F7 turns the caller alarm off", {function_key(7)}, 45,
       [](LocalBoard&, const std::string& drop) { EXPECT_EQ(drop.substr(6, 2), " 0"); }},
      {"F5 runs the command processor", {function_key(5)}, 45,
       [](LocalBoard& t, const std::string&) {
         EXPECT_EQ(t.shells_.size(), 1u);
         EXPECT_NE(t.screen_text().find("Sysop is back from DOS"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalBoard t;
    t.board_.write_file("NEWS", "@WAIT@\r\n");
    t.board_.drop.minutes_left = c.minutes_left;
    for (PcKey k : c.keys) t.console_.push_key(k);
    t.console_.push_keys("\r");
    EXPECT_EQ(t.visit(), 0);
    const std::string drop = slurp(t.board_.file("PCBOARD.SYS"));
    ASSERT_EQ(drop.size(), 128u);
    c.check(t, drop);
    // A key changes only what it is for: the caller's part stays.
    EXPECT_EQ(drop.substr(9), t.drop_before_.substr(9));
  }
}

TEST_F(LocalVisit, OnLineRegistration) {
  board_.drop.ansi = false;  // an ANSI caller's screen is cleared afterwards
  board_.write_file("NEWS", "@WAIT@\r\n");
  console_.push_key(function_key(6));
  // Password, city, data phone kept, home phone, two comments kept, level
  // 20, expired level kept; then Enter at @WAIT@ and Alt-H twice first.
  console_.push_keys("secret\rtampa fl\r\r813-555-1212\r\r\r20\r\r");
  console_.push_key(extended_key(scan::kAltH));
  console_.push_key(extended_key(scan::kAltH));
  console_.push_keys("\r");
  EXPECT_EQ(visit(), 0);
  const std::string text = screen_text();
  EXPECT_NE(text.find("Exp. Reg. Security Level? (0  )"), std::string::npos) << text;
  // Page 2 shows the password's length only.
  EXPECT_NE(row(23).find("P/W: ******"), std::string::npos) << row(23);
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

TEST_F(LocalVisit, TheRegistrationFormRunsOnWithoutLineEnds) {
  // Each prompt follows the blanks and the answer before it: no line end
  // anywhere, the screen's wrap at column 80 is the only break.
  board_.drop.ansi = false;
  board_.write_file("NEWS", "@WAIT@\r\n");
  console_.push_key(function_key(6));
  console_.push_keys("pw\rtampa\r\r\r\r\r20\r\r\r");
  EXPECT_EQ(visit(), 0);
  std::string stream;  // the window's rows end to end
  for (int r = 0; r < kWindowRows; ++r) {
    std::string text = row(r);
    text.resize(80, ' ');
    stream += text;
  }
  const std::string blanks(30, ' ');
  const std::string want =
      "On-Line Registration Being Performed - Please Wait (Do Not Touch Keyboard)"
      "Password (One Word Please!)? (            )" + blanks + "pw"
      "City and State Calling From? (                        )" + blanks + "tampa"
      "Business or Data Phone # Is? (             )" + blanks +
      "            Home Phone # Is? (             )" + blanks +
      "              Users Comment? (                              )" + blanks +
      "              Sysop Comment? (                              )" + blanks +
      "Enter User's Security Level? (0  )" + blanks + "20"
      "   Exp. Reg. Security Level? (0  )" + blanks;
  EXPECT_NE(stream.find(want), std::string::npos) << screen_text();
}

TEST_F(LocalVisit, RegistrationChangesThePage0Fields) {
  board_.write_file("NEWS", "@WAIT@\r\n");
  console_.push_key(function_key(6));
  console_.push_keys("\rtampa fl\r\r\r\r\r20\r\r\r");
  EXPECT_EQ(visit(), 0);
  EXPECT_NE(row(23).find("(Local) - John Q Public - TAMPA FL "), std::string::npos) << row(23);
  EXPECT_NE(row(24).find("Sec=(0    )=20   ALT-H"), std::string::npos) << row(24);
}

// The sysop's shell (F5) is where the drop file goes missing: a shell
// runner that removes it, and moves the clock on past the caller's time.
TEST_F(LocalVisit, DropFileGoneBeforeASwitchIsRewritten) {
  board_.write_file("NEWS", "@WAIT@\r\nnot shown\r\n");
  console_.push_key(function_key(5));
  console_.push_key(function_key(4));
  board_.write();
  DisplaySurroundings s{clock_, console_, nullptr, {}, [this](const std::string&, const std::vector<std::string>&) {
                          std::filesystem::remove(board_.file("PCBOARD.SYS"));
                          return 0;
                        }};
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s), 0);
  EXPECT_NE(screen_text().find("Sysop --> PCBoard.SYS file missing!!"), std::string::npos)
      << screen_text();
  EXPECT_FALSE(std::filesystem::exists(board_.file("PCBOARD.SYS")));  // never created
}

TEST_F(LocalVisit, DropFileGoneAtTheLogOff) {
  board_.write_file("NEWS", "@WAIT@\r\n");
  console_.push_key(function_key(5));
  board_.write();
  DisplaySurroundings s{clock_, console_, nullptr, {}, [this](const std::string&, const std::vector<std::string>&) {
                          std::filesystem::remove(board_.file("PCBOARD.SYS"));
                          clock_.advance_seconds(47 * 60);
                          return 0;
                        }};
  EXPECT_EQ(macdsp_visit({board_.dir(), board_.file("NEWS").string()}, s), 0);
  const std::string text = screen_text();
  EXPECT_NE(text.find("Time Limit Exceeded!!"), std::string::npos) << text;
  EXPECT_NE(text.find("Couldn't Open [" + board_.dir() + "/PCBOARD.SYS] File"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Please NOTIFY SYSOP IMMEDIATELY!!"), std::string::npos) << text;
  EXPECT_EQ(text.find("Minutes Used:"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(board_.file("PCBOARD.SYS")));
  EXPECT_EQ(log_lines().size(), 3u);  // the callers log is still written
  EXPECT_EQ(log_lines()[0], padded("      Minutes Used: 47"));
}

TEST_F(LocalVisit, ChatEchoesTheSysopsKeys) {
  board_.write_file("NEWS", "@WAIT@\r\nafter\r\n");
  console_.push_key(function_key(10));
  console_.push_keys("hi");
  console_.push_key(function_key(10));
  console_.push_keys("\r");
  EXPECT_EQ(visit(), 0);
  const std::string text = screen_text();
  EXPECT_NE(text.find("SYSOP   F10 to Exit Chat Mode.."), std::string::npos) << text;
  EXPECT_NE(text.find("Sysop Breaking In To Chat... hi"), std::string::npos) << text;
  EXPECT_NE(text.find(" Ending Chat Mode..."), std::string::npos) << text;
  EXPECT_NE(text.find("after"), std::string::npos) << text;
}

TEST_F(LocalVisit, F8InALocalVisitEndsWithoutTheLog) {
  board_.write_file("NEWS", "@WAIT@\r\nnot shown\r\n");
  console_.push_key(function_key(8));
  EXPECT_EQ(visit(), 0);
  EXPECT_NE(screen_text().find("Automatic Disconnect...."), std::string::npos);
  EXPECT_EQ(screen_text().find("not shown"), std::string::npos);
  EXPECT_EQ(slurp(board_.file("CALLER")), log_before_);
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), drop_before_);
}

TEST_F(LocalVisit, F2LocksOut) {
  board_.write_file("NEWS", "@WAIT@\r\n");
  console_.push_key(function_key(2));
  EXPECT_EQ(visit(), 0);
  EXPECT_NE(screen_text().find("You Have Been Locked Out Of This System"), std::string::npos);
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), drop_before_);  // local: no log-off
}

TEST_F(LocalVisit, EndOfAScriptedKeyboardEndsLikeTheNormalEnd) {
  // Nobody else can answer a local visit: the end of the sysop's input ends
  // it as its normal end does, with no log-off.
  board_.write_file("NEWS", "@WAIT@\r\nnot shown\r\n");
  console_.set_end_after_keys(true);
  EXPECT_EQ(visit(), 0);
  EXPECT_EQ(screen_text().find("not shown"), std::string::npos);
  EXPECT_EQ(slurp(board_.file("PCBOARD.SYS")), drop_before_);
  EXPECT_EQ(slurp(board_.file("CALLER")), log_before_);
}

TEST_F(LocalVisit, BeepSoundsLocallyOnlyWithTheCallerAlarm) {
  for (const bool alarm : {true, false}) {
    SCOPED_TRACE(alarm);
    LocalBoard t;
    t.board_.drop.caller_alarm = alarm;
    t.board_.write_file("NEWS", "@BEEP@\r\n");
    EXPECT_EQ(t.visit(), 0);
    EXPECT_EQ(t.console_.screen().bell_count(), alarm ? 1u : 0u);
  }
}

TEST_F(LocalVisit, InputRulesAndTheMorePrompt) {
  // X is erased and asked again; NS ends the prompt; an extra character
  // beyond two rings the bell.
  board_.write_file("NEWS", "@MORE@after @OPTEXT@\r\n");
  console_.push_keys("x\rnsq\r");
  EXPECT_EQ(visit(), 0);
  EXPECT_NE(screen_text().find("after NS"), std::string::npos) << screen_text();
  EXPECT_EQ(screen_text().find("More?"), std::string::npos) << screen_text();
  EXPECT_EQ(console_.screen().bell_count(), 1u);
}

// Keys that are there only from a given moment of the door's clock on.
class TimedConsole final : public Console {
 public:
  explicit TimedConsole(const Clock& clock) : clock_(clock) {}
  TextScreen& screen() override { return screen_; }
  std::optional<PcKey> poll_key() override {
    if (keys_.empty() || clock_.monotonic_ms() < keys_.front().first) return std::nullopt;
    const PcKey k = keys_.front().second;
    keys_.pop_front();
    return k;
  }
  bool input_ended() const override { return false; }
  void refresh() override {}
  void suspend() override {}
  void resume() override {}
  bool is_terminal() const override { return false; }
  void type_at(int64_t ms, std::string_view text) {
    for (char c : text) keys_.push_back({ms, key_for_char(static_cast<uint8_t>(c))});
  }

 private:
  const Clock& clock_;
  TextScreen screen_;
  std::deque<std::pair<int64_t, PcKey>> keys_;
};

TEST_F(LocalVisit, PauseEndsOnAnyAnswerOnceItsTenSecondsAreOver) {
  struct Case {
    const char* name;
    int64_t second_answer_ms;  // when "X" Enter is typed the first time
    std::string shown;
  };
  const Case cases[] = {
      // At once: X is no answer and is asked for again; Enter then ends it.
      {"within the ten seconds", 0, "[]"},
      // After 182 ticks any answer ends the prompt.
      {"after the ten seconds", 11000, "[X]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardDir board;
    board.write();
    board.write_file("NEWS", "@PAUSE@[@OPTEXT@]\r\n");
    ManualClock clock{kMorning};
    TimedConsole console(clock);
    console.type_at(c.second_answer_ms, "x\r");
    console.type_at(c.second_answer_ms + 20000, "\r");
    DisplaySurroundings s{clock, console, nullptr, {}, {}};
    EXPECT_EQ(macdsp_visit({board.dir(), board.file("NEWS").string()}, s), 0);
    std::string text;
    for (int r = 0; r < kWindowRows; ++r) text += console.screen().row_text(r) + "\n";
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

TEST_F(LocalVisit, TimeRunsOutWhileWaiting) {
  // 59 seconds past the deadline is not yet up; a minute past it is.
  board_.drop.minutes_left = 1;
  board_.write_file("NEWS", "@WAIT@\r\n");
  EXPECT_EQ(visit(), 0);
  EXPECT_GE(clock_.elapsed_ms(), 120000);
  EXPECT_LT(clock_.elapsed_ms(), 121000);
  EXPECT_EQ(log_lines().size(), 3u);
  EXPECT_EQ(log_lines()[0], padded("      Minutes Used: 2"));
}

}  // namespace
}  // namespace kestro::macdsp
