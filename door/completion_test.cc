// The completion's writes, in whole local visits: the upgrade and the
// VERIFY.FON entry reach the disk one right after the other before the
// countdown; a write that fails (or a door killed at any moment) leaves every
// file old or new whole, and the caller upgraded or free to verify again,
// never with his number recorded and his old level; a failed upgrade is told
// as one; DOOR.SYS's write-back goes only into the file the door read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/visit_test_support.h"
#include "formats/replacement_file.h"
#include "formats/verify_fon.h"
#include "platform/break_signal.h"
#include "platform/env_guard.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using namespace visit_testing;

// A local caller who verifies and goes back to the board: the number, the
// two pauses before the callback, the password, then Enter at the three
// countdowns (after the password, after his record, after the goodbye).
const std::string kKeys = std::string(kOpen) + "N\nN\nC\n555\n0123\nY\nN\n\n\nSECRET\n\n\n\n";

const std::vector<std::string> kDoorSysLines = {
    "COM0:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "NEW CALLER", "CLEARWATER, FL",
    "813-555-0100", "813-555-0100", "SECRET", "10", "3", "03/01/92", "3300", "55", "NG", "23",
    "N", "1,2", "1", "12/31/99", "2", "Z", "0", "0", "0", "0"};

std::string door_sys(std::vector<std::string> lines, int level = 10,
                     const std::string& expires = "12/31/99", const std::string& name = "") {
  lines[14] = std::to_string(level);
  lines[24] = expires;
  if (!name.empty()) lines[9] = name;
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

enum class Board { kPcboard, kDoorSys };
const char* board_name(Board b) { return b == Board::kPcboard ? "PCBOARD.SYS" : "DOOR.SYS"; }

// The files the completion writes.
struct Files {
  std::string users, door_sys, fon;
};

class CompletionTest : public VisitTest {
 protected:
  std::vector<std::string> args(Board b) const {
    if (b == Board::kPcboard) return {"PCBOARD.SYS", "USERS", "KESTRO.DAT"};
    return {"DOOR.SYS", "USERS", "KESTRO.DAT", "WRITEBACK"};
  }
  // A fresh board, with DOOR.SYS beside PCBOARD.SYS, nothing verified yet,
  // and neither callers log nor error log.
  void prepare() {
    write_board();
    spit(dir_ / "DOOR.SYS", door_sys(kDoorSysLines));
    spit(dir_ / "fon" / "VERIFY.FON", "");
    fs::remove(dir_ / "CALLER");
    fs::remove(dir_ / "ksterror.log");
    before_ = files();
  }
  Files files() {
    return {slurp(dir_ / "USERS"), slurp(dir_ / "DOOR.SYS"), slurp(dir_ / "fon" / "VERIFY.FON")};
  }
  // Runs the door on the files as they are now (the board is not written
  // again, except PCBOARD.SYS, which the board writes for every call).
  // `arm` sets the keyboard's hooks (PacedConsole::at_key) for this run.
  int run(Board b, const std::function<void()>& arm = {}) {
    spit(dir_ / "PCBOARD.SYS", pcb_before_);
    console_.~PacedConsole();
    new (&console_) PacedConsole(clock_);
    if (arm) arm();
    console_.inner().push_keys(kKeys);
    console_.inner().set_end_after_keys(true);
    KestroSurroundings s{run_clock_ != nullptr ? *run_clock_ : static_cast<Clock&>(clock_),
                         console_, nullptr, true,
                         [this](const std::string& program, const std::vector<std::string>& a,
                                bool) {
                           runs_.push_back({program, a});
                           return 0;
                         }};
    s.write_steps = steps_;
    return kestro_main(args(b), std::move(s));
  }
  // The work files of a replace-by-rename left in the board directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.path().filename().string().find(kReplacementMark) != std::string::npos)
        out.push_back(e.path().filename().string());
    return out;
  }
  // The caller's level as the board will see it.
  int level(Board b) {
    if (b == Board::kPcboard) return user_after(2).security_level;
    const std::string d = slurp(dir_ / "DOOR.SYS");
    size_t at = 0;
    for (int line = 1; line < 15; ++line) at = d.find('\n', at) + 1;
    return std::stoi(d.substr(at, d.find('\r', at) - at));
  }
  static bool entry_for_caller(const std::string& fon) {
    return fon.size() == kVerifyLineSize && is_well_formed_verify_line(fon) &&
           fon.rfind("813-555-0123 NEW CALLER ", 0) == 0;
  }
  // What a whole verification writes, from a run with nothing in its way.
  Files reference(Board b) {
    prepare();
    EXPECT_EQ(run(b), 60) << console_.dump();
    Files after = files();
    EXPECT_TRUE(entry_for_caller(after.fon));
    prepare();
    return after;
  }
  // The board's copy of the caller: as before or as upgraded, never other.
  void expect_old_or_new(Board b, const Files& now, const Files& upgraded) {
    if (b == Board::kPcboard) {
      EXPECT_TRUE(now.users == before_.users || now.users == upgraded.users);
      EXPECT_EQ(now.door_sys, before_.door_sys);
    } else {
      EXPECT_TRUE(now.door_sys == before_.door_sys || now.door_sys == upgraded.door_sys)
          << now.door_sys;
      EXPECT_EQ(now.users, before_.users);
    }
    EXPECT_TRUE(now.fon.empty() || entry_for_caller(now.fon)) << now.fon;
    // Never his number recorded with his old level.
    if (!now.fon.empty()) {
      EXPECT_EQ(level(b), 50);
    }
  }
  Files before_;
  Clock* run_clock_ = nullptr;  // the door's clock, when not clock_ itself
};

// The fixture's clock, with a look at the screen each time the door waits.
class WatchedClock final : public Clock {
 public:
  WatchedClock(ManualClock& inner, std::function<void()> on_sleep)
      : inner_(inner), on_sleep_(std::move(on_sleep)) {}
  DateTime local_now() const override { return inner_.local_now(); }
  int64_t monotonic_ms() const override { return inner_.monotonic_ms(); }
  void sleep_ms(int64_t ms) override {
    on_sleep_();
    inner_.sleep_ms(ms);
  }

 private:
  ManualClock& inner_;
  std::function<void()> on_sleep_;
};

// The upgrade and the entry are both synced before the countdown that
// follows the password: a door killed during it (or a power cut) cannot
// leave one without the other. The entry's sync, and on a VERIFY.FON that
// was empty the sync of fon/, come right after its write.
TEST_F(CompletionTest, BothWritesAreOnTheDiskBeforeTheCountdown) {
  struct Case {
    Board board;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {Board::kPcboard,
       {"write the USERS record", "fdatasync USERS", "open VERIFY.FON to append",
        "write the VERIFY.FON entry", "fdatasync VERIFY.FON", "fsync VERIFY.FON's directory"}},
      {Board::kDoorSys,
       {"create the new file", "write the new file", "fsync the new file", "rename the new file",
        "fsync the directory", "open VERIFY.FON to append", "write the VERIFY.FON entry",
        "fdatasync VERIFY.FON", "fsync VERIFY.FON's directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(board_name(c.board));
    const Files upgraded = reference(c.board);
    WriteSteps steps;
    steps_ = &steps;
    bool checked = false;
    // The first countdown after the password ("Pausing....") is waiting.
    WatchedClock watched(clock_, [&] {
      if (checked) return;
      bool counting = false;
      for (int r = 0; r < kScreenRows; ++r)
        counting |= console_.screen().row_text(r).find("Pausing....") != std::string::npos;
      if (!counting) return;
      checked = true;
      EXPECT_EQ(steps.names, c.steps);
      const Files now = files();
      EXPECT_TRUE(entry_for_caller(now.fon));
      EXPECT_EQ(c.board == Board::kPcboard ? now.users : now.door_sys,
                c.board == Board::kPcboard ? upgraded.users : upgraded.door_sys);
    });
    run_clock_ = &watched;
    EXPECT_EQ(run(c.board), 60) << console_.dump();
    run_clock_ = nullptr;
    EXPECT_TRUE(checked);
    // Nothing more is written after it.
    EXPECT_EQ(steps.names, c.steps);
    steps_ = nullptr;
  }
  // A VERIFY.FON that already holds lines: the entry is synced, fon/ is not.
  prepare();
  spit(dir_ / "fon" / "VERIFY.FON", testing::fon_line("813-555-7777", "SOMEBODY"));
  WriteSteps steps;
  steps_ = &steps;
  EXPECT_EQ(run(Board::kPcboard), 60);
  EXPECT_EQ(steps.names, (std::vector<std::string>{"write the USERS record", "fdatasync USERS",
                                                   "open VERIFY.FON to append",
                                                   "write the VERIFY.FON entry",
                                                   "fdatasync VERIFY.FON"}));
  steps_ = nullptr;
}

// Every write of the completion failing in turn, once (an EIO, an ENOSPC)
// or from there on (a disk gone bad): each file is old or new whole, the
// door ends with 60 only when everything is new and with 1 otherwise, and
// a caller it reports as not upgraded is not.
TEST_F(CompletionTest, EveryWriteThatFailsLeavesEachFileOldOrNew) {
  EnvGuard command("KESTRO_UPGRADE_COMMAND", nullptr);
  for (Board b : {Board::kPcboard, Board::kDoorSys}) {
    const Files upgraded = reference(b);
    for (int error : {EIO, ENOSPC}) {
      for (bool lasting : {false, true}) {
        for (int k = 1;; ++k) {
          SCOPED_TRACE(std::string(board_name(b)) + " step " + std::to_string(k) +
                       (error == EIO ? " EIO" : " ENOSPC") + (lasting ? " from there on" : ""));
          prepare();
          WriteSteps steps;
          steps.at = k;
          steps.through = lasting ? INT_MAX : 0;
          steps.error = error;
          steps_ = &steps;
          const int code = run(b);
          steps_ = nullptr;
          const Files now = files();
          expect_old_or_new(b, now, upgraded);
          const bool all_new = entry_for_caller(now.fon) && level(b) == 50;
          if (code == 60) {
            EXPECT_TRUE(all_new);
            EXPECT_TRUE(log_has("     ** Verify SUCCESSFUL user UPGRADED"));
          } else {
            EXPECT_EQ(code, 1);
            bool check = false;
            for (const std::string& l : callers_lines()) {
              EXPECT_EQ(l.find("** Verify SUCCESSFUL"), std::string::npos) << l;
              check |= l.find("CHECK") != std::string::npos;
            }
            EXPECT_FALSE(console_.showed("Your account has been upgraded"));
            // Taken back whole; only where the disk refused that too may
            // anything stand, and then the log says to check it.
            if (level(b) == 50 || !now.fon.empty()) {
              EXPECT_TRUE(lasting && check) << "upgraded but reported as not";
            }
          }
          if (!lasting) {
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
          }
          if (steps.taken < k) break;  // the visit took fewer steps: all tried
        }
      }
    }
  }
}

// A door that dies at each write in turn (as a kill or a power cut would
// stop it there): each file old or new whole, never an entry without the
// upgrade; the next run verifies the caller if he is not upgraded yet, and
// removes what the dead one left.
TEST_F(CompletionTest, DoorStoppedAtEveryWriteLeavesOldOrNewAndTheNextRunCleansUp) {
  EnvGuard command("KESTRO_UPGRADE_COMMAND", nullptr);
  constexpr int kStopped = 77;
  for (Board b : {Board::kPcboard, Board::kDoorSys}) {
    const Files upgraded = reference(b);
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(board_name(b)) + " stopped at step " + std::to_string(k));
      prepare();
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        WriteSteps steps;
        steps.at = k;
        steps.stop = [](int, const char*) { ::_exit(kStopped); };
        steps_ = &steps;
        ::_exit(run(b) == 60 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) != kStopped) {
        EXPECT_EQ(WEXITSTATUS(status), 0);  // past the last step: a whole verification
        EXPECT_GT(k, 4);
        break;
      }
      const Files now = files();
      expect_old_or_new(b, now, upgraded);
      if (level(b) == 50) {
        // Upgraded: the work file, if any, was the one renamed into place.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        continue;
      }
      // Not upgraded: he verifies again, and the leftovers go.
      EXPECT_EQ(run(b), 60) << console_.dump();
      EXPECT_TRUE(entry_for_caller(files().fon));
      EXPECT_EQ(level(b), 50);
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
}

// A door killed with SIGKILL by another process at any moment of a visit
// that verifies (at every key the caller types and at every write), with
// duplicate numbers refused: the caller is upgraded, or he can verify again.
TEST_F(CompletionTest, SigkillAtAnyMomentLeavesACallerWhoIsUpgradedOrCanVerifyAgain) {
  EnvGuard command("KESTRO_UPGRADE_COMMAND", nullptr);
  cfg_.duplicate_policy = 1;
  const Board b = Board::kPcboard;
  const Files upgraded = reference(b);
  struct Point {
    size_t key;  // or
    int step;
  };
  std::vector<Point> points;
  for (size_t n = 1; n <= kKeys.size(); ++n) points.push_back({n, 0});
  for (int k = 1; k <= 6; ++k) points.push_back({0, k});
  for (const Point& p : points) {
    SCOPED_TRACE(p.key ? "killed at key " + std::to_string(p.key)
                       : "killed at write " + std::to_string(p.step));
    prepare();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      // Tells the parent where it is, then waits for the kill.
      auto here = [fd = ready[1]] {
        (void)!::write(fd, "k", 1);
        for (;;) ::pause();
      };
      WriteSteps steps;
      steps.at = p.step;
      steps.stop = [here](int, const char*) { here(); };
      steps_ = &steps;
      ::_exit(run(b, [&] { if (p.key != 0) console_.at_key(p.key, here); }) == 60 ? 0 : 1);
    }
    ::close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 20000), 1) << "the door neither stopped nor ended";
    char c = 0;
    const bool reached = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (reached) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (reached) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Files now = files();
    expect_old_or_new(b, now, upgraded);
    if (level(b) == 50) continue;
    // Not upgraded: his number is not on file, and he verifies again.
    EXPECT_EQ(run(b), 60) << console_.dump();
    EXPECT_FALSE(log_has("     ** DUPLICATE Number Found, NOT ALLOWED"));
    EXPECT_EQ(level(b), 50);
  }
}

// A record that cannot be synced (EIO from fdatasync) is put back as it was
// read and shut-down leaves it so: the door says "NOT upgraded", and the
// file agrees; no number is recorded, so the caller can try again.
TEST_F(CompletionTest, RecordThatCannotBeSyncedIsNotUpgradedAndSaysSo) {
  prepare();
  WriteSteps steps;
  steps.at = 2;  // fdatasync USERS
  steps_ = &steps;
  EXPECT_EQ(run(Board::kPcboard), 1);
  steps_ = nullptr;
  ASSERT_GE(steps.names.size(), 2u);
  EXPECT_EQ(steps.names[1], "fdatasync USERS");
  EXPECT_EQ(slurp(dir_ / "USERS"), users_before_);
  EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), "");
  EXPECT_TRUE(log_has("      ***** ERROR writing USERS record - NOT upgraded *****"));
  for (const std::string& l : callers_lines()) EXPECT_EQ(l.find("UPGRADED"), std::string::npos);
  EXPECT_TRUE(console_.showed("ERROR upgrading your user record - Please notify SysOp"));
  EXPECT_FALSE(console_.showed("Security Level           = 50"));
  EXPECT_NE(slurp(dir_ / "ksterror.log").find("ERROR writing user record - "), std::string::npos);
}

// KESTRO_UPGRADE_COMMAND failing (exit status 3) is a failed upgrade: the
// caller is told so, not "upgraded"; the board's own copy is taken back, no
// number is recorded, and the door ends with 1, as the logs say.
TEST_F(CompletionTest, FailedUpgradeCommandIsToldAsAFailure) {
  for (Board b : {Board::kPcboard, Board::kDoorSys}) {
    SCOPED_TRACE(board_name(b));
    prepare();
    spit(dir_ / "upgrade.sh", "#!/bin/sh\nexit 3\n");
    fs::permissions(dir_ / "upgrade.sh", fs::perms::owner_all);
    EnvGuard command("KESTRO_UPGRADE_COMMAND", (dir_ / "upgrade.sh").c_str());
    EXPECT_EQ(run(b), 1) << console_.dump();
    EXPECT_FALSE(console_.showed("has been upgraded"));
    EXPECT_FALSE(console_.showed("Security Level           = 50"));
    EXPECT_TRUE(console_.showed("ERROR upgrading your user record - Please notify SysOp"));
    EXPECT_TRUE(log_has("        Upgrade command: exit status 3"));
    EXPECT_TRUE(log_has("      ***** Upgrade command FAILED - NOT upgraded *****"));
    for (const std::string& l : callers_lines())
      EXPECT_EQ(l.find("** Verify SUCCESSFUL"), std::string::npos) << l;
    EXPECT_EQ(files().users, before_.users);
    EXPECT_EQ(files().door_sys, before_.door_sys);
    EXPECT_EQ(files().fon, "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// The sysop's Ctrl-C (or the board's stop) while the upgrade command hangs:
// the command is killed at once, not after its minute, the upgrade taken
// back as after any failed command, and the door ends with 1.
TEST_F(CompletionTest, AStopSignalWhileTheUpgradeCommandHangsTakesTheUpgradeBack) {
  prepare();
  spit(dir_ / "upgrade.sh",
       "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/upgrade.pid\"\nkill -INT $PPID\nexec sleep 600\n");
  fs::permissions(dir_ / "upgrade.sh", fs::perms::owner_all);
  EnvGuard command("KESTRO_UPGRADE_COMMAND", (dir_ / "upgrade.sh").c_str());
  install_break_handlers();  // as kestro's main does: the signal only sets the flag
  const int64_t began = clock_.monotonic_ms();
  EXPECT_EQ(run(Board::kPcboard), 1) << console_.dump();
  EXPECT_LT(clock_.monotonic_ms() - began, 50'000) << "the door sat out the command's minute";
  EXPECT_TRUE(log_has("        Upgrade command: stopped: killed"));
  EXPECT_TRUE(log_has("      ***** Upgrade command FAILED - NOT upgraded *****"));
  EXPECT_EQ(files().users, before_.users);
  EXPECT_EQ(files().fon, "");
  EXPECT_NE(::kill(std::stoi(slurp(dir_ / "upgrade.pid")), 0), 0) << "the command still runs";
  (void)take_break_request();
}

// The board gave the node to the next caller while the door ran (his
// DOOR.SYS at the same path): the write-back leaves it alone and says why;
// the caller was not upgraded, so his number is not recorded either.
TEST_F(CompletionTest, WriteBackGoesOnlyIntoTheDropFileTheDoorRead) {
  struct Case {
    const char* name;
    bool new_file;  // a new file at the path, or the same one rewritten
    const char* why;
  };
  const Case cases[] = {{"new file", true, "another file stands at its path now"},
                        {"rewritten in place", false, "its content changed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    const std::string next = door_sys(kDoorSysLines, 10, "12/31/99", "NEXT CALLER");
    const int code = run(Board::kDoorSys, [&] {
      console_.at_key(kKeys.find("C\n") + 2, [&] {  // the menu's C, long after start-up
        if (c.new_file) fs::rename(dir_ / "DOOR.SYS", dir_ / "DOOR.OLD");
        spit(dir_ / "DOOR.SYS", next);
      });
    });
    EXPECT_EQ(code, 1) << console_.dump();
    EXPECT_EQ(slurp(dir_ / "DOOR.SYS"), next);
    EXPECT_EQ(slurp(dir_ / "fon" / "VERIFY.FON"), "");
    EXPECT_TRUE(log_has("      ***** ERROR writing DOOR.SYS - NOT upgraded *****"));
    EXPECT_NE(slurp(dir_ / "ksterror.log").find(c.why), std::string::npos)
        << slurp(dir_ / "ksterror.log");
    EXPECT_FALSE(console_.showed("has been upgraded"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    fs::remove(dir_ / "DOOR.OLD");
  }
}

// Line 25 is written only when the door changed the expiration date: with
// no days to add, a date of 00/00/00 would read as "never expires".
TEST_F(CompletionTest, WriteBackChangesTheExpirationOnlyWhenTheDoorGaveADate) {
  struct Case {
    int days;
    const char* expires;
    const char* log;
  };
  const Case cases[] = {
      {0, "12/31/99", "        DOOR.SYS written back: security level"},
      {365, "03/02/93", "        DOOR.SYS written back: security level, expiration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    cfg_.adjust_expiration = 'Y';
    cfg_.expiration_days = static_cast<int16_t>(c.days);
    prepare();
    EXPECT_EQ(run(Board::kDoorSys), 60) << console_.dump();
    EXPECT_EQ(slurp(dir_ / "DOOR.SYS"), door_sys(kDoorSysLines, 50, c.expires));
    EXPECT_TRUE(log_has(c.log));
    // What the record shows is what the file holds.
    EXPECT_TRUE(console_.showed(c.days == 0 ? "Expiration Date          = 991231"
                                            : "Expiration Date          = 930302"))
        << console_.dump();
  }
}

// The write-back removes the work files a killed write-back of DOOR.SYS
// left beside it: exactly its name shape, and only those older than this
// run; anything else stays.
TEST_F(CompletionTest, WriteBackRemovesTheWorkFilesAKilledOneLeft) {
  prepare();
  const std::string mark(kReplacementMark);
  const fs::path old_one = dir_ / ("DOOR.SYS" + mark + "Ab12Cd");
  const fs::path newer = dir_ / ("DOOR.SYS" + mark + "Zz99Yy");
  const fs::path other_shape = dir_ / ("DOOR.SYS" + mark + "Ab12C");
  const fs::path other_file = dir_ / ("USERS" + mark + "Ab12Cd");
  for (const fs::path& p : {old_one, newer, other_shape, other_file}) spit(p, "half a DOOR.SYS");
  const auto set_mtime = [](const fs::path& p, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  const time_t now = ::time(nullptr);
  for (const fs::path& p : {old_one, other_shape, other_file}) set_mtime(p, now - 3600);
  set_mtime(newer, now + 3600);  // made after this run began
  EXPECT_EQ(run(Board::kDoorSys), 60) << console_.dump();
  EXPECT_FALSE(fs::exists(old_one));
  for (const fs::path& p : {newer, other_shape, other_file}) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace kestro
