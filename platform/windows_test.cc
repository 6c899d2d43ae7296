// The window kit: borders, stacking, restoring, text inside a window.
#include "platform/windows.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro {
namespace {

// Drives a WindowStack over an in-memory TextScreen and checks the resulting characters,
// attributes and cursor. The fixture fills the screen with a different letter on each row and
// keeps a snapshot, so cells a window fails to put back show up as a difference. Tests open
// windows, write in them or on their edges, then read the screen directly in absolute coordinates.
// Those that close their windows compare the screen with a snapshot taken before the opening.
// GoogleTest builds a new fixture for each test, so a window left open does not affect the next
// one.
class WindowStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen with something on every row, to see what a window covers.
    for (int r = 0; r < kScreenRows; ++r) screen.write_text(r, 0, std::string(80, static_cast<char>('A' + r)), 0x07);
    screen.set_cursor(20, 7);
    // Taken last, after the text and the cursor are in place, as later comparisons use this as the
    // untouched state.
    before = screen.save();
  }
  TextScreen screen;
  WindowStack windows{screen};
  ScreenSnapshot before;
};

TEST_F(WindowStackTest, BorderStylesDrawTheirGlyphs) {
  struct Case {
    BorderStyle style;
    std::string top, side, bottom;  // first row, a middle row's two ends, last row
  };
  // The half-block style has different left and right glyphs (DD and DE), so swapped sides would
  // fail here.
  const Case cases[] = {
      {BorderStyle::kSingle, "\xDA\xC4\xC4\xC4\xBF", "\xB3\xB3", "\xC0\xC4\xC4\xC4\xD9"},
      {BorderStyle::kDouble, "\xC9\xCD\xCD\xCD\xBB", "\xBA\xBA", "\xC8\xCD\xCD\xCD\xBC"},
      {BorderStyle::kSingleTopDoubleSides, "\xD6\xC4\xC4\xC4\xB7", "\xBA\xBA", "\xD3\xC4\xC4\xC4\xBD"},
      {BorderStyle::kHalfBlock, "\xDC\xDC\xDC\xDC\xDC", "\xDD\xDE", "\xDF\xDF\xDF\xDF\xDF"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.style));
    ASSERT_EQ(windows.open(2, 10, 5, 14, tc.style, 0x1E, 0x17), WindowStack::OpenResult::kOk);
    EXPECT_EQ(screen.row_text(2).substr(10, 5), tc.top);
    EXPECT_EQ(std::string() + static_cast<char>(screen.char_at(3, 10)) + static_cast<char>(screen.char_at(3, 14)),
              tc.side);
    EXPECT_EQ(screen.row_text(5).substr(10, 5), tc.bottom);
    EXPECT_EQ(screen.attr_at(2, 10), 0x1E);
    EXPECT_EQ(screen.attr_at(4, 14), 0x1E);
    // The interior is blank in the fill attribute.
    EXPECT_EQ(screen.row_text(3).substr(11, 3), "   ");
    EXPECT_EQ(screen.attr_at(4, 12), 0x17);
    // Closing inside the loop gives the next style the original screen to cover.
    EXPECT_TRUE(windows.close());
    EXPECT_EQ(screen.save(), before);
  }
}

TEST_F(WindowStackTest, StackedWindowsRestoreInReverseOrder) {
  ASSERT_EQ(windows.open(0, 0, 24, 79, BorderStyle::kDouble, 0x19, 0x10), WindowStack::OpenResult::kOk);
  windows.print_at(0, 0, "outer", 0x1F);
  windows.set_cursor(0, 5);
  // Taken after the outer window's text and cursor are set, since this is the state the inner
  // window must bring back.
  const ScreenSnapshot with_outer = screen.save();
  ASSERT_EQ(windows.open(10, 10, 13, 70, BorderStyle::kSingle, 0x1E, 0x07), WindowStack::OpenResult::kOk);
  windows.print_centered(0, "inner", 0x0C);
  EXPECT_EQ(windows.depth(), 2);
  // The interior spans columns 11 to 69, 59 wide; the 5 letters leave 54 blanks, 27 on each side.
  EXPECT_EQ(screen.row_text(11).substr(11, 59), std::string(27, ' ') + "inner" + std::string(27, ' '));
  EXPECT_TRUE(windows.close());
  EXPECT_EQ(screen.save(), with_outer);
  EXPECT_EQ(screen.row_text(1).substr(1, 5), "outer");
  EXPECT_TRUE(windows.close());
  EXPECT_EQ(screen.save(), before);
  EXPECT_FALSE(windows.close());
  EXPECT_EQ(windows.active(), nullptr);
}

TEST_F(WindowStackTest, CloseAllRestoresTheOriginalScreen) {
  ASSERT_EQ(windows.open(1, 1, 10, 40, BorderStyle::kSingle, 7, 7), WindowStack::OpenResult::kOk);
  // Overlaps the first window in rows 5-10, columns 20-40. Its saved cells include part of that
  // window, so restoring in any order but the reverse would leave pieces behind.
  ASSERT_EQ(windows.open(5, 20, 20, 60, BorderStyle::kHalfBlock, 7, 0x40), WindowStack::OpenResult::kOk);
  ASSERT_EQ(windows.open(8, 30, 9, 35, BorderStyle::kNone, 7, 0x70), WindowStack::OpenResult::kOk);
  windows.close_all();
  EXPECT_EQ(windows.depth(), 0);
  EXPECT_EQ(screen.save(), before);
}

TEST_F(WindowStackTest, TextIsRelativeToTheInteriorAndClipped) {
  ASSERT_EQ(windows.open(4, 10, 8, 19, BorderStyle::kSingle, 7, 0x07), WindowStack::OpenResult::kOk);
  // Interior: rows 5-7, columns 11-18 (8 wide).
  windows.print_at(0, 0, "abcdefghijk", 0x0A);
  // Columns -2 and -1 are cut off, so only "z" lands, at interior column 0.
  windows.print_at(2, -2, "xyz", 0x0A);
  windows.print_at(3, 0, "outside", 0x0A);  // below the interior: nothing
  windows.print_at(-1, 0, "outside", 0x0A);
  // The literal is split because a hex escape would otherwise take in the letters "abcdef" after
  // it.
  EXPECT_EQ(screen.row_text(5).substr(10, 10), "\xB3" "abcdefgh" "\xB3");
  EXPECT_EQ(screen.row_text(7).substr(10, 10), "\xB3" "z       " "\xB3");
  EXPECT_EQ(screen.attr_at(5, 11), 0x0A);
  EXPECT_EQ(screen.row_text(8).substr(10, 10), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  // Interior row 1 is screen row 6; column 99 is clamped to the last interior column, 18.
  windows.set_cursor(1, 99);
  EXPECT_EQ(screen.cursor_row(), 6);
  EXPECT_EQ(screen.cursor_col(), 18);
  windows.clear();
  EXPECT_EQ(screen.row_text(5).substr(10, 10), "\xB3        \xB3");
}

TEST_F(WindowStackTest, TitlesSitOnTheEdgesBetweenTheCorners) {
  ASSERT_EQ(windows.open(1, 0, 14, 79, BorderStyle::kDouble, 0x19, 0x10), WindowStack::OpenResult::kOk);
  windows.title("[ General Setup ]", 60, 0x4E);
  windows.footer("[ F1 = Help ]", 2, 0x1F);
  EXPECT_EQ(screen.row_text(1).substr(60, 17), "[ General Setup ]");
  EXPECT_EQ(screen.attr_at(1, 60), 0x4E);
  EXPECT_EQ(screen.char_at(1, 77), 0xCD);
  EXPECT_EQ(screen.row_text(14).substr(2, 13), "[ F1 = Help ]");
  // Too long a title is cut before the right corner; centred titles centre.
  windows.title("0123456789", 75, 0x4E);
  EXPECT_EQ(screen.row_text(1).substr(75, 5), "0123\xBB");
  windows.title("ab", -1, 0x4E);
  // Two characters in 80 columns leave 78, half of them on each side, so the text starts at column
  // 39.
  EXPECT_EQ(screen.row_text(1).substr(39, 2), "ab");
}

TEST_F(WindowStackTest, BadRectanglesAreRefused) {
  // In turn: above the screen, below its last row (24), past its last column (79), bottom above
  // top, and a single row whose border leaves no interior.
  const int rects[][4] = {{-1, 0, 5, 5}, {0, 0, 25, 5}, {0, 0, 5, 80}, {5, 5, 4, 10}, {3, 3, 3, 10}};
  for (const auto& r : rects) {
    SCOPED_TRACE(r[0]);
    EXPECT_EQ(windows.open(r[0], r[1], r[2], r[3], BorderStyle::kSingle, 7, 7),
              WindowStack::OpenResult::kBadRectangle);
  }
  EXPECT_EQ(windows.depth(), 0);
  EXPECT_EQ(screen.save(), before);
  // A borderless one-row window is fine.
  EXPECT_EQ(windows.open(3, 3, 3, 10, BorderStyle::kNone, 7, 0x70), WindowStack::OpenResult::kOk);
  windows.print_at(0, 0, "bar", 0x70);
  // Without a border, interior (0, 0) is the rectangle's own corner. Columns 3-10 belong to the
  // window, and the row's letter D resumes at 11.
  EXPECT_EQ(screen.row_text(3).substr(0, 12), "DDDbar     D");
}

}  // namespace
}  // namespace kestro
