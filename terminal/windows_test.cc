// The window kit: borders, stacking, restoring, text inside a window.
#include "terminal/windows.h"

#include "terminal/console_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro {
namespace {

// Checks the window kit by comparing screen cells, attributes and cursor positions with expected
// values. The fixture fills the screen with a different letter on each row and keeps a snapshot,
// so a window test can open, draw and close and then compare the whole screen with its starting
// state. The menu and line-input tests use a fresh screen of their own and feed keys straight to
// handle(). The key reader is driven through an in-memory console, and the monochrome mapping is
// checked from a table of input and output pairs.
class WindowStackTest : public ::testing::Test {
 protected:
  // Row r holds 80 copies of 'A' + r, from 'A' on row 0 to 'Y' on row 24, so a cell restored to
  // the wrong row shows up as the wrong letter.
  void SetUp() override {
    // A screen with something on every row, to see what a window covers.
    for (int r = 0; r < kScreenRows; ++r) screen.write_text(r, 0, std::string(80, static_cast<char>('A' + r)), 0x07);
    screen.set_cursor(20, 7);
    before = screen.save();
  }
  TextScreen screen;
  // Holds a reference to screen, so screen is declared first and destroyed last.
  WindowStack windows{screen};
  ScreenSnapshot before;
};

TEST_F(WindowStackTest, BorderStylesDrawTheirGlyphs) {
  struct Case {
    BorderStyle style;
    std::string top, side, bottom;  // first row, a middle row's two ends, last row
  };
  const Case cases[] = {
      {BorderStyle::kSingle, "\xDA\xC4\xC4\xC4\xBF", "\xB3\xB3", "\xC0\xC4\xC4\xC4\xD9"},
      {BorderStyle::kDouble, "\xC9\xCD\xCD\xCD\xBB", "\xBA\xBA", "\xC8\xCD\xCD\xCD\xBC"},
      {BorderStyle::kSingleTopDoubleSides, "\xD6\xC4\xC4\xC4\xB7", "\xBA\xBA", "\xD3\xC4\xC4\xC4\xBD"},
      {BorderStyle::kHalfBlock, "\xDC\xDC\xDC\xDC\xDC", "\xDD\xDE", "\xDF\xDF\xDF\xDF\xDF"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.style));
    // Rows 2 to 5 and columns 10 to 14 give a box five wide and four high, with an interior of two
    // rows by three columns.
    ASSERT_EQ(windows.open(2, 10, 5, 14, tc.style, 0x1E, 0x17), WindowStack::OpenResult::kOk);
    EXPECT_EQ(screen.row_text(2).substr(10, 5), tc.top);
    // Joins the left and right ends of row 3, because the half-block style uses a different glyph
    // on each side.
    EXPECT_EQ(std::string() + static_cast<char>(screen.char_at(3, 10)) + static_cast<char>(screen.char_at(3, 14)),
              tc.side);
    EXPECT_EQ(screen.row_text(5).substr(10, 5), tc.bottom);
    EXPECT_EQ(screen.attr_at(2, 10), 0x1E);
    EXPECT_EQ(screen.attr_at(4, 14), 0x1E);
    // The interior is blank in the fill attribute.
    EXPECT_EQ(screen.row_text(3).substr(11, 3), "   ");
    EXPECT_EQ(screen.attr_at(4, 12), 0x17);
    // Each style must close its window here, since the next pass opens on the same cells and
    // expects the original screen below.
    EXPECT_TRUE(windows.close());
    EXPECT_EQ(screen.save(), before);
  }
}

TEST_F(WindowStackTest, StackedWindowsRestoreInReverseOrder) {
  // Covers all 25 rows and 80 columns, the largest rectangle open() accepts.
  ASSERT_EQ(windows.open(0, 0, 24, 79, BorderStyle::kDouble, 0x19, 0x10), WindowStack::OpenResult::kOk);
  windows.print_at(0, 0, "outer", 0x1F);
  // Moves the cursor off the fixture's position, so the inner window has a different cursor to
  // save than the outer one had.
  windows.set_cursor(0, 5);
  const ScreenSnapshot with_outer = screen.save();
  ASSERT_EQ(windows.open(10, 10, 13, 70, BorderStyle::kSingle, 0x1E, 0x07), WindowStack::OpenResult::kOk);
  windows.print_centered(0, "inner", 0x0C);
  EXPECT_EQ(windows.depth(), 2);
  // The interior spans columns 11 to 69, which is 59 wide, so "inner" gets (59 - 5) / 2 = 27
  // blanks on each side.
  EXPECT_EQ(screen.row_text(11).substr(11, 59), std::string(27, ' ') + "inner" + std::string(27, ' '));
  EXPECT_TRUE(windows.close());
  EXPECT_EQ(screen.save(), with_outer);
  // Interior position (0, 0) is screen cell (1, 1), just inside the border.
  EXPECT_EQ(screen.row_text(1).substr(1, 5), "outer");
  EXPECT_TRUE(windows.close());
  EXPECT_EQ(screen.save(), before);
  // Closing with nothing open reports false, which is also what ends the loop in close_all().
  EXPECT_FALSE(windows.close());
  EXPECT_EQ(windows.active(), nullptr);
}

TEST_F(WindowStackTest, CloseAllRestoresTheOriginalScreen) {
  // The three windows overlap: the second covers part of the first, and the third lies within
  // both. Each saved copy therefore contains pieces of the windows below it, and only newest-first
  // closing brings back the original letters.
  ASSERT_EQ(windows.open(1, 1, 10, 40, BorderStyle::kSingle, 7, 7), WindowStack::OpenResult::kOk);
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
  // Columns -2 and -1 are skipped, so only "z" lands, at screen column 11 of row 7.
  windows.print_at(2, -2, "xyz", 0x0A);
  windows.print_at(3, 0, "outside", 0x0A);  // below the interior: nothing
  windows.print_at(-1, 0, "outside", 0x0A);
  EXPECT_EQ(screen.row_text(5).substr(10, 10), "\xB3" "abcdefgh" "\xB3");
  EXPECT_EQ(screen.row_text(7).substr(10, 10), "\xB3" "z       " "\xB3");
  EXPECT_EQ(screen.attr_at(5, 11), 0x0A);
  // Interior row 3 would be screen row 8, so an intact bottom border shows that the text was
  // refused.
  EXPECT_EQ(screen.row_text(8).substr(10, 10), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  // Column 99 is clamped to 7, the last of eight, giving 11 + 7 = 18; row 1 becomes screen row 6.
  windows.set_cursor(1, 99);
  EXPECT_EQ(screen.cursor_row(), 6);
  EXPECT_EQ(screen.cursor_col(), 18);
  windows.clear();
  // clear() blanks the text but leaves the border glyphs at both ends.
  EXPECT_EQ(screen.row_text(5).substr(10, 10), "\xB3        \xB3");
}

TEST_F(WindowStackTest, TitlesSitOnTheEdgesBetweenTheCorners) {
  ASSERT_EQ(windows.open(1, 0, 14, 79, BorderStyle::kDouble, 0x19, 0x10), WindowStack::OpenResult::kOk);
  windows.title("[ General Setup ]", 60, 0x4E);
  windows.footer("[ F1 = Help ]", 2, 0x1F);
  EXPECT_EQ(screen.row_text(1).substr(60, 17), "[ General Setup ]");
  EXPECT_EQ(screen.attr_at(1, 60), 0x4E);
  // The title's 17 characters fill columns 60 to 76, so column 77 must still show the border's
  // line.
  EXPECT_EQ(screen.char_at(1, 77), 0xCD);
  EXPECT_EQ(screen.row_text(14).substr(2, 13), "[ F1 = Help ]");
  // Too long a title is cut before the right corner; centred titles centre.
  windows.title("0123456789", 75, 0x4E);
  // Columns 75 to 78 take four characters, and column 79 keeps the corner glyph.
  EXPECT_EQ(screen.row_text(1).substr(75, 5), "0123\xBB");
  // A negative column asks for centring: (80 - 2) / 2 = 39.
  windows.title("ab", -1, 0x4E);
  EXPECT_EQ(screen.row_text(1).substr(39, 2), "ab");
}

TEST_F(WindowStackTest, BadRectanglesAreRefused) {
  // In the order top, left, bottom, right: above the screen, below it, past its right edge, bottom
  // above top, and a single row, which is too low for a border.
  const int rects[][4] = {{-1, 0, 5, 5}, {0, 0, 25, 5}, {0, 0, 5, 80}, {5, 5, 4, 10}, {3, 3, 3, 10}};
  for (const auto& r : rects) {
    SCOPED_TRACE(r[0]);
    EXPECT_EQ(windows.open(r[0], r[1], r[2], r[3], BorderStyle::kSingle, 7, 7),
              WindowStack::OpenResult::kBadRectangle);
  }
  // A refused open() must leave both the stack and the screen as they were.
  EXPECT_EQ(windows.depth(), 0);
  EXPECT_EQ(screen.save(), before);
  // A borderless one-row window is fine.
  EXPECT_EQ(windows.open(3, 3, 3, 10, BorderStyle::kNone, 7, 0x70), WindowStack::OpenResult::kOk);
  windows.print_at(0, 0, "bar", 0x70);
  // The window covers columns 3 to 10: "bar" and five filled blanks, with row 3's own letter 'D'
  // on either side.
  EXPECT_EQ(screen.row_text(3).substr(0, 12), "DDDbar     D");
}

// ---- Bar menu and line input ------------------------------------------------

PcKey ch(char c) { return key_for_char(static_cast<uint8_t>(c)); }

TEST(BarMenu, MovesWrapsAndChoosesByLetter) {
  TextScreen screen;
  // The cell runs from column 27 to 58, and the text offset of 2 puts the first letter at column
  // 29.
  BarMenu menu(9, 27, 32, 2, 0x0A, 0x3E);
  for (const char* t : {"A  One", "B  Two", "C  Three"}) menu.add(t, t[0]);
  menu.draw(screen);
  EXPECT_EQ(screen.row_text(9), std::string(29, ' ') + "A  One");
  for (int c = 27; c < 59; ++c) EXPECT_EQ(screen.attr_at(9, c), 0x3E) << c;  // the whole cell
  EXPECT_EQ(screen.attr_at(10, 29), 0x0A);
  EXPECT_EQ(screen.attr_at(9, 59), kDefaultAttr);  // nothing beyond the cell

  struct Step {
    PcKey key;
    BarMenu::Result result;
    int selected;
  };
  // The steps share one menu, so each expected selection depends on the one before it; reordering
  // them changes the results.
  const Step steps[] = {
      {extended_key(scan::kUp), BarMenu::Result::kMoved, 2},    // first -> last
      {extended_key(scan::kDown), BarMenu::Result::kMoved, 0},  // last -> first
      {extended_key(scan::kEnd), BarMenu::Result::kMoved, 2},
      {extended_key(scan::kHome), BarMenu::Result::kMoved, 0},
      {extended_key(scan::kLeft), BarMenu::Result::kIgnored, 0},
      {ch('x'), BarMenu::Result::kIgnored, 0},
      {ch('b'), BarMenu::Result::kChosen, 1},  // either case, at once
      {ch('\r'), BarMenu::Result::kChosen, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(key_name(s.key));
    EXPECT_EQ(menu.handle(s.key), s.result);
    EXPECT_EQ(menu.selected(), s.selected);
  }
  // handle() only changes the selection, so the bar reaches row 10 on screen with this second
  // draw().
  menu.draw(screen);
  EXPECT_EQ(screen.attr_at(9, 27), 0x0A);
  EXPECT_EQ(screen.attr_at(10, 40), 0x3E);
}

TEST(LineInput, TakesOnlyItsClassUpToItsWidth) {
  TextScreen screen;
  // The filter knows only capitals; typing 'y' works because the last argument turns on
  // upper-casing before the test.
  LineInput in(screen, 4, 30, 3, 0x0F, [](char c) { return c == 'Y' || c == 'N' || c == 'P'; },
               true);
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor_col(), 30);
  // 'x' fails the filter, Left, ESC and F1 are ignored, and 'y', 'p' and 'n' fill the three
  // places, leaving no room for the final 'y'.
  for (PcKey k : {ch('x'), ch('y'), extended_key(scan::kLeft), ch('\x1b'), function_key(1), ch('p'),
                  ch('n'), ch('y')})  // the last is past the width
    EXPECT_EQ(in.handle(k), LineInput::Result::kGoing);
  EXPECT_EQ(in.text(), "YPN");
  EXPECT_EQ(screen.row_text(4), std::string(30, ' ') + "YPN");
  EXPECT_EQ(screen.attr_at(4, 31), 0x0F);
  in.handle(ch('\b'));
  EXPECT_EQ(in.text(), "YP");
  EXPECT_EQ(screen.row_text(4), std::string(30, ' ') + "YP");
  // The removed 'N' stood at column 30 + 2 = 32, where the next character will go.
  EXPECT_EQ(screen.cursor_col(), 32);
  EXPECT_EQ(in.handle(ch('\r')), LineInput::Result::kDone);
  EXPECT_EQ(in.text(), "YP");

  // Enter at once ends an empty entry; Backspace before the first does nothing.
  LineInput empty(screen, 5, 0, 5, 0x0F, [](char) { return true; }, false);
  empty.handle(ch('\b'));
  EXPECT_EQ(empty.handle(ch('\r')), LineInput::Result::kDone);
  EXPECT_EQ(empty.text(), "");

  // Never past the last column.
  LineInput edge(screen, 6, 78, 10, 0x0F, [](char) { return true; }, false);
  // Only two columns remain from 78 on, so the width of 10 becomes 2 and "cd" is ignored.
  for (char c : std::string("abcd")) edge.handle(ch(c));
  EXPECT_EQ(edge.text(), "ab");
}

TEST(KeyReader, PushedBackKeyComesFirstAndDiscardDropsAll) {
  MemoryConsole console;
  console.push_keys("ab");
  KeyReader keys(console);
  keys.push_back(ch('z'));
  EXPECT_EQ(keys.poll(), ch('z'));
  EXPECT_EQ(keys.poll(), ch('a'));
  keys.push_back(ch('z'));
  // Must drop both the pushed-back 'z' and the 'b' still waiting at the console.
  keys.discard_waiting();
  EXPECT_EQ(keys.poll(), std::nullopt);
  console.push_keys("c");
  keys.push_back(ch('z'));
  // Clears only the pushed-back 'z', so the console's 'c' is still there to be read.
  keys.forget_pushed();
  EXPECT_EQ(keys.poll(), ch('c'));
}

TEST(MonochromeAttr, LightBackgroundsBecomeReverseOthersGrey) {
  // In 0xB1 the background is 3 with the blink bit set, so it becomes 0x70 | 0x80 = 0xF0. In 0x4E
  // the background is 4, so only the bright bit survives: 0x07 | 0x08 = 0x0F.
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0x3E, 0x70}, {0x2F, 0x70}, {0x6A, 0x70}, {0x70, 0x70}, {0xB1, 0xF0},  // blink kept
      {0x4E, 0x0F}, {0x01, 0x07}, {0x0C, 0x0F}, {0x8C, 0x8F}, {0x08, 0x07}, {0x1A, 0x0F},
  };
  // The cast to int makes a failure print the attribute as a hex number, since a uint8_t would be
  // streamed as a character.
  for (auto [in, out] : cases) EXPECT_EQ(monochrome_attr(in), out) << std::hex << int(in);
}

}  // namespace
}  // namespace kestro
