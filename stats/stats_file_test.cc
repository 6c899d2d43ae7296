// The statistics file layer: the DOS retry schedule, the sharing mode against
// other opens (in this process and in a second one), the record count taken
// after the open, and records that the file no longer holds.
#include "stats/stats_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/share_mode.h"
#include "stats/nodetaly.h"
#include "stats/stats_test_support.h"

namespace kestro {
namespace {

// A manual clock that lets a test act while the program pauses between tries
// (another program releasing the file, the file growing).
class HookClock final : public Clock {
 public:
  DateTime local_now() const override { return manual_.local_now(); }
  int64_t monotonic_ms() const override { return manual_.monotonic_ms(); }
  // The pause is booked on the manual clock and counted before the hook runs, so the hook sees a
  // 1-based pause number and elapsed_ms() already includes that pause. The hook runs between two
  // tries: whatever it changes is in place when the next attempt starts.
  void sleep_ms(int64_t ms) override {
    manual_.sleep_ms(ms);
    ++sleeps_;
    if (on_sleep) on_sleep(sleeps_);
  }
  int64_t elapsed_ms() const { return manual_.elapsed_ms(); }

  std::function<void(int)> on_sleep;

 private:
  ManualClock manual_{DateTime{1992, 4, 1, 17, 1, 0}};
  int sleeps_ = 0;
};

// The pause follows each refusal, including the last. Success at try 16 has therefore waited 15 *
// 250 + 1000 = 4750 ms, while giving up after 16 refusals has waited 5000 ms. A permanent failure
// stops at once, with one try and no wait.
TEST(RetrySchedule, SixteenTriesAboutFiveSeconds) {
  struct Case {
    int succeed_at;  // 0: never; -1: fails for good at the first try
    bool ok;
    int tries;
    int64_t waited_ms;
  } cases[] = {
      {1, true, 1, 0},
      {2, true, 2, 250},
      {6, true, 6, 1250},
      {7, true, 7, 6 * 250 + 1000},   // the long pause comes after the sixth refusal
      {16, true, 16, 15 * 250 + 1000},
      {0, false, 16, 16 * 250 + 1000},
      {-1, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.succeed_at);
    HookClock clock;
    int n = 0;
    int tries = 0;
    const bool ok = retry_dos_operation(clock, [&] {
      ++n;
      if (c.succeed_at < 0) return TryResult::failed;
      return n == c.succeed_at ? TryResult::done : TryResult::retry;
    }, &tries);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(tries, c.tries);
    // Counting the calls inside the lambda checks the number reported through `tries` against the
    // attempts really made.
    EXPECT_EQ(n, c.tries);
    EXPECT_EQ(clock.elapsed_ms(), c.waited_ms);
  }
}

// Gives each test a file of three records whose values reveal their index: record n starts with
// 10n + 1 messages, 10n + 2 uploads and flag n, so record 2 holds 21 and 22. The sums expected in
// the tests below build on these numbers.
class StatsFileTest : public StatsDirTest {
 protected:
  void SetUp() override {
    StatsDirTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before the file is written.
    if (HasFatalFailure()) return;
    StatsRecord r;
    std::string bytes;
    for (int n = 0; n < 3; ++n) {
      r.messages = 10 * n + 1;
      r.uploads = 10 * n + 2;
      r.bbs_flag = static_cast<std::uint8_t>(n);
      const StatsBytes b = encode_stats_record(r);
      bytes.append(b.begin(), b.end());
    }
    write_file(bytes);
  }
  // Decodes record n from the file's bytes without going through StatsFile, so a result is checked
  // independently of the code under test. copy_n does no bounds check: the file must hold at least
  // (n + 1) * 77 bytes.
  StatsRecord record(int n) const {
    const std::string all = read_file();
    StatsBytes b{};
    std::copy_n(all.begin() + n * 77, 77, b.begin());
    return decode_stats_record(b);
  }
  int run(const std::vector<std::string>& args, Clock& clock) {
    // Emptied first so that out_ holds the output of this run alone.
    out_.str("");
    NodetalyEnv env{clock, out_, false, [] {}};
    return nodetaly_main(args, env);
  }

  std::ostringstream out_;
};

// The conflict works in both directions. StatsFile wants to write, so a holder denying write
// blocks it; it also denies write itself, so a holder that has write access blocks it even when
// sharing everything. Blocked cases use the full schedule, 16 * 250 + 1000 = 5000 ms.
TEST_F(StatsFileTest, OtherOpensThatConflictAreRetriedThenRefused) {
  struct Case {
    const char* name;
    Access access;
    Share share;
    StatsOpenError result;
    int64_t waited_ms;
  } cases[] = {
      {"a reader that lets others write", Access::read, Share::deny_none, StatsOpenError::none, 0},
      {"a reader that denies write", Access::read, Share::deny_write, StatsOpenError::open_failed,
       5000},
      {"a writer", Access::read_write, Share::deny_none, StatsOpenError::open_failed, 5000},
      {"a reader that denies everything", Access::read, Share::deny_all,
       StatsOpenError::open_failed, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SharedOpen other = dos_open(path_, c.access, c.share);
    ASSERT_TRUE(other.ok());
    HookClock clock;
    StatsFile file;
    EXPECT_EQ(file.open(path_, 1, clock), c.result);
    EXPECT_EQ(clock.elapsed_ms(), c.waited_ms);
    file.close();
    // Released at the end of each pass, or this holder would still conflict with the opens of the
    // next case.
    dos_close(other.fd);
  }
}

TEST_F(StatsFileTest, WhileOpenItKeepsOtherWritersOutButLetsReadersIn) {
  HookClock clock;
  StatsFile file;
  ASSERT_EQ(file.open(path_, 0, clock), StatsOpenError::none);
  const SharedOpen reader = dos_open(path_, Access::read, Share::deny_none);
  EXPECT_TRUE(reader.ok());
  if (reader.ok()) dos_close(reader.fd);
  const SharedOpen writer = dos_open(path_, Access::read_write, Share::deny_none);
  EXPECT_FALSE(writer.ok());
  EXPECT_TRUE(writer.sharing_violation);
  EXPECT_EQ(file.record_count(), 3);
}

TEST_F(StatsFileTest, AFileHeldTooLongGivesTheMessageAndStaysAsItWas) {
  const std::string before = read_file();
  // Held until after the checks, so no try in either step can succeed.
  const SharedOpen other = dos_open(path_, Access::read_write, Share::deny_none);
  ASSERT_TRUE(other.ok());
  HookClock clock;
  EXPECT_EQ(run({"/FILE:" + path_, "/NODE:1", "/MSGS:1", "/NAME:A", "/CITY:B"}, clock), 1);
  // Each of the two steps tries 16 times over five seconds, then says so.
  const std::string msg = "unable to open filename specified by /FILE:" + path_ + "\n";
  EXPECT_EQ(out_.str(), msg + msg);
  EXPECT_EQ(clock.elapsed_ms(), 2 * 5000);
  EXPECT_EQ(read_file(), before);
  dos_close(other.fd);
}

TEST_F(StatsFileTest, AFileReleasedDuringTheRetriesIsUpdated) {
  const SharedOpen other = dos_open(path_, Access::read_write, Share::deny_none);
  ASSERT_TRUE(other.ok());
  HookClock clock;
  clock.on_sleep = [&](int n) {
    // Pauses 1 to 6 are the quarter seconds after the first six refusals, and pause 7 is the extra
    // long one. Releasing the file there lets the seventh try succeed, after 6 * 250 + 1000 = 2500
    // ms.
    if (n == 7) dos_close(other.fd);
  };
  EXPECT_EQ(run({"/FILE:" + path_, "/NODE:2", "/UP:5"}, clock), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(clock.elapsed_ms(), 6 * 250 + 1000);
  // One run changes two records: the 5 uploads are added to record 0 (2 + 5 = 7) and to the node's
  // own record 2 (22 + 5 = 27).
  EXPECT_EQ(record(0).uploads, 7);
  EXPECT_EQ(record(2).uploads, 27);
}

TEST_F(StatsFileTest, TheRecordCountIsTakenAfterTheOpen) {
  // Node 3 is added while the file is held by another program; the updater
  // counts the records only once it has the file, so node 3 is found.
  const SharedOpen other = dos_open(path_, Access::read_write, Share::deny_none);
  ASSERT_TRUE(other.ok());
  HookClock clock;
  // At the first pause the hook appends a fourth record through a plain stream and then lets the
  // file go. The stream is a temporary, so it is flushed and closed at the end of its statement,
  // before the next try can count the records.
  clock.on_sleep = [&](int n) {
    if (n != 1) return;
    StatsRecord r;
    r.messages = 40;
    const StatsBytes b = encode_stats_record(r);
    std::ofstream(path_, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(b.data()), b.size());
    dos_close(other.fd);
  };
  EXPECT_EQ(run({"/FILE:" + path_, "/NODE:3", "/MSGS:2"}, clock), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(read_file().size(), 4u * 77);
  EXPECT_EQ(record(0).messages, 3);
  EXPECT_EQ(record(3).messages, 42);
}

TEST_F(StatsFileTest, RecordsTheFileNoLongerHoldsAreNeitherReadNorWritten) {
  HookClock clock;
  StatsFile file;
  ASSERT_EQ(file.open(path_, 2, clock), StatsOpenError::none);
  // Leaves 184 bytes. Record 2 starts at byte 154 and keeps only 30 of its 77 bytes, yet the open
  // StatsFile still counts three records. Reading index 2 therefore passes the range check and
  // meets the end of file, while index 3 is rejected before any I/O.
  ASSERT_EQ(::truncate(path_.c_str(), 2 * 77 + 30), 0);  // shrank behind our back
  StatsRecord r;
  EXPECT_EQ(file.read(2, r), StatsIoResult::short_read);
  ASSERT_EQ(file.read(1, r), StatsIoResult::ok);
  EXPECT_EQ(r.messages, 11);
  EXPECT_EQ(file.read(3, r), StatsIoResult::failed);
  EXPECT_EQ(file.write(3, r), StatsIoResult::failed);  // never extends the file
  EXPECT_EQ(file.write(-1, r), StatsIoResult::failed);
  EXPECT_EQ(read_file().size(), 2u * 77 + 30);
}

TEST_F(StatsFileTest, OpenChecksTheNodeAgainstTheWholeRecords) {
  struct Case {
    std::optional<std::int64_t> node;
    StatsOpenError result;
  } cases[] = {
      {0, StatsOpenError::none},
      {2, StatsOpenError::none},
      {3, StatsOpenError::no_such_node},
      {-1, StatsOpenError::no_such_node},
      {std::int64_t{1} << 40, StatsOpenError::no_such_node},
      {std::nullopt, StatsOpenError::no_such_node},
  };
  HookClock clock;
  for (const Case& c : cases) {
    // Declared inside the loop so that its destructor closes the file before the next case opens
    // it.
    StatsFile file;
    EXPECT_EQ(file.open(path_, c.node, clock), c.result) << c.node.value_or(-999);
    EXPECT_EQ(file.is_open(), c.result == StatsOpenError::none);
  }
  StatsFile file;
  EXPECT_EQ(file.open(dir_ + "/NOPE.DAT", 0, clock), StatsOpenError::not_found);
  EXPECT_EQ(file.open(dir_, 0, clock), StatsOpenError::not_found);
  // None of these failures is a sharing conflict, so none may cost a pause.
  EXPECT_EQ(clock.elapsed_ms(), 0);
}

TEST_F(StatsFileTest, ARecordOffsetPastFourGigabytesIsReached) {
  // A sparse file of 55,777,786 records: the last one starts past 2^32.
  const std::int64_t last = (std::int64_t{1} << 32) / 77 + 2;
  // Growing a file with truncate fills the new part with zero bytes, so the added records decode
  // with zero counters. The division for `last` rounds down; adding 2 puts the record's start 150
  // bytes past 2^32.
  ASSERT_EQ(::truncate(path_.c_str(), (last + 1) * 77), 0);
  HookClock clock;
  StatsFile file;
  ASSERT_EQ(file.open(path_, last, clock), StatsOpenError::none);
  StatsRecord r;
  ASSERT_EQ(file.read(last, r), StatsIoResult::ok);
  r.calls = 77;
  ASSERT_EQ(file.write(last, r), StatsIoResult::ok);
  // Reading the neighbour shows that the write did not land one record too early. It also
  // overwrites r, so the 77 checked next must come from the file.
  ASSERT_EQ(file.read(last - 1, r), StatsIoResult::ok);
  EXPECT_EQ(r.calls, 0);
  ASSERT_EQ(file.read(last, r), StatsIoResult::ok);
  EXPECT_EQ(r.calls, 77);
  ASSERT_EQ(file.read(0, r), StatsIoResult::ok);
  EXPECT_EQ(r.calls, 0);
}

// Two updaters at once in two processes: the second finds the file held,
// retries, and lands its update after the first one's.
TEST_F(StatsFileTest, TwoProcessesUpdatingAtOnceBothLand) {
  // Each pipe carries one signal: start says the first updater holds the file, ready that the
  // second was refused, go that the first has closed it.
  int start[2], ready[2], go[2];
  ASSERT_EQ(::pipe(start), 0);
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // Forked before the parent opens its StatsFile, so the child inherits no copy of that
  // descriptor.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Each side closes the pipe ends it doesn't use, so if the other process dies, a read returns
  // end of file instead of blocking. The child leaves through _exit, which skips the test
  // framework's and the fixture's cleanup; codes 90 to 92 tell which step failed.
  if (child == 0) {
    ::close(start[1]);
    ::close(ready[0]);
    ::close(go[1]);
    char c;
    if (::read(start[0], &c, 1) != 1) ::_exit(90);
    HookClock clock;
    clock.on_sleep = [&](int n) {
      if (n != 1) return;
      // Refused once: tell the first updater, then wait until it is done.
      if (::write(ready[1], "s", 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(91);
    };
    std::ostringstream out;
    NodetalyEnv env{clock, out, false, [] {}};
    const int code = nodetaly_main({"/FILE:" + path_, "/NODE:1", "/UP:5"}, env);
    ::_exit(code == 0 && out.str().empty() ? 0 : 92);
  }
  ::close(start[0]);
  ::close(ready[1]);
  ::close(go[0]);

  HookClock clock;
  StatsFile first;
  ASSERT_EQ(first.open(path_, 1, clock), StatsOpenError::none);
  ASSERT_EQ(::write(start[1], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the second updater was not refused";
  for (int n : {0, 1}) {
    StatsRecord r;
    ASSERT_EQ(first.read(n, r), StatsIoResult::ok);
    r.messages += 100;
    ASSERT_EQ(first.write(n, r), StatsIoResult::ok);
  }
  // The file must be closed before the go signal, because the child tries again as soon as its
  // hook returns.
  first.close();
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {start[1], ready[0], go[1]}) ::close(fd);

  // Whole records are written back, so a second updater working from bytes read too early would
  // have undone the added 100. Both changes survive: 1 + 100 messages and 2 + 5 uploads here.
  EXPECT_EQ(record(0).messages, 101);
  EXPECT_EQ(record(0).uploads, 7);
  EXPECT_EQ(record(1).messages, 111);
  EXPECT_EQ(record(1).uploads, 17);
  EXPECT_EQ(record(2).messages, 21);
  EXPECT_EQ(record(2).uploads, 22);
}

}  // namespace
}  // namespace kestro
