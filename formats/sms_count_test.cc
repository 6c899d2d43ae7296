// VERIFY.SMS: the count of codes per number within a day, from one process
// and from two at once.
#include "formats/sms_count.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/replacement_file.h"
#include "formats/test_files.h"
#include "platform/break_signal.h"
#include "platform/file_lock.h"
#include "platform/clock.h"

namespace kestro {
namespace {

using testing::read_bytes;
using testing::write_bytes;

constexpr DateTime kMonday{1992, 3, 2, 7, 0, 0, 0, 1};

class SmsCountFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string path = dir.file("VERIFY.SMS");
  ManualClock clock{kMonday};
};

TEST_F(SmsCountFile, ThreeCodesADayToANumberAndTheWindowMoves) {
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(reserve_sms_count(path, "+18135550123", kMonday, 3, clock).status,
              SmsReserveStatus::granted);
  const SmsReserveResult full = reserve_sms_count(path, "+18135550123", kMonday, 3, clock);
  EXPECT_EQ(full.status, SmsReserveStatus::limit);
  EXPECT_EQ(full.recent, 3);
  // Another number has its own three.
  EXPECT_EQ(reserve_sms_count(path, "+18135550199", kMonday, 3, clock).status,
            SmsReserveStatus::granted);
  EXPECT_EQ(read_bytes(path).substr(0, kSmsCountLineSize),
            "+18135550123     1992-03-02 07:00:00\r\n");
  EXPECT_EQ(read_bytes(path).size(), 4 * kSmsCountLineSize);
  // A second short of a day later the three still count; a day later they
  // are gone, and dropped from the file as the next line is added.
  EXPECT_EQ(reserve_sms_count(path, "+18135550123", {1992, 3, 3, 6, 59, 59, 0, 2}, 3, clock).status,
            SmsReserveStatus::limit);
  EXPECT_EQ(reserve_sms_count(path, "+18135550123", {1992, 3, 3, 7, 0, 0, 0, 2}, 3, clock).status,
            SmsReserveStatus::granted);
  EXPECT_EQ(read_bytes(path), "+18135550123     1992-03-03 07:00:00\r\n");
  // A clock set back a year does not hold the number for a year.
  EXPECT_EQ(reserve_sms_count(path, "+18135550123", {1991, 3, 3, 7, 0, 0, 0, 0}, 1, clock).status,
            SmsReserveStatus::granted);
}

TEST_F(SmsCountFile, TornAndForeignLinesCountForNothing) {
  write_bytes(path,
              "+18135550123     1992-03-02 06:00:00\r\n"
              "junk line\r\n"
              "+18135550123     1992-13-02 06:00:00\r\n"  // no such month
              "+18135550123     1992-03-02 06:3");        // torn by a crash
  const SmsReserveResult r = reserve_sms_count(path, "+18135550123", kMonday, 3, clock);
  EXPECT_EQ(r.status, SmsReserveStatus::granted);
  EXPECT_EQ(r.recent, 1);
  EXPECT_EQ(read_bytes(path),
            "+18135550123     1992-03-02 06:00:00\r\n+18135550123     1992-03-02 07:00:00\r\n");
}

TEST_F(SmsCountFile, AFileThatCannotBeOpenedIsAFailureNamed) {
  const SmsReserveResult r =
      reserve_sms_count(dir.file("missing/VERIFY.SMS"), "+18135550123", kMonday, 3, clock);
  EXPECT_EQ(r.status, SmsReserveStatus::failed);
  EXPECT_EQ(r.what, "open");
  EXPECT_EQ(r.error, ENOENT);
}

// A door killed at any write of the rewrite that drops a day-old line: the
// file then counts the number's codes as before or as after, never a line
// twice (the rewrite's old tail once stood there, each line again), and the
// next door's rewrite leaves whole lines only.
TEST_F(SmsCountFile, AWriterKilledAtAnyStepOfTheRewriteMiscountsNothing) {
  const std::string old_lines =
      "+18135550177     1992-03-01 05:00:00\r\n"
      "+18135550177     1992-03-01 06:00:00\r\n";  // a day old: dropped
  const std::string recent =
      "+18135550123     1992-03-02 05:00:00\r\n"
      "+18135550123     1992-03-02 06:00:00\r\n";
  auto count_of = [&](const std::string& content) {
    int n = 0;
    for (const SmsCountEntry& e : parse_sms_count_file(content))
      n += e.number == "+18135550123" && sms_count_recent(e, kMonday);
    return n;
  };
  WriteSteps probe;
  write_bytes(path, old_lines + recent);
  ASSERT_EQ(reserve_sms_count(path, "+18135550123", kMonday, 3, clock, 0, &probe).status,
            SmsReserveStatus::granted);
  ASSERT_GE(probe.taken, 3);
  for (int k = 1; k <= probe.taken; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k) + ": " + probe.names[k - 1]);
    write_bytes(path, old_lines + recent);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      WriteSteps steps;
      steps.at = k;
      steps.stop = [](int, const char*) { _exit(7); };
      (void)reserve_sms_count(path, "+18135550123", kMonday, 3, clock, 0, &steps);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    const int seen = count_of(read_bytes(path));
    EXPECT_TRUE(seen == 2 || seen == 3) << seen << " codes counted";
    const SmsReserveResult next = reserve_sms_count(path, "+18135550123", kMonday, 9, clock);
    EXPECT_EQ(next.status, SmsReserveStatus::granted);
    EXPECT_EQ(next.recent, seen);
    const std::string after = read_bytes(path);
    EXPECT_EQ(after.size() % kSmsCountLineSize, 0u);
    EXPECT_EQ(parse_sms_count_file(after).size() * kSmsCountLineSize, after.size());
  }
}

// A VERIFY.SMS far larger than a day's codes can make is not read into
// memory: an error named, the file left as it is.
TEST_F(SmsCountFile, AFileLargerThanADaysCodesIsNotRead) {
  write_bytes(path, "");
  ASSERT_EQ(::truncate(path.c_str(), kSmsCountMaxBytes + 1), 0);
  const SmsReserveResult r = reserve_sms_count(path, "+18135550123", kMonday, 3, clock);
  EXPECT_EQ(r.status, SmsReserveStatus::failed);
  EXPECT_EQ(r.what, "size");
  EXPECT_EQ(r.error, EFBIG);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSmsCountMaxBytes + 1);
}

// Another node holds the file: the wait is bounded, and a stop signal
// during it ends it at once, named as a stop rather than as a lock held.
TEST_F(SmsCountFile, ALockHeldElsewhereIsWaitedForBoundedOrUntilAStop) {
  write_bytes(path, "");
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(lock_region(other, 0, 0, LockKind::exclusive, clock, 0), LockResult::locked);
  const SmsReserveResult held = reserve_sms_count(path, "+18135550123", kMonday, 3, clock, 2000);
  EXPECT_EQ(held.status, SmsReserveStatus::failed);
  EXPECT_EQ(held.what, "lock");
  EXPECT_EQ(held.error, EAGAIN);
  request_break();
  const SmsReserveResult stopped = reserve_sms_count(path, "+18135550123", kMonday, 3, clock);
  (void)take_break_request();
  EXPECT_EQ(stopped.status, SmsReserveStatus::failed);
  EXPECT_EQ(stopped.what, "lock");
  EXPECT_EQ(stopped.error, EINTR);
  ::close(other);
  EXPECT_EQ(read_bytes(path), "");
}

// Two processes sending to one number at the same moment: together they
// get three codes, never more, and the file holds three whole lines.
TEST_F(SmsCountFile, TwoProcessesShareTheLimitOfOneNumber) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c = 0;
      (void)!read(go[0], &c, 1);
      RealClock real;
      int granted = 0;
      for (int i = 0; i < 3; ++i)
        granted += reserve_sms_count(path, "+18135550123", {1992, 3, 2, 7, 0, i, 0, 1}, 3, real)
                       .status == SmsReserveStatus::granted;
      _exit(granted);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start at once: their reads end together
  int total = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    total += WEXITSTATUS(status);
  }
  EXPECT_EQ(total, 3);
  EXPECT_EQ(parse_sms_count_file(read_bytes(path)).size(), 3u);
  EXPECT_EQ(read_bytes(path).size(), 3 * kSmsCountLineSize);
}

}  // namespace
}  // namespace kestro
