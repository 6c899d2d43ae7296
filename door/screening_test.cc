// Screening lists, calling window, dial strings, number check, indicator.
#include "door/screening.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

// The expected lines carry their line ends, since the search returns each line as stored. The
// short line "55\r\n" is four characters long and so passes the length test, but it fails because
// its first three are "55\r".
TEST(ScreeningLists, CodesMatchOnlyAtTheStartOfWholeLines) {
  struct Case {
    const char* name;
    std::string content;
    const char* code;
    const char* expect;  // matching line, or nullptr
  };
  // 105 characters with its line end. The entry that follows it is found only if the long line is
  // taken whole and not cut into pieces.
  const std::string long_line = "976" + std::string(100, 'x') + "\r\n";
  const Case cases[] = {
      {"first line", "212 NEW YORK\r\n305 MIAMI\r\n", "212", "212 NEW YORK\r\n"},
      {"later line", "212 NEW YORK\r\n305 MIAMI\r\n", "305", "305 MIAMI\r\n"},
      {"not at line start", "212 call 305\r\n", "305", nullptr},
      {"inside a long line", std::string(90, 'a') + "555\r\n", "555", nullptr},
      {"after a long line", long_line + "555 x\r\n", "555", "555 x\r\n"},
      {"last line without LF", "212 NEW YORK\r\n555 end", "555", "555 end"},
      {"empty list", "", "911", nullptr},
      {"short line", "55\r\n", "555", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = find_code_line(c.content, c.code);
    if (c.expect == nullptr) {
      EXPECT_FALSE(m.has_value());
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(*m, c.expect);
    }
  }
  // A long line matches on its own first three characters.
  ASSERT_TRUE(find_code_line(long_line, "976").has_value());
  EXPECT_EQ(find_code_line(long_line, "976")->size(), long_line.size());
}

TEST(ScreeningLists, FoundLineDropsTheLineFeedAndKeeps39Characters) {
  EXPECT_EQ(found_line_text("212 NEW YORK\r\n"), "        Found => 212 NEW YORK\r");
  // 78 characters, of which the cut at 39 leaves only z's, so no CR shows in the result.
  const std::string line78 = std::string(76, 'z') + "\r\n";
  EXPECT_EQ(found_line_text(line78), "        Found => " + std::string(39, 'z'));
  EXPECT_EQ(found_line_text("555 end"), "        Found => 555 end");
}

TEST(ScreeningLists, TollTypeFromColumnFourOrTheMode) {
  EXPECT_EQ(toll_type_of_line("555 2 Plant City\r\n"), 2);
  EXPECT_EQ(toll_type_of_line("555 3\r\n"), 3);
  // Five characters with the line end, so index 4 exists but holds the LF, which is no toll type.
  EXPECT_EQ(toll_type_of_line("555\r\n"), 0);
  EXPECT_EQ(toll_type_of_line("555 9 odd\r\n"), 0);
  EXPECT_EQ(toll_type_unlisted(3), 3);
  EXPECT_EQ(toll_type_unlisted(0), 0);
  EXPECT_EQ(toll_type_unlisted(4), 0);
  EXPECT_EQ(toll_type_unlisted(-1), 0);
}

// "Sun" and "Sat", like "Tue" and "Thu", share a first letter and are told apart by the second.
TEST(CallingWindow, DayIndexByLetters) {
  const std::pair<const char*, int> cases[] = {{"Sun", 0}, {"Mon", 1}, {"Tue", 2}, {"Wed", 3},
                                               {"Thu", 4}, {"Fri", 5}, {"Sat", 6}, {"Xyz", 9},
                                               {"", 9}};
  for (const auto& [name, index] : cases) EXPECT_EQ(day_index(name), index) << name;
}

TEST(CallingWindow, PeriodsIncludeBothEndsOfToday) {
  LdTimeTable t{};
  t[0] = {LdPeriod{800, 1700}, LdPeriod{0, 0}, LdPeriod{0, 0}};  // Sunday
  // The period from -5 to -1 can match no time, as HHMM is not below 0. Compared as unsigned
  // values, its ends would be large numbers instead.
  t[4] = {LdPeriod{1800, 2359}, LdPeriod{-5, -1}, LdPeriod{0, 0}};  // Thursday
  struct Case {
    int weekday, hour, minute;
    bool allowed;
  };
  // Sunday 17:00 is 1700 and still inside, 17:01 is 1701 and outside. Sunday 0:00 is allowed by
  // the 0 to 0 periods, not by 800 to 1700. Thursday 0:01 falls between its zero period and 1800.
  const Case cases[] = {
      {0, 16, 59, true}, {0, 17, 0, true},  {0, 17, 1, false}, {0, 0, 0, true},
      {0, 7, 59, false}, {0, 8, 0, true},   {4, 17, 1, false}, {4, 18, 0, true},
      {4, 23, 59, true}, {2, 12, 0, false}, {2, 0, 0, true},   {4, 0, 1, false},
  };
  for (const Case& c : cases) {
    // The date stays the same for every weekday, because the window reads only weekday, hour and
    // minute.
    DateTime now{1992, 3, 1, c.hour, c.minute, 0, 0, c.weekday};
    EXPECT_EQ(ld_call_allowed(t, now), c.allowed)
        << "day " << c.weekday << " " << c.hour << ":" << c.minute;
  }
}

// The last check below filters each part by itself: "2;+" leaves 2, "5A5" leaves 55 and "01;H0"
// leaves 010, which join to 1-255010.
TEST(DialString, EveryCase) {
  struct Case {
    const char* name;
    DialCase dc;
    const char* expect;
  };
  // The DialCase values are long_distance, within_local and toll_type, in that order. Toll types 0
  // and 1 dial alike.
  const Case cases[] = {
      {"local", {false, false, 0}, "ATX4Q0DT5550123"},
      {"toll 1", {false, false, 1}, "ATX4Q0DT5550123"},
      {"toll 2", {false, false, 2}, "ATX4Q0DT1-5550123"},
      {"toll 3", {false, false, 3}, "ATX4Q0DT1-8135550123"},
      {"ld inside the local area", {true, true, 0}, "ATX4Q0DT1-5550123"},
      {"ld other area", {true, false, 0}, "ATX4Q0DT1-2125550123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two area codes differ, so the result shows which one was used: 813 for toll type 3, 212
    // for long distance outside the local area.
    EXPECT_EQ(build_dial_string("ATX4Q0DT", c.dc, "212", "813", "555", "0123"), c.expect);
  }
  // Nothing but digits of the number reaches the modem.
  EXPECT_EQ(build_dial_string("ATDT", {true, false, 0}, "2;+", "813", "5A5", "01;H0"),
            "ATDT1-255010");
}

TEST(NumberCheck, DigitsAtEveryPosition) {
  EXPECT_TRUE(valid_entered_number("813-555-0123"));
  EXPECT_TRUE(valid_entered_number("813x555x0123"));  // the separators are not tested
  // Twelve characters long, so it is the blank at index 6 that fails it.
  EXPECT_FALSE(valid_entered_number("813-55 -0123"));
  // The missing area code leaves nine characters, and the length test rejects it before any digit
  // is read.
  EXPECT_FALSE(valid_entered_number("-555-0123"));
  EXPECT_FALSE(valid_entered_number("813-555-012"));
  EXPECT_FALSE(valid_entered_number("813-555-   "));
}

TEST(WorkingIndicator, FirstAtLine100ThenAtMostOnceASecond) {
  WorkingIndicator w;
  w.reset();
  int64_t now = 0;
  int shows = 0, redraws = 0;
  // These 98 lines take the count from 1 to 99, one short of showing.
  for (int line = 0; line < 98; ++line) EXPECT_EQ(w.next_line(now), WorkingIndicator::Step::none);
  EXPECT_EQ(w.next_line(now), WorkingIndicator::Step::show);  // count reaches 100
  for (int line = 0; line < 5000; ++line) {
    // The indicator was shown at 0 ms, so redraws fall at 1000, 2000, 3000, 4000 and 5000 ms,
    // which makes the five expected below.
    now += 1;  // 5,000 lines in 5 seconds
    switch (w.next_line(now)) {
      case WorkingIndicator::Step::show: ++shows; break;
      case WorkingIndicator::Step::redraw: ++redraws; break;
      default: break;
    }
  }
  EXPECT_EQ(shows, 0);
  EXPECT_EQ(redraws, 5);
}

// Lines taken a block at a time give what the same lines one by one give,
// at the same moments.
TEST(WorkingIndicator, ABlockOfLinesStepsAsItsLinesOneByOne) {
  // The sizes lie around the first showing: 40 blocks of 1 end at a count of 41 and show nothing,
  // 99 lands exactly on 100 in the first block, and 100 steps past it to 101.
  for (uint64_t block : {1u, 7u, 99u, 100u, 1000u, 13000u}) {
    SCOPED_TRACE(block);
    WorkingIndicator one, many;
    int64_t now = 0;
    for (int b = 0; b < 40; ++b) {
      // At 300 ms a block, three blocks after a step only 900 ms have passed, so the next redraw
      // comes with the fourth, at 1200 ms.
      now += 300;
      WorkingIndicator::Step expected = WorkingIndicator::Step::none;
      for (uint64_t i = 0; i < block; ++i) {
        const WorkingIndicator::Step s = one.next_line(now);
        if (s != WorkingIndicator::Step::none) {
          // Once a line has shown or redrawn, the rest of its block has the same time and so gives
          // none.
          EXPECT_EQ(expected, WorkingIndicator::Step::none);  // one step per moment at most
          expected = s;
        }
      }
      EXPECT_EQ(many.advance(block, now), expected) << b;
    }
    // The counts must agree too, since a block adds all its lines even when it draws nothing.
    EXPECT_EQ(many.count(), one.count());
  }
}

}  // namespace
}  // namespace kestro
