// ksterror.log: entry form, creation without truncation, and whole entries
// when many processes append at once.
#include "door/error_log.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "formats/callers_log.h"
#include "platform/clock.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro-errlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(ErrorLogTest, EntryIsStampAndTextEndingLfCr) {
  ManualClock clock(DateTime{1992, 3, 2, 7, 0, 0, 0, 1});
  ErrorLog log((dir_ / "ksterror.log").string(), clock);
  ASSERT_EQ(log.error("start_door() starts"), 0);
  const std::string text = slurp(dir_ / "ksterror.log");
  EXPECT_EQ(text, "Mon Mar 02 07:00 - start_door() starts\n\r");
  EXPECT_EQ(text.size(), 40u);
}

// A text that carries what a caller, a modem or a board gave (a name, a
// result word, a path) cannot split its entry or forge one: its control
// bytes are written as blanks, and the entry ends in the one LF CR.
TEST_F(ErrorLogTest, ControlBytesInATextAreBlanksInItsEntry) {
  ManualClock clock(DateTime{1992, 3, 2, 7, 0, 0, 0, 1});
  ErrorLog log((dir_ / "ksterror.log").string(), clock);
  const std::string text("got NO CARRIER\r\nMon Mar 02 07:00 - forged\0entry", 47);
  ASSERT_EQ(log.error(text), 0);
  EXPECT_EQ(slurp(dir_ / "ksterror.log"),
            "Mon Mar 02 07:00 - got NO CARRIER  Mon Mar 02 07:00 - forged entry\n\r");
}

TEST_F(ErrorLogTest, TraceOnlyInTraceModeAndAppendsToWhatIsThere) {
  ManualClock clock(DateTime{1992, 3, 2, 7, 0, 0, 0, 1});
  {
    std::ofstream(dir_ / "ksterror.log") << "old entry\n\r";
  }
  ErrorLog log((dir_ / "ksterror.log").string(), clock);
  log.trace("menu() starts");
  EXPECT_EQ(slurp(dir_ / "ksterror.log"), "old entry\n\r");
  log.trace_mode = true;
  log.trace("menu() starts");
  EXPECT_EQ(slurp(dir_ / "ksterror.log"), "old entry\n\rMon Mar 02 07:00 - menu() starts\n\r");
}

TEST_F(ErrorLogTest, UnwritableLogReportsFailureAndTheDoorGoesOn) {
  ManualClock clock(DateTime{1992, 3, 2, 7, 0, 0, 0, 1});
  ErrorLog log((dir_ / "missing-dir" / "ksterror.log").string(), clock);
  EXPECT_EQ(log.error("ERROR missing command line parameters"), 1);
  EXPECT_EQ(log.last_result().error, AppendError::open);
}

// 16 processes append 1,000 entries each to one error log and one callers
// log at the same time; every entry must come out whole.
TEST_F(ErrorLogTest, SixteenWritersAtOnceLeaveEveryEntryWhole) {
  constexpr int kWriters = 16, kEntries = 1000;
  const std::string error_path = (dir_ / "ksterror.log").string();
  const std::string callers_path = (dir_ / "CALLER").string();
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RealClock clock;
      ErrorLog log(error_path, clock);
      int failures = 0;
      for (int i = 0; i < kEntries; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "writer %02d entry %04d", w, i);
        failures += log.error(text);
        failures += append_callers_log(callers_path, format_callers_info(text)).ok() ? 0 : 1;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Error log: each entry is 19 + 20 + 2 bytes and ends in LF CR.
  const std::string errors = slurp(error_path);
  constexpr size_t kErrorEntry = 19 + 20 + 2;
  ASSERT_EQ(errors.size(), kErrorEntry * kWriters * kEntries);
  std::set<std::string> seen;
  for (size_t off = 0; off < errors.size(); off += kErrorEntry) {
    const std::string e = errors.substr(off, kErrorEntry);
    ASSERT_EQ(e.substr(16, 3), " - ") << "at " << off;
    ASSERT_EQ(e.substr(19, 7), "writer ") << "at " << off;
    ASSERT_EQ(e.substr(39), "\n\r") << "at " << off;
    seen.insert(e.substr(19, 20));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kEntries));
  // Callers log: whole 64-byte records.
  const std::string callers = slurp(callers_path);
  ASSERT_EQ(callers.size(), kCallersLogRecordSize * kWriters * kEntries);
  std::set<std::string> lines;
  for (size_t off = 0; off < callers.size(); off += kCallersLogRecordSize) {
    ASSERT_EQ(callers.substr(off, 15), "        writer ") << "at " << off;
    ASSERT_EQ(callers.substr(off + 62, 2), "\r\n") << "at " << off;
    lines.insert(callers.substr(off, 62));
  }
  EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kEntries));
}

}  // namespace
}  // namespace kestro
