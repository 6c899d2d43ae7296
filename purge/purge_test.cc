// The purge's parts: the name index (blanks, duplicates, empty names), the
// user file read in blocks with a partial last record, and the one-pass
// selection with its line endings and counts.
#include "purge/purge.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "purge/test_support.h"

namespace kestro {
namespace {

using purge_testing::fon_line;
using purge_testing::read_bytes;
using purge_testing::TempDir;
using purge_testing::user_record;
using purge_testing::write_bytes;

TEST(UserIndex, NamesLoseTrailingBlanksAndDuplicatesAndEmptiesAreLeftOut) {
  UserIndex index;
  EXPECT_TRUE(index.add("JOHN SMITH               "));
  EXPECT_TRUE(index.add("JOHN SMITHSON\t\r\n\v\f"));
  EXPECT_FALSE(index.add("JOHN SMITH"));   // the same user twice
  EXPECT_FALSE(index.add("                         "));
  EXPECT_FALSE(index.add(""));
  EXPECT_TRUE(index.add("  LEADING"));      // leading blanks belong to the name
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index.name(0), "JOHN SMITH");
  EXPECT_EQ(index.name(1), "JOHN SMITHSON");
  EXPECT_EQ(index.find("JOHN SMITH   "), 0);
  EXPECT_EQ(index.find("JOHN SMITHSON"), 1);
  EXPECT_EQ(index.find("JOHN SMIT"), -1);
  EXPECT_EQ(index.find("LEADING"), -1);
  EXPECT_EQ(index.find(""), -1);
}

TEST(UserFile, ReadsEveryCompleteRecordAcrossReadsAndLeavesOutAPartialOne) {
  TempDir dir;
  std::string file;
  constexpr int kUsers = 2050;  // more than one read's worth
  for (int i = 0; i < kUsers; ++i) file += user_record("USER " + std::to_string(i));
  file += user_record("PARTIAL").substr(0, 399);
  write_bytes(dir.file("USERS"), file);
  UserFile users;
  ASSERT_TRUE(users.open(dir.file("USERS")).ok());
  UserIndex index;
  std::vector<uint64_t> numbers;
  uint64_t records = 0;
  ASSERT_TRUE(users.read_names(index, [&](uint64_t n, std::string_view raw) {
    numbers.push_back(n);
    EXPECT_EQ(raw.size(), 25u);
  }, &records).ok());
  EXPECT_EQ(records, uint64_t{kUsers});
  ASSERT_EQ(numbers.size(), std::size_t{kUsers});
  EXPECT_EQ(numbers.front(), 1u);
  EXPECT_EQ(numbers.back(), uint64_t{kUsers});
  EXPECT_EQ(index.find("USER 2049"), 2049);
  EXPECT_EQ(index.find("PARTIAL"), -1);
}

TEST(UserFile, RefusesMissingShortAndEmptyFiles) {
  TempDir dir;
  UserFile users;
  EXPECT_EQ(users.open(dir.file("NONE")).error, UserFileError::kOpen);
  write_bytes(dir.file("EMPTY"), "");
  EXPECT_EQ(users.open(dir.file("EMPTY")).error, UserFileError::kNoRecord);
  write_bytes(dir.file("SHORT"), user_record("A").substr(0, 399));
  EXPECT_EQ(users.open(dir.file("SHORT")).error, UserFileError::kNoRecord);
  // Opened read-only: a file we may not write is still read.
  write_bytes(dir.file("RO"), user_record("A"));
  ::chmod(dir.file("RO").c_str(), 0444);
  EXPECT_TRUE(users.open(dir.file("RO")).ok());
}

// The file is read up to the size it had when it was opened (one that grows
// meanwhile cannot keep the run going), and a stop is seen between blocks.
TEST(UserFile, ReadsOnlyTheSizeAtOpenAndStopsWhenAsked) {
  TempDir dir;
  std::string file;
  for (int i = 0; i < 5000; ++i) file += user_record("USER " + std::to_string(i));
  write_bytes(dir.file("USERS"), file);
  UserFile users;
  ASSERT_TRUE(users.open(dir.file("USERS")).ok());
  EXPECT_EQ(users.size_at_open(), 5000u * 400);
  UserIndex index;
  uint64_t records = 0;
  bool grown = false;
  ASSERT_TRUE(users.read_names(index, [&](uint64_t, std::string_view) {
    if (grown) return;
    grown = true;
    std::ofstream(dir.file("USERS"), std::ios::binary | std::ios::app) << user_record("LATE");
  }, &records).ok());
  EXPECT_EQ(records, 5000u);
  EXPECT_EQ(index.find("LATE"), -1);

  ASSERT_TRUE(users.open(dir.file("USERS")).ok());
  int asked = 0;
  UserIndex part;
  const UserFileStatus st =
      users.read_names(part, {}, &records, [&] { return ++asked == 2; });
  EXPECT_EQ(st.error, UserFileError::kStopped);
  EXPECT_EQ(part.size(), 2048u);  // one block was read
}

TEST(PurgeLines, KeepsFirstLinePerUserInUserOrderAndEndsEveryLineWithCrLf) {
  TempDir dir;
  const std::string path = dir.file("VERIFY.FON");
  const std::string b1 = fon_line("813-555-0001", "BOB");
  const std::string a1 = fon_line("813-555-0002", "ANN");
  const std::string a2 = fon_line("813-555-0003", "ANN");
  const std::string lf_only = fon_line("813-555-0004", "CARL").substr(0, 76) + "\n";
  const std::string unterminated = fon_line("813-555-0005", "DORA").substr(0, 76);
  write_bytes(path, b1 + a1 + a2 + lf_only + unterminated);
  UserIndex index;
  for (const char* n : {"ANN", "BOB", "CARL", "DORA", "EVE"}) index.add(n);
  ManualClock clock{DateTime{}};
  VerifyLock lock;
  ASSERT_TRUE(lock.acquire(path, clock, false).ok());
  std::vector<std::size_t> matched;
  PurgeCounts counts;
  ASSERT_TRUE(purge_verify_lines(lock, index, &counts,
                                 [&](std::size_t s) { matched.push_back(s); }).ok());
  EXPECT_EQ(read_bytes(path), a1 + b1 + lf_only.substr(0, 76) + "\r\n" + unterminated + "\r\n");
  EXPECT_EQ(counts.lines_read, 5u);
  EXPECT_EQ(counts.lines_kept, 4u);
  EXPECT_EQ(matched, (std::vector<std::size_t>{1, 0, 2, 3}));  // in file order
}

}  // namespace
}  // namespace kestro
