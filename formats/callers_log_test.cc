// Callers-log records: the three line forms, cutting and padding, control
// bytes, and the append.
#include "formats/callers_log.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "formats/test_files.h"

namespace kestro {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::string padded(const std::string& s) { return s + std::string(62 - s.size(), ' ') + "\r\n"; }

TEST(CallersLog, LineForms) {
  struct Case {
    const char* name;
    std::string record;
    std::string expect;
  } cases[] = {
      {"info", format_callers_info("Kestro Door Opened"), padded("        Kestro Door Opened")},
      {"event", format_callers_event("Verify ABORTED by JOHN Q PUBLIC"),
       padded("     ** Verify ABORTED by JOHN Q PUBLIC")},
      {"error", format_callers_error("ERROR opening VERIFY.FON ****"),
       padded("      ***** ERROR opening VERIFY.FON ****")},
      {"empty", format_callers_line(""), std::string(62, ' ') + "\r\n"},
      {"70 characters", format_callers_line(std::string(60, 'A') + "BCDEFGHIJK"),
       std::string(60, 'A') + "BC\r\n"},
      {"63 asterisks", format_callers_line(std::string(63, '*')), std::string(62, '*') + "\r\n"},
      {"control bytes", format_callers_line(std::string("A\r\nB\0C\x1A" "D", 8)),
       padded("A  B C D")},
      {"CP437 kept", format_callers_line("\xC9\xCD\xBB"), padded("\xC9\xCD\xBB")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.size(), kCallersLogRecordSize);
    EXPECT_EQ(c.record, c.expect);
  }
}

TEST(CallersLog, AppendCreatesAndNeverTruncates) {
  TempDir dir;
  const std::string path = dir.file("CALLER");
  const std::string one = format_callers_info("first");
  const std::string two = format_callers_event("second");
  ASSERT_TRUE(append_callers_log(path, one).ok());
  ASSERT_TRUE(append_callers_log(path, two).ok());
  EXPECT_EQ(read_bytes(path), one + two);

  const std::string existing = dir.file("CALLER2");
  write_bytes(existing, std::string("earlier lines"));
  const CallersLogResult r = append_callers_log(existing, one);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.written, 64);
  // What was there stays (filled up to a whole record: it was not one).
  EXPECT_EQ(read_bytes(existing), format_callers_line("earlier lines") + one);
}

TEST(CallersLog, OpenFailure) {
  TempDir dir;
  const CallersLogResult r = append_callers_log(dir.file("no/such/dir/CALLER"), "x");
  EXPECT_EQ(r.error, CallersLogError::open);
  EXPECT_NE(r.errno_value, 0);
  // A FIFO or a directory in the log's place: an open error, never a wait.
  ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0644), 0);
  for (const std::string& path : {dir.file("FIFO"), dir.file("")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(append_callers_log(path, "x").error, CallersLogError::open);
  }
}

TEST(CallersLog, ShortWriteIsAFailure) {
  TempDir dir;
  const std::string path = dir.file("CALLER");
  write_bytes(path, std::string(1024, 'x'));
  // A file-size limit 10 bytes past the end makes the kernel take only 10
  // of the 64 bytes.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lim = old;
  lim.rlim_cur = 1034;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  const CallersLogResult r = append_callers_log(path, format_callers_info("cut off"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.error, CallersLogError::write);
  EXPECT_EQ(r.written, 10);
  EXPECT_EQ(read_bytes(path), std::string(1024, 'x'));  // no torn record left
}

TEST(CallersLog, ALogOffsLinesThatDoNotFitAreNotLeftHalfWritten) {
  // The disk fills up (here: a file-size limit) in the middle of the three
  // lines of a log-off: none of them stays, the old records are whole.
  TempDir dir;
  const std::string path = dir.file("CALLER");
  const std::string before = format_callers_line("earlier caller") + format_callers_line("***");
  write_bytes(path, before);
  const std::string three =
      format_callers_line("      Minutes Used: 3") + format_callers_line("off") +
      format_callers_line(std::string(62, '*'));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lim = old;
  lim.rlim_cur = before.size() + 100;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  const CallersLogResult r = append_existing_callers_log(path, three);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.error, CallersLogError::write);
  EXPECT_EQ(read_bytes(path), before);
}

// A power loss cut the last record short: the next append first fills it up
// (blanks to its 62 characters, then CR LF, the bytes that reached the disk
// kept), so the new records stand at the 64-byte boundaries the BBS reads
// backwards by. Both appends do it; a log that ends at a boundary gets no fill.
TEST(CallersLog, ATornLastRecordIsFilledUpBeforeTheNextAppend) {
  const std::string whole = format_callers_info("an earlier caller");
  const std::string next = format_callers_event("Verify SUCCESSFUL user UPGRADED");
  for (const std::size_t torn : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{61},
                                 std::size_t{62}, std::size_t{63}}) {
    for (const bool existing_only : {false, true}) {
      SCOPED_TRACE(std::to_string(torn) + (existing_only ? " existing" : " created"));
      TempDir dir;
      const std::string path = dir.file("CALLER");
      const std::string cut = format_callers_info("      Minutes Used: 12").substr(0, torn);
      write_bytes(path, whole + cut);
      const CallersLogResult r = existing_only ? append_existing_callers_log(path, next)
                                               : append_callers_log(path, next);
      ASSERT_TRUE(r.ok());
      const std::string after = read_bytes(path);
      ASSERT_EQ(after.size() % 64, 0u);
      EXPECT_EQ(after.substr(after.size() - 64), next);
      std::string filled;
      if (torn != 0) {
        filled = cut;
        filled.resize(62, ' ');
        filled = (cut.size() > 62 ? cut.substr(0, 62) : filled) + "\r\n";
      }
      EXPECT_EQ(after, whole + filled + next);
    }
  }
}

TEST(CallersLog, AppendToAnExistingLogOnly) {
  testing::TempDir dir;
  const std::string path = dir.file("CALLER");
  const std::string two = format_callers_line("one") + format_callers_line("two");
  const CallersLogResult missing = append_existing_callers_log(path, two);
  EXPECT_EQ(missing.error, CallersLogError::open);
  EXPECT_EQ(missing.errno_value, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(path));  // never created
  testing::write_bytes(path, format_callers_line("before"));
  ASSERT_TRUE(append_existing_callers_log(path, two).ok());
  EXPECT_EQ(testing::read_bytes(path), format_callers_line("before") + two);
  ASSERT_EQ(::mkdir(dir.file("DIR").c_str(), 0755), 0);
  EXPECT_FALSE(append_existing_callers_log(dir.file("DIR"), two).ok());
}

}  // namespace
}  // namespace kestro
