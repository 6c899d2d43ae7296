// The colour vectors, commas, ratios and day numbers, worked by hand.
#include <string>

#include <gtest/gtest.h>

#include "display/colour_codes.h"
#include "display/display_values.h"

namespace kestro::macdsp {
namespace {

TEST(ColourChange, Vectors) {
  struct Case {
    uint8_t from, to;
    const char* sequence;  // after ESC
  };
  const Case cases[] = {
      {0x07, 0x0F, "[1;37m"},        {0x0F, 0x07, "[0m"},
      {0x07, 0x1E, "[0;44;1;33m"},   {0x07, 0x9C, "[0;5;44;1;31m"},
      {0x07, 0x70, "[7m"},           {0x1E, 0x70, "[7m"},
      {0x00, 0x07, "[0m"},           {0x00, 0x04, "[0;31m"},
      {0x07, 0x02, "[32m"},          {0x0F, 0x0E, "[33m"},
      {0x07, 0x08, "[1;30m"},        {0x1E, 0x0F, "[0;1;37m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    EXPECT_EQ(colour_change(c.from, c.to), std::string("\x1b") + c.sequence);
  }
  EXPECT_EQ(colour_change(0x1E, 0x1E), "");
}

TEST(DisplayValues, Commas) {
  EXPECT_EQ(with_commas(0), "0");
  EXPECT_EQ(with_commas(999), "999");
  EXPECT_EQ(with_commas(1000), "1,000");
  EXPECT_EQ(with_commas(1234567), "1,234,567");
  EXPECT_EQ(with_commas(-1234), "-1,234");
  EXPECT_EQ(with_commas(-100), "-100");
  EXPECT_EQ(with_commas(2097152), "2,097,152");
}

TEST(DisplayValues, Ratios) {
  EXPECT_EQ(ratio_text(0, 5), "5.0:1");   // 0 up, 5 down
  EXPECT_EQ(ratio_text(4, 4), "1:1");
  EXPECT_EQ(ratio_text(2, 7), "3.5:1");
  EXPECT_EQ(ratio_text(10, 3), "1:3.3");
  EXPECT_EQ(ratio_text(0, 0), "1:1");
}

TEST(DisplayValues, DayNumbers) {
  // 2 March 1992: 1992 x 36525 = 72,757,800; less 69,397,500 = 3,360,300;
  // / 100 = 33,603; + 59 + 2.
  EXPECT_EQ(day_number(3, 2, 92), 33664);
  EXPECT_EQ(day_number(3, 2, 1992), 33664);
  // 15 January 1992: a leap year before March takes one off t.
  EXPECT_EQ(day_number(1, 15, 92), 33617);
  EXPECT_EQ(day_number_text(33664), "03-02-92");
  EXPECT_EQ(day_number_text(33617), "01-15-92");
  EXPECT_EQ(day_number_text(0), "00-00-00");
  // From 2000 on the full year counts on; the text keeps two digits.
  EXPECT_EQ(day_number(1, 1, 2000) - day_number(12, 31, 1999), 1);
  EXPECT_EQ(day_number_text(day_number(12, 25, 2026)), "12-25-26");
  EXPECT_EQ(day_number_text(day_number(2, 29, 2024)), "02-29-24");
  EXPECT_EQ(day_number(3, 1, 2024) - day_number(2, 28, 2024), 2);
}

}  // namespace
}  // namespace kestro::macdsp
