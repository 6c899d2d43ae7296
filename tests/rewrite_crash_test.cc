// The sysop's rewriters stopped dead at every write in turn, as a kill or a
// power cut between two system calls would stop them: the door's deletion
// of a VERIFY.FON entry (with its VERIFY.BAK), KSTPURGE (with VERIFY.FBK)
// and KSTSETUP's save of KESTRO.DAT (by rename, and in place for a file
// with two links). Each run happens in a child process that the write-step
// seam ends at step k; afterwards every file is its old or its new content
// whole, only work files under their work names are left besides, and the
// next run removes them and ends with the new content.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/entry_deletion.h"
#include "formats/door_config.h"
#include "formats/replacement_file.h"
#include "formats/test_files.h"
#include "platform/clock.h"
#include "purge/kstpurge.h"
#include "setup/setup_file.h"
#include "terminal/console_memory.h"

namespace kestro {
namespace {

using testing::fon_line;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

constexpr int kStopped = 77;

// How a run in a child process ended.
struct ChildRun {
  bool stopped = false;  // the seam ended it at step k
  int code = -1;         // otherwise its exit code (0: the run reported success)
};

// Runs `body` in a child whose write steps stop at step k (0: never).
ChildRun run_stopped_at(int k, const std::function<bool(WriteSteps*)>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    WriteSteps steps;
    steps.at = k;
    steps.stop = [](int, const char*) { ::_exit(kStopped); };
    ::_exit(body(&steps) ? 0 : 1);
  }
  int status = 0;
  ChildRun r;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return r;
  r.stopped = WEXITSTATUS(status) == kStopped;
  r.code = WEXITSTATUS(status);
  return r;
}

std::string printable(const std::optional<std::string>& s) {
  if (!s) return "(missing)";
  std::string out;
  for (char c : s->substr(0, 200)) out += (c >= 0x20 && c < 0x7F) ? c : '.';
  return out;
}

std::optional<std::string> content(const TempDir& dir, const std::string& name) {
  struct stat st {};
  if (::stat(dir.file(name).c_str(), &st) != 0) return std::nullopt;
  return read_bytes(dir.file(name));
}

// The file is one of the contents it may whole have.
void expect_one_of(const TempDir& dir, const std::string& name,
                   const std::vector<std::optional<std::string>>& allowed) {
  const std::optional<std::string> now = content(dir, name);
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), now), allowed.end())
      << name << " is neither old nor new: " << printable(now);
}

// Everything in the directory besides `files` is a work file of one of them.
void expect_only_work_files_besides(const TempDir& dir, const std::vector<std::string>& files) {
  for (const std::string& e : dir.entries()) {
    if (std::find(files.begin(), files.end(), e) != files.end()) continue;
    bool work = false;
    for (const std::string& f : files)
      work |= e.size() == f.size() + kReplacementMark.size() + 6 &&
              e.compare(0, f.size() + kReplacementMark.size(), f + std::string(kReplacementMark)) == 0;
    EXPECT_TRUE(work) << "left in the directory: " << e;
  }
}

// A moment after everything the stopped run made, for the next run's rule
// "older than its own start" (file times are coarser than the clock).
struct timespec a_moment_later() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += 1;
  return t;
}

TEST(RewriteCrash, TheDoorsDeletionStoppedAtEveryWrite) {
  const std::string ann = fon_line("813-555-0001", "ANN ABLE");
  const std::string bob = fon_line("813-555-0002", "BOB BAKER");
  const std::string cal = fon_line("813-555-0003", "CAL COLE");
  const std::string fon_old = ann + bob + cal + bob;
  const std::string fon_new = ann + cal;
  const std::string bak_old = fon_line("813-555-0009", "AN EARLIER BACKUP");
  int steps_seen = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("stopped at step " + std::to_string(k));
    TempDir dir;
    write_bytes(dir.file("VERIFY.FON"), fon_old);
    write_bytes(dir.file("VERIFY.BAK"), bak_old);
    const ChildRun r = run_stopped_at(k, [&](WriteSteps* steps) {
      ManualClock clock{DateTime{}};
      DeletionFaults faults;
      faults.backup.steps = steps;
      faults.rewrite.steps = steps;
      faults.rewrite_buffer = 78;  // a write a line: more places to stop
      return delete_verify_entry(dir.file("VERIFY.FON"), dir.file("VERIFY.BAK"), bob, clock, {},
                                 faults)
          .ok();
    });
    ASSERT_TRUE(r.stopped || r.code == 0) << "exit " << r.code;
    expect_one_of(dir, "VERIFY.FON", {fon_old, fon_new});
    expect_one_of(dir, "VERIFY.BAK", {bak_old, fon_old});
    expect_only_work_files_besides(dir, {"VERIFY.FON", "VERIFY.BAK"});
    // The next visit removes what the stopped one left; its deletion ends
    // with the entry gone.
    ManualClock clock{DateTime{}};
    (void)remove_verify_leftovers(dir.file("VERIFY.FON"), dir.file("VERIFY.BAK"), a_moment_later(),
                                  clock);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"VERIFY.BAK", "VERIFY.FON"}));
    ASSERT_TRUE(delete_verify_entry(dir.file("VERIFY.FON"), dir.file("VERIFY.BAK"), bob, clock).ok());
    EXPECT_EQ(read_bytes(dir.file("VERIFY.FON")), fon_new);
    if (!r.stopped) {
      steps_seen = k - 1;
      break;
    }
  }
  EXPECT_GE(steps_seen, 8) << "backup and rewrite: create, writes, sync, rename each";
}

TEST(RewriteCrash, KstpurgeStoppedAtEveryWrite) {
  const std::string dan = fon_line("813-555-0001", "DAN DELETED");
  const std::string ann = fon_line("813-555-0002", "ANN ABLE");
  const std::string bob = fon_line("813-555-0003", "BOB BAKER");
  const std::string ann2 = fon_line("813-555-0004", "ANN ABLE");
  const std::string fon_old = dan + ann + bob + ann2;
  const std::string fon_new = ann + bob;
  const std::string fbk_old = fon_line("813-555-0009", "AN EARLIER BACKUP");
  std::string users;
  for (const char* name : {"ANN ABLE", "BOB BAKER"}) {
    std::string rec(400, ' ');
    rec.replace(0, std::string(name).size(), name);
    users += rec;
  }
  int steps_seen = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("stopped at step " + std::to_string(k));
    TempDir dir;
    write_bytes(dir.file("USERS"), users);
    write_bytes(dir.file("VERIFY.FON"), fon_old);
    write_bytes(dir.file("VERIFY.FBK"), fbk_old);
    auto purge = [&](WriteSteps* steps) {
      MemoryConsole console;
      ManualClock clock{DateTime{}};
      std::ostringstream out;
      PurgeEnv env{console, clock, out, dir.path()};
      env.backup_faults.steps = steps;
      env.result_faults.steps = steps;
      env.write_buffer = 78;
      return kstpurge_main({dir.file("USERS")}, env) == 0;
    };
    const ChildRun r = run_stopped_at(k, purge);
    ASSERT_TRUE(r.stopped || r.code == 0) << "exit " << r.code;
    expect_one_of(dir, "VERIFY.FON", {fon_old, fon_new});
    expect_one_of(dir, "VERIFY.FBK", {fbk_old, fon_old});
    expect_only_work_files_besides(dir, {"USERS", "VERIFY.FON", "VERIFY.FBK"});
    // The next run removes the work files and purges. (What the stopped run
    // made is dated a few seconds back, so that it is plainly older than the
    // next run's start whatever the file system's time granularity.)
    const std::string before = read_bytes(dir.file("VERIFY.FON"));
    struct timespec past[2] = {a_moment_later(), a_moment_later()};
    past[0].tv_sec -= 10;
    past[1].tv_sec -= 10;
    for (const std::string& e : dir.entries())
      ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(e).c_str(), past, 0), 0);
    EXPECT_TRUE(purge(nullptr));
    EXPECT_EQ(read_bytes(dir.file("VERIFY.FON")), fon_new);
    EXPECT_EQ(read_bytes(dir.file("VERIFY.FBK")), before);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"USERS", "VERIFY.FBK", "VERIFY.FON"}));
    if (!r.stopped) {
      steps_seen = k - 1;
      break;
    }
  }
  EXPECT_GE(steps_seen, 8) << "backup and new file: create, writes, sync, rename each";
}

TEST(RewriteCrash, KstsetupsSaveStoppedAtEveryWrite) {
  DoorConfig old_cfg = default_door_config();
  DoorConfig new_cfg = old_cfg;
  new_cfg.bbs_name = "The Lantern Hall";
  new_cfg.upgrade_level = 55;
  const auto old_bytes = encode_door_config(old_cfg);
  const auto new_bytes = encode_door_config(new_cfg);
  const std::string old_file(old_bytes.begin(), old_bytes.end());
  const std::string new_file(new_bytes.begin(), new_bytes.end());
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place (a second link)" : "by rename");
    int steps_seen = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("stopped at step " + std::to_string(k));
      TempDir dir;
      write_bytes(dir.file("KESTRO.DAT"), old_file);
      if (linked) {
        ASSERT_EQ(::link(dir.file("KESTRO.DAT").c_str(), dir.file("NODE2.DAT").c_str()), 0);
      }
      const ChildRun r = run_stopped_at(k, [&](WriteSteps* steps) {
        WriteFaults faults;
        faults.steps = steps;
        return save_setup_file(dir.file("KESTRO.DAT"), new_cfg, faults).ok();
      });
      ASSERT_TRUE(r.stopped || r.code == 0) << "exit " << r.code;
      expect_one_of(dir, "KESTRO.DAT", {old_file, new_file});
      if (linked) {
        EXPECT_EQ(content(dir, "NODE2.DAT"), content(dir, "KESTRO.DAT"));
      }
      expect_only_work_files_besides(dir, {"KESTRO.DAT", "NODE2.DAT"});
      // A save removes work files of saves killed over a minute before it.
      const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
      for (const std::string& e : dir.entries())
        if (e.find(kReplacementMark) != std::string::npos) {
          ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(e).c_str(), old_times, 0), 0);
        }
      ASSERT_TRUE(save_setup_file(dir.file("KESTRO.DAT"), new_cfg).ok());
      EXPECT_EQ(read_bytes(dir.file("KESTRO.DAT")), new_file);
      EXPECT_EQ(dir.entries(), (linked ? std::vector<std::string>{"KESTRO.DAT", "NODE2.DAT"}
                                       : std::vector<std::string>{"KESTRO.DAT"}));
      if (!r.stopped) {
        steps_seen = k - 1;
        break;
      }
    }
    EXPECT_GE(steps_seen, linked ? 2 : 4);
  }
}

}  // namespace
}  // namespace kestro
