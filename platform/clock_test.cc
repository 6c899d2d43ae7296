/*
 * Checks calendar and tick arithmetic on a clock that moves only when told, and the way an exit
 * code passes through a program's clean-up.
 */
#include "platform/clock.h"
#include "platform/program_exit.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(ManualClock, AdvancesOnlyWhenMovedAndCrossesMidnightAndMonths) {
  ManualClock clock(DateTime{1992, 2, 29, 23, 59, 30});
  EXPECT_EQ(clock.local_now().weekday, 6);  // 29 Feb 1992 was a Saturday
  // 23:59:30 plus 45 s is 00:00:15 the next day, and in the leap year 1992 the day after 29
  // February is 1 March.
  clock.sleep_ms(45000);
  DateTime t = clock.local_now();
  EXPECT_EQ(t.year, 1992);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 15);
  EXPECT_EQ(t.weekday, 0);
  EXPECT_EQ(clock.monotonic_ms(), 45000);
}

TEST(ManualClock, BiosTicksFollowTimeOfDay) {
  struct Case { int h, m, s; uint32_t ticks; } cases[] = {
      {0, 0, 0, 0},
      {12, 0, 0, kBiosTicksPerDay / 2},
      {23, 59, 59, 1573021},
  };
  for (const auto& c : cases) {
    ManualClock clock(DateTime{2026, 1, 1, c.h, c.m, c.s});
    EXPECT_EQ(clock.bios_ticks(), c.ticks) << c.h << ":" << c.m << ":" << c.s;
  }
}

TEST(CivilDays, RoundTripsAndKnownWeekdays) {
  // Samples about 2,190 years on either side of day 0, so negative day counts are converted too.
  for (int64_t d = -800000; d < 800000; d += 997) {
    int y, m, day;
    civil_from_days(d, y, m, day);
    ASSERT_EQ(days_from_civil(y, m, day), d);
  }
  EXPECT_EQ(weekday_from_days(days_from_civil(1992, 4, 1)), 3);   // Wednesday
  EXPECT_EQ(weekday_from_days(days_from_civil(2026, 12, 23)), 3);  // Wednesday
  EXPECT_EQ(weekday_from_days(days_from_civil(1969, 12, 28)), 0);  // Sunday
}

TEST(ProgramEnd, CleanupRunsOnceAndCodeReachesEntry) {
  ProgramEnd ending;
  int runs = 0;
  ending.set_cleanup([&] {
    ++runs;
    ending.end(7);  // a clean-up that ends again must not recurse
  });
  // The clean-up's end(7) replaces the 60. By the second run the clean-up is spent, so the 1 comes
  // through unchanged.
  EXPECT_EQ(run_program([&]() -> int { ending.end(60); }), 7);
  EXPECT_EQ(run_program([&]() -> int { ending.end(1); }), 1);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestro
