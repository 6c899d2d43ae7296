// The maintenance deletion on real files in a temporary directory: which
// lines go, what the backup holds, the faults that must leave VERIFY.FON as
// it was, and appends from another process while deletions run.
#include "door/entry_deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formats/test_files.h"
#include "formats/replacement_file.h"
#include "formats/verify_fon.h"
#include "platform/clock.h"

namespace kestro {
namespace {

using testing::AppendingProcess;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using testing::YieldClock;

std::string entry(const std::string& phone, const std::string& name, int minute = 0) {
  return make_verify_entry(phone, name, DateTime{1992, 3, 2, 7, minute, 0, 0, 1}).line();
}

class EntryDeletionTest : public ::testing::Test {
 protected:
  std::string fon() const { return dir_.file("VERIFY.FON"); }
  std::string bak() const { return dir_.file("VERIFY.BAK"); }
  TempDir dir_;
  ManualClock clock_{DateTime{1992, 3, 2, 7, 0, 0, 0, 1}};
};

TEST_F(EntryDeletionTest, RemovesEveryLineEqualToTheEntryAndKeepsTheRest) {
  const std::string ann = entry("813-555-0001", "ANN ABLE");
  const std::string ann_later = entry("813-555-0001", "ANN ABLE", 5);  // same caller, other stamp
  const std::string bob = entry("813-555-0002", "BOB BAKER");
  struct Case {
    const char* name;
    std::string before;
    std::string chosen;
    uint64_t removed;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"two identical entries go, the rest keeps its order", bob + ann + ann_later + ann + bob,
       ann, 2, bob + ann_later + bob},
      {"a hand-edited line of another length shifts nothing",
       ann + "HAND EDITED LINE\r\n" + bob + ann, bob, 1, ann + "HAND EDITED LINE\r\n" + ann},
      {"a torn last line is kept and gets CR LF", ann + bob + "813-555-0003 TORN", ann, 1,
       bob + "813-555-0003 TORN\r\n"},
      {"a line ending in LF alone equals the entry", bob + ann.substr(0, 76) + "\n" + ann, ann,
       2, bob},
      {"the chosen line without its terminator still matches", ann + bob, ann.substr(0, 76), 1,
       bob},
      {"a long line is read to its LF", std::string(300, 'X') + "\r\n" + ann, ann, 1,
       std::string(300, 'X') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(fon(), c.before);
    const EntryDeletion d = delete_verify_entry(fon(), bak(), c.chosen, clock_);
    ASSERT_TRUE(d.ok()) << write_error_text(d.status.error);
    EXPECT_EQ(d.removed, c.removed);
    EXPECT_EQ(read_bytes(fon()), c.after);
    EXPECT_EQ(read_bytes(bak()), c.before);
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"VERIFY.BAK", "VERIFY.FON"}));
  }
}

TEST_F(EntryDeletionTest, AnEntryThatIsGoneLeavesTheDatabaseAsItWas) {
  const std::string before = entry("813-555-0002", "BOB BAKER") + "813-555-0003 TORN";
  write_bytes(fon(), before);
  struct stat st_before {};
  ASSERT_EQ(::stat(fon().c_str(), &st_before), 0);
  const EntryDeletion d = delete_verify_entry(fon(), bak(), entry("813-555-0001", "ANN"), clock_);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.removed, 0u);
  EXPECT_EQ(read_bytes(fon()), before);  // not even the torn line's CR LF
  struct stat st_after {};
  ASSERT_EQ(::stat(fon().c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
}

// A KSTPURGE run or another deletion killed in the middle leaves its work
// files behind; the next deletion removes them under the lock, and only
// them: a sysop's own copy and a work file newer than the deletion stay.
TEST_F(EntryDeletionTest, WorkFilesOfAKilledWriterAreRemovedUnderTheLock) {
  const std::string ann = entry("813-555-0001", "ANN ABLE");
  const std::string bob = entry("813-555-0002", "BOB BAKER");
  write_bytes(fon(), ann + bob);
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  const struct timespec future[2] = {{4000000000, 0}, {4000000000, 0}};
  const std::vector<std::pair<const char*, const struct timespec*>> files = {
      {"VERIFY.FON.kestro-tmp.k1LLed", past},   // a killed rewrite (KSTPURGE's or a deletion's)
      {"VERIFY.BAK.kestro-tmp.Ab3dEf", past},   // a killed deletion's backup
      {"VERIFY.FON.old", past},                 // the sysop's own copy
      {"VERIFY.FON.kestro-tmp.n3WeR1", future}, // made after this deletion began
  };
  for (const auto& [name, when] : files) {
    write_bytes(dir_.file(name), ann.substr(0, 40));
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file(name).c_str(), when, 0), 0) << name;
  }
  const EntryDeletion d = delete_verify_entry(fon(), bak(), ann, clock_);
  ASSERT_TRUE(d.ok()) << write_error_text(d.status.error);
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"VERIFY.BAK", "VERIFY.FON",
                                                      "VERIFY.FON.kestro-tmp.n3WeR1",
                                                      "VERIFY.FON.old"}));
  EXPECT_EQ(read_bytes(fon()), bob);
  EXPECT_EQ(read_bytes(bak()), ann + bob);
}

// The same work files go at the start of any visit, not only at the next
// deletion, when the writers' lock is free at once; while another writer
// holds it nothing is touched (its work files may be its own).
TEST_F(EntryDeletionTest, AVisitRemovesTheLeftoversOfAKilledDeletionWhenTheLockIsFree) {
  const std::string ann = entry("813-555-0001", "ANN ABLE");
  write_bytes(fon(), ann);
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  const struct timespec future[2] = {{4000000000, 0}, {4000000000, 0}};
  const struct timespec started = {3000000000, 0};
  auto leave = [&](const char* name, const struct timespec* when) {
    write_bytes(dir_.file(name), ann);
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file(name).c_str(), when, 0), 0) << name;
  };
  leave("VERIFY.FON.kestro-tmp.k1LLed", past);
  leave("VERIFY.BAK.kestro-tmp.Ab3dEf", past);
  leave("VERIFY.BAK.kestro-tmp.n3WeR1", future);
  {
    VerifyLock other;
    ASSERT_TRUE(other.acquire(fon(), clock_, false).ok());
    EXPECT_EQ(remove_verify_leftovers(fon(), bak(), started, clock_), 0u);
    EXPECT_EQ(dir_.entries().size(), 4u);
  }
  EXPECT_EQ(remove_verify_leftovers(fon(), bak(), started, clock_), 2u);
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"VERIFY.BAK.kestro-tmp.n3WeR1", "VERIFY.FON"}));
  EXPECT_EQ(read_bytes(fon()), ann);
  EXPECT_EQ(clock_.elapsed_ms(), 0) << "the lock is tried once, never waited for";
}

TEST_F(EntryDeletionTest, MissingDatabaseIsAFailureAtTheLockAndCreatesNothing) {
  const EntryDeletion d = delete_verify_entry(fon(), bak(), entry("813-555-0001", "ANN"), clock_);
  EXPECT_FALSE(d.ok());
  EXPECT_EQ(d.failed_step, DeletionStep::kLock);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(EntryDeletionTest, FailuresLeaveTheDatabaseByteIdenticalAndNoWorkFile) {
  const std::string ann = entry("813-555-0001", "ANN ABLE");
  std::string before;
  for (int i = 0; i < 40; ++i) before += entry("813-555-1" + std::to_string(100 + i), "OTHER");
  before += ann;
  struct Case {
    const char* name;
    DeletionFaults faults;
    DeletionStep step;
  };
  DeletionFaults backup_write, backup_rename, first_write, third_write, short_write, sync, rename;
  backup_write.backup.fail_write_at = 1;
  backup_rename.backup.fail_rename = true;
  first_write.rewrite.fail_write_at = 1;
  third_write.rewrite.fail_write_at = 3;
  short_write.rewrite.fail_write_at = 2;
  short_write.rewrite.short_write = true;
  sync.rewrite.fail_sync = true;
  rename.rewrite.fail_rename = true;
  const std::vector<Case> cases = {
      {"backup write", backup_write, DeletionStep::kBackup},
      {"backup rename", backup_rename, DeletionStep::kBackup},
      {"first write", first_write, DeletionStep::kRewrite},
      {"third write", third_write, DeletionStep::kRewrite},
      {"short write", short_write, DeletionStep::kRewrite},
      {"fsync", sync, DeletionStep::kRewrite},
      {"rename", rename, DeletionStep::kRewrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bak());
    write_bytes(fon(), before);
    DeletionFaults faults = c.faults;
    faults.rewrite_buffer = 200;  // small pieces: the k-th write falls inside the file
    const EntryDeletion d = delete_verify_entry(fon(), bak(), ann, clock_, {}, faults);
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(d.failed_step, c.step);
    EXPECT_EQ(read_bytes(fon()), before);
    for (const std::string& name : dir_.entries())
      EXPECT_TRUE(name == "VERIFY.FON" || name == "VERIFY.BAK") << name;
  }
}

// Another process appends verifications, as other nodes finishing a
// callback do, while this one deletes entries again and again: no append is
// lost, none is torn, and only the deleted entries go.
TEST(EntryDeletionConcurrency, VerificationsAppendedByAnotherProcessSurviveTheDeletions) {
  TempDir dir;
  const std::string fon = dir.file("VERIFY.FON"), bak = dir.file("VERIFY.BAK");
  constexpr int kAppends = 1500, kReportEvery = 30;
  std::string start;
  for (int i = 0; i < 200; ++i) start += entry("813-555-" + std::to_string(1000 + i), "KEEP");
  write_bytes(fon, start);
  AppendingProcess appender(fon, kAppends, kReportEvery, [](int i) {
    char phone[16];
    std::snprintf(phone, sizeof phone, "999-555-%04d", i);
    return entry(phone, "NEW CALLER");
  });
  ASSERT_TRUE(appender.started());
  YieldClock yc;
  int deletions = 0;
  while (appender.next_report()) {
    // Each round removes one of the starting entries.
    const std::string victim = entry("813-555-" + std::to_string(1000 + deletions), "KEEP");
    const EntryDeletion d = delete_verify_entry(fon, bak, victim, yc, {}, {}, 100'000'000);
    ASSERT_TRUE(d.ok()) << write_error_text(d.status.error);
    EXPECT_EQ(d.removed, 1u);
    ++deletions;
  }
  EXPECT_TRUE(appender.finished_cleanly());
  EXPECT_GE(deletions, 10);
  const std::string all = read_bytes(fon);
  ASSERT_EQ(all.size() % kVerifyLineSize, 0u);
  std::vector<int> appended(kAppends, 0);
  int kept = 0;
  for (std::size_t off = 0; off < all.size(); off += kVerifyLineSize) {
    const std::string line = all.substr(off, kVerifyLineSize);
    ASSERT_TRUE(is_well_formed_verify_line(line)) << off;
    if (line.compare(0, 8, "999-555-") == 0) {
      ++appended[std::stoi(line.substr(8, 4))];
    } else {
      EXPECT_GE(std::stoi(line.substr(8, 4)), 1000 + deletions) << line;
      ++kept;
    }
  }
  for (int i = 0; i < kAppends; ++i) EXPECT_EQ(appended[i], 1) << "appended line " << i;
  EXPECT_EQ(kept, 200 - deletions);
}

}  // namespace
}  // namespace kestro
