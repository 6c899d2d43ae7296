// Record locks: the classic POSIX lock hazard (closing another descriptor of
// the same file must not drop a lock), conflicts between descriptors of one
// process, and a bounded wait for a lock held by another process.
#include "platform/file_lock.h"

#include "platform/break_signal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace kestro {
namespace {

DateTime noon() {
  DateTime t;
  t.year = 1992;
  t.month = 3;
  t.day = 2;
  t.hour = 12;
  return t;
}

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro_lock_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/VERIFY.FON";
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  int open_rw() {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }

  // Runs `try_lock` in a forked child and returns what it got there.
  LockResult result_in_child(int64_t start, int64_t len, LockKind kind) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(path_.c_str(), O_RDWR);
      ManualClock clock(noon());
      LockResult r = lock_region(fd, start, len, kind, clock, 0);
      ::_exit(static_cast<int>(r));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<LockResult>(WEXITSTATUS(status));
  }

  std::string dir_;
  std::string path_;
  ManualClock clock_{noon()};
};

TEST_F(FileLockTest, ClosingAnotherDescriptorKeepsTheLock) {
  int holder = open_rw();
  ASSERT_EQ(lock_region(holder, 0, 78, LockKind::exclusive, clock_, 0), LockResult::locked);
  // With classic fcntl locks this close would release the holder's lock.
  int other = open_rw();
  ::close(other);
  EXPECT_EQ(result_in_child(0, 78, LockKind::exclusive), LockResult::timed_out);
  EXPECT_EQ(result_in_child(0, 78, LockKind::shared), LockResult::timed_out);
  unlock_region(holder, 0, 78);
  EXPECT_EQ(result_in_child(0, 78, LockKind::exclusive), LockResult::locked);
  ::close(holder);
}

TEST_F(FileLockTest, DescriptorsOfOneProcessConflictLikeProcesses) {
  int a = open_rw();
  int b = open_rw();
  ASSERT_EQ(lock_region(a, 0, 78, LockKind::exclusive, clock_, 0), LockResult::locked);
  EXPECT_EQ(lock_region(b, 0, 78, LockKind::exclusive, clock_, 0), LockResult::timed_out);
  EXPECT_EQ(lock_region(b, 77, 1, LockKind::shared, clock_, 0), LockResult::timed_out);
  // Past the locked region there is no conflict.
  EXPECT_EQ(lock_region(b, 78, 78, LockKind::exclusive, clock_, 0), LockResult::locked);
  unlock_region(a, 0, 78);
  EXPECT_EQ(lock_region(b, 0, 78, LockKind::exclusive, clock_, 0), LockResult::locked);
  ::close(a);
  ::close(b);
}

TEST_F(FileLockTest, SharedLocksCoexistButExcludeAWriter) {
  int a = open_rw();
  int b = open_rw();
  int c = open_rw();
  ASSERT_EQ(lock_region(a, 0, 78, LockKind::shared, clock_, 0), LockResult::locked);
  EXPECT_EQ(lock_region(b, 0, 78, LockKind::shared, clock_, 0), LockResult::locked);
  EXPECT_EQ(lock_region(c, 0, 78, LockKind::exclusive, clock_, 0), LockResult::timed_out);
  ::close(a);
  ::close(b);
  EXPECT_EQ(lock_region(c, 0, 78, LockKind::exclusive, clock_, 0), LockResult::locked);
  ::close(c);
}

TEST_F(FileLockTest, WholeFileLockCoversLaterGrowth) {
  int a = open_rw();
  int b = open_rw();
  ASSERT_EQ(lock_region(a, 0, 0, LockKind::exclusive, clock_, 0), LockResult::locked);
  EXPECT_EQ(lock_region(b, 1'000'000, 78, LockKind::exclusive, clock_, 0), LockResult::timed_out);
  unlock_region(a, 0, 0);
  EXPECT_EQ(lock_region(b, 1'000'000, 78, LockKind::exclusive, clock_, 0), LockResult::locked);
  ::close(a);
  ::close(b);
}

TEST_F(FileLockTest, WaitForAnotherProcessIsBoundedAndRunsOnTheClock) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path_.c_str(), O_RDWR);
    ManualClock clock(noon());
    if (lock_region(fd, 0, 78, LockKind::exclusive, clock, 0) != LockResult::locked) ::_exit(1);
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);  // hold the lock until told
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  int fd = open_rw();
  const auto real_start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_region(fd, 0, 78, LockKind::exclusive, clock_, 5000, 50), LockResult::timed_out);
  const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - real_start)
                           .count();
  EXPECT_EQ(clock_.elapsed_ms(), 5000);  // the whole wait, and not a step more
  EXPECT_LT(real_ms, 500);               // on the manual clock nothing really waits

  (void)!::write(release[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lock_region(fd, 0, 78, LockKind::exclusive, clock_, 5000), LockResult::locked);
  EXPECT_EQ(clock_.elapsed_ms(), 5000);  // granted at once
  ::close(fd);
  for (int p : {ready[0], ready[1], release[0], release[1]}) ::close(p);
}

TEST_F(FileLockTest, ImpossibleLocksFailRatherThanTimeOut) {
  int ro = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ro, 0);
  // A write lock needs a descriptor open for writing.
  EXPECT_EQ(lock_region(ro, 0, 78, LockKind::exclusive, clock_, 1000), LockResult::failed);
  EXPECT_EQ(lock_region(-1, 0, 78, LockKind::shared, clock_, 1000), LockResult::failed);
  EXPECT_EQ(lock_region(ro, -1, 78, LockKind::shared, clock_, 1000), LockResult::failed);
  EXPECT_EQ(lock_region(ro, kShareLockBase, 1, LockKind::shared, clock_, 1000),
            LockResult::failed);
  EXPECT_EQ(clock_.elapsed_ms(), 0);
  ::close(ro);
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

// A stop signal that arrives while another holder keeps the lock ends the
// wait at once; a lock nobody holds is still granted, so a program that is
// stopping can finish its own last write.
TEST_F(FileLockTest, StopSignalEndsTheWaitButNotAFreeLock) {
  const int a = open_rw();
  const int b = open_rw();
  ASSERT_EQ(lock_region(a, 0, 78, LockKind::exclusive, clock_, 0), LockResult::locked);
  request_break();
  EXPECT_EQ(lock_region(b, 0, 78, LockKind::exclusive, clock_, 30000, 50), LockResult::timed_out);
  EXPECT_EQ(clock_.elapsed_ms(), 0);
  EXPECT_EQ(lock_region(b, 100, 10, LockKind::exclusive, clock_, 30000), LockResult::locked);
  EXPECT_TRUE(take_break_request());
  ::close(a);
  ::close(b);
}

}  // namespace
}  // namespace kestro
