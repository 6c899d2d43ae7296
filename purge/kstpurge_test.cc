// KSTPURGE runs end to end on real files in a temporary board directory: a
// table of boards with the exact VERIFY.FON, VERIFY.FBK and exit code each
// must end with; the usage text; the box and the plain output; the pauses;
// failures injected into every write, the sync and the rename; and another
// process appending verified numbers while purges run.
#include "purge/kstpurge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/verify_append.h"
#include "purge/test_support.h"
#include "terminal/console_memory.h"

namespace kestro {
namespace {

using purge_testing::AppendingProcess;
using purge_testing::fon_line;
using purge_testing::read_bytes;
using purge_testing::TempDir;
using purge_testing::user_record;
using purge_testing::write_bytes;
using purge_testing::YieldClock;

// A console that says it is a terminal, to see the run as a sysop would.
class TerminalLikeConsole final : public Console {
 public:
  TextScreen& screen() override { return screen_; }
  std::optional<PcKey> poll_key() override { return std::nullopt; }
  bool input_ended() const override { return false; }
  void refresh() override { ++refreshes; }
  void suspend() override {}
  void resume() override {}
  bool is_terminal() const override { return true; }
  int refreshes = 0;

 private:
  TextScreen screen_;
};

std::string users_of(const std::vector<std::string>& names) {
  std::string file;
  for (const auto& n : names) file += user_record(n);
  return file;
}

class KstpurgeTest : public ::testing::Test {
 protected:
  std::string fon() const { return dir_.file("VERIFY.FON"); }
  std::string fbk() const { return dir_.file("VERIFY.FBK"); }
  std::string users() const { return dir_.file("USERS"); }
  int run(std::vector<std::string> args, Console& console, Clock& clock,
          PurgeEnv* tweak = nullptr) {
    out_.str("");
    PurgeEnv env{console, clock, out_, dir_.path()};
    if (tweak != nullptr) {
      env.backup_faults = tweak->backup_faults;
      env.result_faults = tweak->result_faults;
      env.write_buffer = tweak->write_buffer;
      env.lock_wait_ms = tweak->lock_wait_ms;
    }
    const int code = kstpurge_main(args, env);
    closing_ = env.closing;
    return code;
  }
  int run_plain(PurgeEnv* tweak = nullptr) { return run({users()}, console_, clock_, tweak); }

  TempDir dir_;
  MemoryConsole console_;
  ManualClock clock_{DateTime{}};
  std::ostringstream out_;
  std::vector<std::string> closing_;
};

// ---- The table of boards -----------------------------------------------------

struct Board {
  const char* name;
  std::string users;                      // the USERS file; nullopt-like "" + missing flag
  bool users_missing;
  std::optional<std::string> fon;         // VERIFY.FON before; nullopt = missing
  std::optional<std::string> fon_after;   // nullopt = must not exist
  std::optional<std::string> fbk_after;   // nullopt = must not exist
  int exit_code;
};

std::vector<Board> boards() {
  const std::string d = fon_line("813-555-0001", "DAN DELETED");
  const std::string a1 = fon_line("813-555-0002", "ANN ABLE");
  const std::string b = fon_line("813-555-0003", "BOB BAKER");
  const std::string e = fon_line("813-555-0004", "EVE ERASED");
  const std::string a2 = fon_line("813-555-0005", "ANN ABLE");
  const std::string three = d + a1 + b + e + a2;  // A on lines 2 and 5
  const std::string full = fon_line("813-555-0006", "ABCDEFGHIJKLMNOPQRSTUVWXY");
  const std::string smithson = fon_line("813-555-0007", "JOHN SMITHSON");
  const std::string smith = fon_line("813-555-0008", "JOHN SMITH");
  const std::string blank_name = fon_line("813-555-0009", "");
  // A power loss cut an append of ANN's short; the door's next append of
  // hers went after it on a line of its own.
  const std::string torn = b + a1.substr(0, 40) + "\r\n" + a2;
  return {
      {"three users, A twice, B once, deleted D", users_of({"ANN ABLE", "BOB BAKER", "CAL COLE"}),
       false, three, a1 + b, three, 0},
      {"a 25-character name", users_of({"ABCDEFGHIJKLMNOPQRSTUVWXY"}), false, b + full, full,
       b + full, 0},
      {"a partial last user record", users_of({"ANN ABLE"}) + user_record("BOB BAKER").substr(0, 300),
       false, three, a1, three, 0},
      {"JOHN SMITH alone does not take JOHN SMITHSON's line", users_of({"JOHN SMITH"}), false,
       smithson + smith, smith, smithson + smith, 0},
      {"JOHN SMITH and JOHN SMITHSON each keep their own", users_of({"JOHN SMITH", "JOHN SMITHSON"}),
       false, smithson + smith, smith + smithson, smithson + smith, 0},
      {"the same name in two records keeps one line", users_of({"BOB BAKER", "BOB BAKER"}), false,
       three, b, three, 0},
      {"a torn line gives way to the user's whole entry after it",
       users_of({"ANN ABLE", "BOB BAKER"}), false, torn, a2 + b, torn, 0},
      {"an all-blank user name matches nothing", users_of({"", "BOB BAKER"}), false,
       blank_name + b, b, blank_name + b, 0},
      {"no user matches: an empty VERIFY.FON", users_of({"NOBODY"}), false, three, "", three, 0},
      {"missing user file: nothing changes", "", true, three, three, std::nullopt, 1},
      {"empty user file: nothing changes", "", false, three, three, std::nullopt, 1},
      {"user file of one partial record: nothing changes", user_record("ANN ABLE").substr(0, 399),
       false, three, three, std::nullopt, 1},
      {"missing VERIFY.FON: nothing is created", users_of({"ANN ABLE"}), false, std::nullopt,
       std::nullopt, std::nullopt, 1},
  };
}

TEST_F(KstpurgeTest, BoardsEndWithTheExactFilesAndExitCode) {
  for (const Board& board : boards()) {
    SCOPED_TRACE(board.name);
    TempDir dir;
    if (!board.users_missing) write_bytes(dir.file("USERS"), board.users);
    if (board.fon) write_bytes(dir.file("VERIFY.FON"), *board.fon);
    MemoryConsole console;
    std::ostringstream out;
    PurgeEnv env{console, clock_, out, dir.path()};
    EXPECT_EQ(kstpurge_main({dir.file("USERS")}, env), board.exit_code);
    if (board.fon_after) {
      EXPECT_EQ(read_bytes(dir.file("VERIFY.FON")), *board.fon_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.file("VERIFY.FON")));
    }
    if (board.fbk_after) {
      EXPECT_EQ(read_bytes(dir.file("VERIFY.FBK")), *board.fbk_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.file("VERIFY.FBK")));
    }
    // Nothing else is left in the directory: no work file, whatever happened.
    for (const std::string& f : dir.entries())
      EXPECT_TRUE(f == "USERS" || f == "VERIFY.FON" || f == "VERIFY.FBK") << f;
  }
}

TEST_F(KstpurgeTest, SecondRunChangesNothingAndItsBackupEqualsTheResult) {
  write_bytes(users(), users_of({"ANN ABLE", "BOB BAKER"}));
  write_bytes(fon(), fon_line("813-555-0001", "DAN DELETED") + fon_line("813-555-0003", "BOB BAKER") +
                         fon_line("813-555-0002", "ANN ABLE"));
  ASSERT_EQ(run_plain(), 0);
  const std::string first = read_bytes(fon());
  EXPECT_EQ(first, fon_line("813-555-0002", "ANN ABLE") + fon_line("813-555-0003", "BOB BAKER"));
  ASSERT_EQ(run_plain(), 0);
  EXPECT_EQ(read_bytes(fon()), first);
  EXPECT_EQ(read_bytes(fbk()), first);
}

TEST_F(KstpurgeTest, DosPathsAndSpellingsResolveAndTheOldSpellingIsKept) {
  write_bytes(dir_.file("users"), users_of({"ANN ABLE"}));
  write_bytes(dir_.file("verify.fon"), fon_line("813-555-0002", "ANN ABLE") +
                                           fon_line("813-555-0001", "DAN DELETED"));
  write_bytes(dir_.file("verify.fbk"), "old");
  ASSERT_EQ(run({dir_.path() + "\\USERS"}, console_, clock_), 0);
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"users", "verify.fbk", "verify.fon"}));
  EXPECT_EQ(read_bytes(dir_.file("verify.fon")), fon_line("813-555-0002", "ANN ABLE"));
}

// ---- What the sysop sees -------------------------------------------------------

TEST_F(KstpurgeTest, NoArgumentGivesTheUsageTextAndExitZero) {
  EXPECT_EQ(run({}, console_, clock_), 0);
  EXPECT_EQ(out_.str(),
            "USAGE: KSTPURGE USERFILE\n\nPath and Filename of USERS FILE\nExample:\n"
            "KSTPURGE C:\\PCB\\MAIN\\USERS\n");
  TerminalLikeConsole term;
  EXPECT_EQ(run({}, term, clock_), 0);
  EXPECT_EQ(term.screen().row_text(0), "USAGE: KSTPURGE USERFILE");
  EXPECT_EQ(term.screen().row_text(1), "");
  EXPECT_EQ(term.screen().row_text(2), "Path and Filename of USERS FILE");
  EXPECT_EQ(term.screen().row_text(4), "KSTPURGE C:\\PCB\\MAIN\\USERS");
  EXPECT_EQ(term.screen().bell_count(), 2u);
  EXPECT_EQ(closing_.size(), 5u);
}

TEST_F(KstpurgeTest, PlainRunPrintsLinesAndDoesNotPause) {
  write_bytes(users(), users_of({"ANN ABLE"}));
  write_bytes(fon(), fon_line("813-555-0002", "ANN ABLE"));
  ASSERT_EQ(run_plain(), 0);
  EXPECT_EQ(out_.str(), "Making backup  Copying VERIFY.FON => VERIFY.FBK\nAll Done......\n");
  EXPECT_EQ(clock_.elapsed_ms(), 0);
  EXPECT_EQ(console_.screen().row_text(0), "All Done......");
  EXPECT_TRUE(console_.screen().cursor_visible());
}

TEST_F(KstpurgeTest, TerminalRunPausesTwiceThroughTheClock) {
  write_bytes(users(), users_of({"ANN ABLE"}));
  write_bytes(fon(), fon_line("813-555-0002", "ANN ABLE"));
  TerminalLikeConsole term;
  ASSERT_EQ(run({users()}, term, clock_), 0);
  EXPECT_EQ(clock_.elapsed_ms(), 6000);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(closing_, std::vector<std::string>{"All Done......"});
  EXPECT_GT(term.refreshes, 0);
}

TEST_F(KstpurgeTest, ProgressBoxShowsTheLastRecordAndMatch) {
  write_bytes(users(), users_of({"ANN ABLE", "BOB BAKER", "CAL COLE"}));
  const std::string original = fon_line("813-555-0003", "BOB BAKER");
  write_bytes(fon(), original);
  // A failing rename leaves the box on the screen to look at.
  PurgeEnv tweak{console_, clock_, out_, ""};
  tweak.result_faults.fail_rename = true;
  EXPECT_EQ(run_plain(&tweak), 1);
  const TextScreen& s = console_.screen();
  EXPECT_EQ(s.row_text(1).substr(4), kPurgeTitle + std::string(s.row_text(1).substr(4 + 51)));
  EXPECT_EQ(s.attr_at(1, 4), 0x02);
  EXPECT_EQ(s.char_at(2, 1), s.char_at(2, 78));  // the double sides
  EXPECT_EQ(s.row_text(3).substr(4, 44), kPurgeProcessing);
  EXPECT_EQ(s.row_text(4).substr(4, 34), std::string(kPurgeReading) + "3");
  EXPECT_EQ(s.attr_at(4, 37), 0x0E);
  EXPECT_EQ(s.row_text(5).substr(4, 25), std::string(kPurgeSearching) + "CAL COLE");
  EXPECT_EQ(s.attr_at(5, 21), 0x0F);
  EXPECT_EQ(s.row_text(6).substr(4, 26), std::string(kPurgeFound) + "BOB BAKER");
  EXPECT_EQ(s.attr_at(6, 21), 0x0C);
  EXPECT_EQ(read_bytes(fon()), original);
  EXPECT_NE(out_.str().find(kPurgeWriteFailed), std::string::npos);
}

// ---- Failures leave VERIFY.FON as it was --------------------------------------

TEST_F(KstpurgeTest, FailedWriteSyncOrRenameLeavesVerifyFonByteIdentical) {
  std::string users_file, original;
  for (int i = 0; i < 20; ++i) {
    users_file += user_record("USER " + std::to_string(i));
    original += fon_line("813-555-00" + std::to_string(10 + i), "USER " + std::to_string(i));
    original += fon_line("813-555-01" + std::to_string(10 + i), "GONE " + std::to_string(i));
  }
  write_bytes(users(), users_file);
  struct Case {
    std::string name;
    PurgeEnv* env;
  };
  std::vector<std::unique_ptr<PurgeEnv>> envs;
  auto make = [&]() {
    envs.push_back(std::make_unique<PurgeEnv>(PurgeEnv{console_, clock_, out_, ""}));
    envs.back()->write_buffer = 200;  // 20 kept lines: eight writes
    return envs.back().get();
  };
  std::vector<Case> cases;
  for (int k = 1; k <= 8; ++k) {
    for (bool part : {false, true}) {
      PurgeEnv* e = make();
      e->result_faults.fail_write_at = k;
      e->result_faults.short_write = part;
      cases.push_back({"write " + std::to_string(k) + (part ? " short" : ""), e});
    }
  }
  PurgeEnv* sync = make();
  sync->result_faults.fail_sync = true;
  cases.push_back({"sync", sync});
  PurgeEnv* ren = make();
  ren->result_faults.fail_rename = true;
  cases.push_back({"rename", ren});
  PurgeEnv* bwrite = make();
  bwrite->backup_faults.fail_write_at = 1;  // the backup is one write
  cases.push_back({"backup write", bwrite});
  PurgeEnv* bsync = make();
  bsync->backup_faults.fail_sync = true;
  cases.push_back({"backup sync", bsync});
  PurgeEnv* bren = make();
  bren->backup_faults.fail_rename = true;
  cases.push_back({"backup rename", bren});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(fon(), original);
    std::filesystem::remove(fbk());
    EXPECT_EQ(run_plain(c.env), 1);
    EXPECT_EQ(read_bytes(fon()), original);
    const bool backup_failed = c.name.rfind("backup", 0) == 0;
    EXPECT_EQ(std::filesystem::exists(fbk()), !backup_failed);
    EXPECT_EQ(dir_.entries().size(), backup_failed ? 2u : 3u);  // no work file left
  }
  // And with no fault the same board purges.
  EXPECT_EQ(run_plain(), 0);
  EXPECT_EQ(read_bytes(fon()).size(), 20u * 78);
}

// The backup is made while the purge reads VERIFY.FON; one that comes out
// different from VERIFY.FON (or cannot be made) stops the run before the new
// file takes VERIFY.FON's place, on a terminal before the purge begins: both
// files stay byte for byte as they were and no work file is left.
TEST_F(KstpurgeTest, ABackupThatDiffersFromVerifyFonStopsTheRunAndKeepsBothFiles) {
  std::string users_file, original;
  for (int i = 0; i < 50; ++i) {
    users_file += user_record("USER " + std::to_string(i));
    original += fon_line("813-555-01" + std::to_string(10 + i), "GONE " + std::to_string(i));
    original += fon_line("813-555-00" + std::to_string(10 + i), "USER " + std::to_string(i));
  }
  write_bytes(users(), users_file);
  struct Case {
    const char* name;
    bool terminal;
    bool differs;  // else the backup's sync fails
  };
  for (const Case& c : {Case{"differs, plain", false, true}, Case{"differs, terminal", true, true},
                        Case{"sync fails, terminal", true, false}}) {
    SCOPED_TRACE(c.name);
    write_bytes(fon(), original);
    write_bytes(fbk(), "the backup of the last run");
    PurgeEnv tweak{console_, clock_, out_, ""};
    tweak.backup_faults.corrupt_copy = c.differs;
    tweak.backup_faults.fail_sync = !c.differs;
    TerminalLikeConsole term;
    const int code =
        c.terminal ? run({users()}, term, clock_, &tweak) : run({users()}, console_, clock_, &tweak);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(closing_.size(), 1u);
    EXPECT_EQ(closing_[0].rfind(kPurgeBackupFailed, 0), 0u) << closing_[0];
    EXPECT_EQ(read_bytes(fon()), original);
    EXPECT_EQ(read_bytes(fbk()), "the backup of the last run");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"USERS", "VERIFY.FBK", "VERIFY.FON"}));
    // On a terminal the box's "Found Match" row stays empty: the purge never began.
    if (c.terminal) {
      EXPECT_EQ(term.screen().row_text(6).find("USER"), std::string::npos);
    }
  }
  EXPECT_EQ(run_plain(), 0);
  EXPECT_EQ(read_bytes(fbk()), original);
  EXPECT_EQ(read_bytes(fon()).size(), 50u * 78);
}

TEST_F(KstpurgeTest, CtrlBreakAtAnyStepStopsBeforeTheReplace) {
  write_bytes(users(), users_of({"ANN ABLE"}));
  const std::string original =
      fon_line("813-555-0001", "DAN DELETED") + fon_line("813-555-0002", "ANN ABLE");
  // The run asks after opening the user file, before each block of it, after
  // reading it, once VERIFY.FON is locked, after the backup and, on a
  // VERIFY.FON this short, once in the purge before the new file is
  // written: break at each. Until the lock nothing at all is written.
  for (int at = 1; at <= 6; ++at) {
    SCOPED_TRACE(at);
    write_bytes(fon(), original);
    std::filesystem::remove(fbk());
    int asked = 0;
    PurgeEnv env{console_, clock_, out_, dir_.path()};
    env.break_requested = [&] { return ++asked >= at; };
    EXPECT_EQ(kstpurge_main({users()}, env), 1);
    EXPECT_EQ(env.closing, std::vector<std::string>{kPurgeStopped});
    EXPECT_EQ(read_bytes(fon()), original);
    EXPECT_EQ(std::filesystem::exists(fbk()), at > 4);
    for (const std::string& f : dir_.entries())
      EXPECT_TRUE(f == "USERS" || f == "VERIFY.FON" || f == "VERIFY.FBK") << f;
  }
  int asked = 0;
  PurgeEnv env{console_, clock_, out_, dir_.path()};
  env.break_requested = [&] { return ++asked > 6; };
  EXPECT_EQ(kstpurge_main({users()}, env), 0);
  EXPECT_EQ(read_bytes(fon()), fon_line("813-555-0002", "ANN ABLE"));
}

// A users file that is not a file of records -- a device that never ends, a
// FIFO no one writes to, a directory, no name at all, a name the shell has
// mangled -- ends the run at once with a message naming it and why; nothing
// is locked, backed up or changed.
TEST_F(KstpurgeTest, HostileUsersFilesEndWithAClearMessageAndChangeNothing) {
  const std::string original = fon_line("813-555-0002", "ANN ABLE");
  ASSERT_EQ(::mkfifo(dir_.file("FIFO").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir_.file("DIR").c_str(), 0755), 0);
  write_bytes(dir_.file("SHORT"), user_record("ANN ABLE").substr(0, 399));
  struct Case {
    std::string arg;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", "Cannot open users file \"/dev/zero\" (not a regular file)"},
      {"/dev/urandom", "Cannot open users file \"/dev/urandom\" (not a regular file)"},
      {dir_.file("FIFO"), "Cannot open users file \"" + dir_.file("FIFO") + "\" (not a regular file)"},
      {dir_.file("DIR"), "Cannot open users file \"" + dir_.file("DIR") + "\" (Is a directory)"},
      {dir_.file("NONE"),
       "Cannot open users file \"" + dir_.file("NONE") + "\" (No such file or directory)"},
      {"", "Cannot open users file (no file name was given)"},
      // "C:\PCB\MAIN\USERS" unquoted in a shell: the backslashes are gone.
      {"C:PCBMAINUSERS",
       "Cannot open users file \"C:PCBMAINUSERS\" (/PCBMAINUSERS: No such file or directory)"},
      {"\x1b[2J\t", "Cannot open users file \"\\x1B[2J\\x09\" (No such file or directory)"},
      {dir_.file("SHORT"), "No complete user record in users file \"" + dir_.file("SHORT") + "\""},
  };
  // Another node holds VERIFY.FON: a run that refuses its users file never
  // waits for the lock (the clock does not move).
  write_bytes(fon(), original);
  VerifyLock other;
  ASSERT_TRUE(other.acquire(fon(), clock_, false).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(run({c.arg}, console_, clock_), 1);
    EXPECT_EQ(closing_, std::vector<std::string>{c.message});
    EXPECT_EQ(out_.str(), c.message + "\n");
    EXPECT_EQ(clock_.elapsed_ms(), 0);
    EXPECT_EQ(read_bytes(fon()), original);
    EXPECT_FALSE(std::filesystem::exists(fbk()));
  }
}

// The users are read before VERIFY.FON is locked: a stop while they are
// being read ends the run without ever waiting for another node's lock.
TEST_F(KstpurgeTest, UsersAreReadBeforeTheLockIsTaken) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("USER " + std::to_string(i));
  write_bytes(users(), users_of(names));
  write_bytes(fon(), fon_line("813-555-0002", "USER 7"));
  VerifyLock other;
  ASSERT_TRUE(other.acquire(fon(), clock_, false).ok());
  int asked = 0;
  PurgeEnv env{console_, clock_, out_, dir_.path()};
  env.break_requested = [&] { return ++asked >= 3; };  // before the user file's second block
  EXPECT_EQ(kstpurge_main({users()}, env), 1);
  EXPECT_EQ(env.closing, std::vector<std::string>{kPurgeStopped});
  EXPECT_EQ(clock_.elapsed_ms(), 0);
  EXPECT_FALSE(std::filesystem::exists(fbk()));
}

// What a purge killed with SIGKILL leaves -- a half-written new VERIFY.FON
// and a half-written backup under their work names -- is removed by the next
// run, under the lock, and so is the backup a killed deletion in the door
// left there; a sysop's own files beside them stay.
TEST_F(KstpurgeTest, WorkFilesOfAKilledRunAreRemovedByTheNextRun) {
  write_bytes(users(), users_of({"ANN ABLE"}));
  const std::string original =
      fon_line("813-555-0001", "DAN DELETED") + fon_line("813-555-0002", "ANN ABLE");
  write_bytes(fon(), original);
  write_bytes(dir_.file("VERIFY.FON.kestro-tmp.k1LLed"), original.substr(0, 100));
  write_bytes(dir_.file("VERIFY.FBK.kestro-tmp.Ab3dEf"), original.substr(0, 50));
  // A deletion in the door killed while it wrote its backup beside VERIFY.FON.
  write_bytes(dir_.file("VERIFY.BAK.kestro-tmp.Zz9y8X"), original);
  write_bytes(dir_.file("VERIFY.FON.old"), original);
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* f : {"VERIFY.FON.kestro-tmp.k1LLed", "VERIFY.FBK.kestro-tmp.Ab3dEf",
                        "VERIFY.BAK.kestro-tmp.Zz9y8X"})
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file(f).c_str(), past, 0), 0);
  ASSERT_EQ(run_plain(), 0);
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"USERS", "VERIFY.FBK", "VERIFY.FON", "VERIFY.FON.old"}));
  EXPECT_EQ(read_bytes(fon()), fon_line("813-555-0002", "ANN ABLE"));
  EXPECT_EQ(read_bytes(fbk()), original);
}

TEST_F(KstpurgeTest, VerifyFonLockedTooLongStopsWithExitOne) {
  write_bytes(users(), users_of({"ANN ABLE"}));
  const std::string original = fon_line("813-555-0001", "DAN DELETED");
  write_bytes(fon(), original);
  VerifyLock other;
  ASSERT_TRUE(other.acquire(fon(), clock_, false).ok());
  EXPECT_EQ(run_plain(), 1);
  EXPECT_EQ(closing_, std::vector<std::string>{kPurgeLocked});
  EXPECT_EQ(read_bytes(fon()), original);
  EXPECT_FALSE(std::filesystem::exists(fbk()));
}

// ---- Another node appends while purges run -------------------------------------

// The board creates a user while the purge reads USERS, and another node
// verifies him at once: his line comes in before the purge locks VERIFY.FON,
// and his name is not among those it read. It is kept (the purge cannot
// judge it), and so is a line of a user created and verified while a
// deletion on a third node replaced VERIFY.FON: then the names are read
// again under the lock. A line that is no user's in USERS at all is kept
// this once and goes at the next run, which can judge it.
TEST_F(KstpurgeTest, AVerificationThatCompletesWhileUsersAreReadIsKept) {
  const std::string ann = fon_line("813-555-0002", "ANN ABLE");
  const std::string dan = fon_line("813-555-0001", "DAN DELETED");
  const std::string ned = fon_line("813-555-0010", "NED NEWCOMER");
  const std::string gus = fon_line("813-555-0011", "GUS GONE");
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "VERIFY.FON replaced meanwhile" : "VERIFY.FON appended to");
    write_bytes(users(), users_of({"ANN ABLE"}));
    write_bytes(fon(), dan + ann);
    std::remove(fbk().c_str());
    PurgeEnv env{console_, clock_, out_, dir_.path()};
    // Another node, a process of its own: the board adds NED's record, the
    // door appends his and GUS's lines under the writers' lock, and (second
    // case) a deletion renames a new file over VERIFY.FON.
    env.users_read = [&] {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ManualClock clock{DateTime{}};
        const int fd = ::open(users().c_str(), O_WRONLY | O_APPEND);
        const std::string rec = user_record("NED NEWCOMER");
        bool ok = fd >= 0 && ::write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
        if (fd >= 0) ::close(fd);
        ok = ok && append_verify_entry(fon(), ned, clock).ok() &&
             append_verify_entry(fon(), gus, clock).ok();
        if (ok && replaced) {
          VerifyLock lock;
          ok = lock.acquire(fon(), clock, false).ok() &&
               rewrite_verify_file(lock, [](int fd, ReplacementFile& out) {
                 char buf[4096];
                 for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                   if (WriteStatus w = out.write(std::string_view(buf, n)); !w.ok()) return w;
                 return WriteStatus{};
               }).ok();
        }
        ::_exit(ok ? 0 : 1);
      }
      int status = -1;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    ASSERT_EQ(kstpurge_main({users()}, env), 0) << out_.str();
    if (replaced) {
      // Read again under the lock: NED is a user like ANN; GUS is no one's.
      EXPECT_EQ(read_bytes(fon()), ann + ned);
    } else {
      EXPECT_EQ(read_bytes(fon()), ann + ned + gus);
      EXPECT_EQ(run_plain(), 0);
      EXPECT_EQ(read_bytes(fon()), ann + ned);
    }
  }
}

TEST_F(KstpurgeTest, LinesAppendedDuringPurgesAreNeitherLostNorTorn) {
  constexpr int kAppends = 2000, kReportEvery = 50;
  // Every appended line belongs to a user of its own, so each must survive
  // exactly once whether a purge saw it or it came after the purge.
  std::vector<std::string> names = {"ANN ABLE", "BOB BAKER"};
  for (int i = 0; i < kAppends; ++i) names.push_back("NEW " + std::to_string(i));
  write_bytes(users(), users_of(names));
  std::string start;
  for (int i = 0; i < 200; ++i)
    start += fon_line("813-555-" + std::to_string(1000 + i), i % 2 ? "DAN DELETED" : "ANN ABLE");
  write_bytes(fon(), start);
  AppendingProcess appender(fon(), kAppends, kReportEvery, [](int i) {
    char phone[16];
    std::snprintf(phone, sizeof phone, "999-555-%04d", i);
    return fon_line(phone, "NEW " + std::to_string(i));
  });
  ASSERT_TRUE(appender.started());
  // One purge each time the appender reports progress: the appends go on
  // while the purges run, and neither side starves the other.
  YieldClock yc;
  int purges = 0;
  while (appender.next_report()) {
    MemoryConsole console;
    std::ostringstream out;
    PurgeEnv env{console, yc, out, dir_.path()};
    env.lock_wait_ms = 100'000'000;
    ASSERT_EQ(kstpurge_main({users()}, env), 0) << out.str();
    ++purges;
  }
  EXPECT_TRUE(appender.finished_cleanly());
  EXPECT_GE(purges, 10);
  const std::string all = read_bytes(fon());
  ASSERT_EQ(all.size() % 78, 0u);
  std::vector<int> seen(kAppends, 0);
  int ann = 0;
  for (std::size_t off = 0; off < all.size(); off += 78) {
    const std::string line = all.substr(off, 78);
    ASSERT_TRUE(is_well_formed_verify_line(line)) << off;
    if (line.compare(0, 8, "999-555-") == 0) {
      const int i = std::stoi(line.substr(8, 4));
      EXPECT_EQ(line, fon_line(line.substr(0, 12), "NEW " + std::to_string(i)));
      ++seen[i];
    } else if (verify_line_name_is(line, "ANN ABLE")) {
      ++ann;
    } else {
      ADD_FAILURE() << "unexpected line " << line;
    }
  }
  for (int i = 0; i < kAppends; ++i) EXPECT_EQ(seen[i], 1) << "appended line " << i;
  EXPECT_EQ(ann, 1);
}

}  // namespace
}  // namespace kestro
