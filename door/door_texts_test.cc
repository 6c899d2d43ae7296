// The door's message table and clock texts.
#include "door/door_texts.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

// Checks both ends of the table's split and the exact clock strings: exit 5 is the last entry
// before the split, prompt 11 the table's last.
TEST(DoorTexts, TablesSplitTheEighteenTexts) {
  const auto exits = door_exit_messages();
  const auto prompts = door_prompt_messages();
  EXPECT_EQ(exits[0], " Returning to PCBoard, Please wait...");
  EXPECT_EQ(exits[5], "Goodbye, Thanks for calling...\n");
  EXPECT_EQ(prompts[2], "  Press (Enter) to continue: ");
  EXPECT_EQ(prompts[9], "(Enter=no) ");
  EXPECT_EQ(prompts[11], "More: ");
}

TEST(DoorTexts, ClockTexts) {
  // The last field is the weekday, 1 for Mon; single-digit fields show the zero padding.
  const DateTime t{1992, 3, 2, 7, 5, 9, 0, 1};
  EXPECT_EQ(clock_text_24(t), "Mon Mar 02 07:05:09 1992");
  EXPECT_EQ(error_log_stamp(t), "Mon Mar 02 07:05 - ");
  EXPECT_EQ(error_log_stamp(t).size(), 19u);
  EXPECT_EQ(clock_text_24(DateTime{1999, 12, 31, 23, 59, 59, 0, 5}), "Fri Dec 31 23:59:59 1999");
}

}  // namespace
}  // namespace kestro
