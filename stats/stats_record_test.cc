// The StatsRecord layout, checked against bytes written out by hand, and the
// record-level steps (reset, last caller, last time, wrapping counters).
#include "stats/stats_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace kestro {
namespace {

// "AB (C)", "17:01", messages 0x01020304, calls -2, uploads 0x7FFFFFFF,
// downloads 256, bbs_flag C3h, and a stray byte 'Z' behind the terminator
// of last_caller at offset 50.
StatsBytes hand_made_record() {
  StatsBytes b{};
  const char caller[] = "AB (C)";
  std::memcpy(b.data(), caller, 6);
  b[50] = 'Z';
  const char time[] = "17:01";
  std::memcpy(b.data() + 54, time, 5);
  const std::uint8_t counters[16] = {0x04, 0x03, 0x02, 0x01,   // messages
                                     0xFE, 0xFF, 0xFF, 0xFF,   // calls
                                     0xFF, 0xFF, 0xFF, 0x7F,   // uploads
                                     0x00, 0x01, 0x00, 0x00};  // downloads
  std::memcpy(b.data() + 60, counters, 16);
  b[76] = 0xC3;
  return b;
}

TEST(StatsRecord, DecodesEveryFieldAtItsOffset) {
  const StatsRecord r = decode_stats_record(hand_made_record());
  EXPECT_EQ(field_text(r.last_caller), "AB (C)");
  EXPECT_EQ(r.last_caller[50], 'Z');
  EXPECT_EQ(field_text(r.last_time), "17:01");
  EXPECT_EQ(r.messages, 0x01020304);
  EXPECT_EQ(r.calls, -2);
  EXPECT_EQ(r.uploads, 0x7FFFFFFF);
  EXPECT_EQ(r.downloads, 256);
  EXPECT_EQ(r.bbs_flag, 0xC3);
}

TEST(StatsRecord, EncodeGivesBackTheSameBytesIncludingStrayOnes) {
  const StatsBytes bytes = hand_made_record();
  EXPECT_EQ(encode_stats_record(decode_stats_record(bytes)), bytes);
}

TEST(StatsRecord, ResetKeepsTheFlagAndWithKeepCallerTheTextsOnly) {
  StatsRecord r = decode_stats_record(hand_made_record());
  StatsRecord plain = r;
  reset_stats_record(plain, false);
  StatsBytes want{};
  want[76] = 0xC3;
  EXPECT_EQ(encode_stats_record(plain), want);

  reset_stats_record(r, true);
  std::memcpy(want.data(), "AB (C)", 6);  // the stray 'Z' behind it is gone
  std::memcpy(want.data() + 54, "17:01", 5);
  EXPECT_EQ(encode_stats_record(r), want);
}

TEST(StatsRecord, KeepCallerWithAnUnterminatedFieldKeepsTheWholeField) {
  StatsRecord r;
  r.last_caller.fill('X');
  r.last_time = {'1', '2', ':', '3', '4', '5'};
  r.calls = 9;
  reset_stats_record(r, true);
  EXPECT_EQ(field_text(r.last_caller), std::string(54, 'X'));
  EXPECT_EQ(field_text(r.last_time), "12:345");
  EXPECT_EQ(r.calls, 0);
}

TEST(StatsRecord, LastCallerClearsTheFieldAndAlwaysLeavesATerminator) {
  StatsRecord r = decode_stats_record(hand_made_record());
  set_last_caller(r, "JOHN DOE", "SLC, UT");
  StatsBytes want = hand_made_record();
  std::memset(want.data(), 0, 54);
  std::memcpy(want.data(), "JOHN DOE (SLC, UT)", 18);
  EXPECT_EQ(encode_stats_record(r), want);

  // Longest that the command line gives: 25 + 2 + 25 + 1 = 53 characters.
  set_last_caller(r, std::string(25, 'N'), std::string(25, 'C'));
  EXPECT_EQ(field_text(r.last_caller), std::string(25, 'N') + " (" + std::string(25, 'C') + ")");
  // Anything longer is cut so the NUL still fits.
  set_last_caller(r, std::string(40, 'N'), std::string(40, 'C'));
  EXPECT_EQ(field_text(r.last_caller), std::string(40, 'N') + " (" + std::string(11, 'C'));
  EXPECT_EQ(r.last_caller[53], 0);
}

TEST(StatsRecord, LastTimeHasLeadingZerosAndATerminator) {
  StatsRecord r;
  r.last_time.fill('?');
  set_last_time(r, 9, 7);
  EXPECT_EQ(r.last_time, (std::array<std::uint8_t, 6>{'0', '9', ':', '0', '7', 0}));
  set_last_time(r, 23, 59);
  EXPECT_EQ(field_text(r.last_time), "23:59");
}

TEST(StatsRecord, CountersWrapLikeThe32BitArithmetic) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t counter, amount, sum;
  } cases[] = {{5, -7, -2}, {kMax, 1, kMin}, {kMin, -1, kMax}, {400, kMax, -2147483249}};
  for (const Case& c : cases) {
    EXPECT_EQ(add_wrapping(c.counter, c.amount), c.sum) << c.counter << " + " << c.amount;
  }
}

}  // namespace
}  // namespace kestro
