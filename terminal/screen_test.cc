// The text screen: teletype, scrolling inside the window, rectangles, the
// below-window guard, save/restore and change tracking.
#include "terminal/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro {
namespace {

struct TeletypeCase {
  const char* name;
  bool prefill;            // rows start as "row 1".."row 23", "status 24", "status 25"
  int window_bottom;       // 0-based bottom row of the scroll window
  int start_row, start_col;
  std::string bytes;
  int row, col;            // expected cursor
  std::vector<std::pair<int, std::string>> rows;  // expected row texts
  uint64_t bells = 0;
};

TEST(TextScreenTest, TeletypeTable) {
  const std::string full_row(80, 'x');
  const std::vector<TeletypeCase> cases = {
      {"plain text advances", false, 24, 0, 0, "Hello", 0, 5, {{0, "Hello"}}},
      {"CR LF", false, 24, 0, 0, "ab\r\ncd", 1, 2, {{0, "ab"}, {1, "cd"}}},
      {"LF keeps the column", false, 24, 0, 0, "ab\ncd", 1, 4, {{0, "ab"}, {1, "  cd"}}},
      {"BS moves left and does not erase", false, 24, 0, 0, "abc\b\bX", 0, 2, {{0, "aXc"}}},
      {"BS stops at column 0", false, 24, 3, 0, "\b\bZ", 3, 1, {{3, "Z"}}},
      {"BEL rings, writes nothing", false, 24, 0, 0, "a\ab", 0, 2, {{0, "ab"}}, 1},
      {"other control codes are glyphs", false, 24, 0, 0, std::string("\x01\x1A\x0C", 3), 0, 3,
       {{0, std::string("\x01\x1A\x0C", 3)}}},
      {"column 80 wraps to the next row", false, 24, 0, 0, full_row + "y", 1, 1, {{0, full_row}, {1, "y"}}},
      {"LF at the bottom of the whole screen scrolls it all", true, 24, 24, 0, "\n", 24, 0,
       {{0, "row 2"}, {22, "status 24"}, {23, "status 25"}, {24, ""}}},
      {"LF on the window's bottom row scrolls the window only", true, 22, 22, 0, "last\r\nnew", 22, 3,
       {{0, "row 2"}, {21, "last23"}, {22, "new"}, {23, "status 24"}, {24, "status 25"}}},
      {"LF below the window scrolls the window, cursor stays", true, 22, 24, 0, "\n", 24, 0,
       {{21, "row 23"}, {22, ""}, {23, "status 24"}, {24, "status 25"}}},
      {"wrap on the window's bottom row scrolls the window", true, 22, 22, 0, full_row + "z", 22, 1,
       {{21, full_row}, {22, "z"}, {23, "status 24"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TextScreen s;
    if (tc.prefill) {
      for (int r = 0; r < 23; ++r) s.write_text(r, 0, "row " + std::to_string(r + 1), 7);
      s.write_text(23, 0, "status 24", 0x70);
      s.write_text(24, 0, "status 25", 0x70);
    }
    s.set_scroll_window(0, tc.window_bottom);
    s.set_cursor(tc.start_row, tc.start_col);
    TextScreen by_byte = s;
    s.teletype_text(tc.bytes);
    EXPECT_EQ(s.cursor_row(), tc.row);
    EXPECT_EQ(s.cursor_col(), tc.col);
    for (const auto& [r, text] : tc.rows) EXPECT_EQ(s.row_text(r), text) << "row " << r;
    EXPECT_EQ(s.bell_count(), tc.bells);
    // The runs written in one pass give what the teletype does byte by byte.
    for (char c : tc.bytes) by_byte.teletype(static_cast<uint8_t>(c));
    EXPECT_EQ(s.save(), by_byte.save());
  }
}

TEST(TextScreenTest, TeletypeUntilStopsBeforeTheStopByte) {
  struct Case {
    const char* name;
    std::string bytes;
    uint8_t stop;
    size_t taken;
    std::string row0, row1;
  };
  const std::string row(79, 'r');
  const std::vector<Case> cases = {
      {"no stop: all of it", "ab\r\ncd", 0x1B, 6, "ab", "cd"},
      {"stops before the stop", "ab\x1b[1mcd", 0x1B, 2, "ab", ""},
      {"a stop first takes nothing", "\x1b" "ab", 0x1B, 0, "", ""},
      {"controls before the stop act", "ab\r\nc\x1b", 0x1B, 5, "ab", "c"},
      {"the stop in column 80", row + "\x1b", 0x1B, 79, row, ""},
      {"a stop byte the teletype performs is no stop", "ab\rc", 0x0D, 4, "cb", ""},
      {"bytes just below the stop are written", std::string("\x0e\x1a\x1b", 3), 0x1B, 2,
       std::string("\x0e\x1a", 2), ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TextScreen s;
    EXPECT_EQ(s.teletype_until(tc.bytes, tc.stop), tc.taken);
    EXPECT_EQ(s.row_text(0), tc.row0);
    EXPECT_EQ(s.row_text(1), tc.row1);
    TextScreen by_byte;
    for (size_t i = 0; i < tc.taken; ++i) by_byte.teletype(static_cast<uint8_t>(tc.bytes[i]));
    EXPECT_EQ(s.save(), by_byte.save());
  }
}

TEST(TextScreenTest, TeletypeUsesTheCurrentAttribute) {
  TextScreen s;
  s.set_attribute(0x1E);
  s.teletype_text("A\r\n");
  s.set_attribute(0x0C);
  s.teletype('B');
  EXPECT_EQ(s.attr_at(0, 0), 0x1E);
  EXPECT_EQ(s.attr_at(1, 0), 0x0C);
  EXPECT_EQ(s.attr_at(0, 1), kDefaultAttr);  // untouched
}

TEST(TextScreenTest, ScrollFillsWithTheGivenAttribute) {
  TextScreen s;
  for (int r = 0; r < 5; ++r) s.write_text(r, 0, std::string(10, static_cast<char>('a' + r)), 7);
  // Rows 1-3, columns 2-5 up by one.
  s.scroll_up(1, 2, 3, 5, 1, 0x47);
  EXPECT_EQ(s.row_text(1), "bbccccbbbb");
  EXPECT_EQ(s.row_text(2), "ccddddcccc");
  EXPECT_EQ(s.row_text(3), "dd    dddd");
  EXPECT_EQ(s.attr_at(3, 2), 0x47);
  EXPECT_EQ(s.attr_at(3, 6), 7);
  EXPECT_EQ(s.row_text(4), "eeeeeeeeee");
  // Down by two over the whole width of rows 0-4.
  s.scroll_down(0, 0, 4, 79, 2, 7);
  EXPECT_EQ(s.row_text(0), "");
  EXPECT_EQ(s.row_text(2), "aaaaaaaaaa");
  EXPECT_EQ(s.row_text(4), "ccddddcccc");
}

TEST(TextScreenTest, ScrollByZeroOrMoreThanTheHeightClears) {
  for (int lines : {0, 3, 99, -1}) {
    SCOPED_TRACE(lines);
    TextScreen s;
    for (int r = 0; r < 4; ++r) s.write_text(r, 0, "text", 7);
    s.scroll_up(0, 0, 2, 79, lines, 0x17);
    EXPECT_EQ(s.row_text(0), "");
    EXPECT_EQ(s.row_text(2), "");
    EXPECT_EQ(s.attr_at(1, 40), 0x17);
    EXPECT_EQ(s.row_text(3), "text");
  }
}

TEST(TextScreenTest, OutOfRangeCoordinatesAreClampedOrIgnored) {
  TextScreen s;
  s.write_char_attr(25, 0, 'x', 7);
  s.write_char_attr(-1, 0, 'x', 7);
  s.write_char_attr(0, 80, 'x', 7);
  s.write_text(0, 75, "abcdefgh", 7);  // clipped at column 79
  s.write_text(1, -2, "abcd", 7);      // starts off the left edge
  EXPECT_EQ(s.row_text(0), std::string(75, ' ') + "abcde");
  EXPECT_EQ(s.row_text(1), "cd");
  EXPECT_EQ(s.cell(30, 30), Cell{});
  s.set_cursor(40, 100);
  EXPECT_EQ(s.cursor_row(), 24);
  EXPECT_EQ(s.cursor_col(), 79);
  s.scroll_up(-5, -5, 50, 100, 1, 7);  // the whole screen, no crash
  s.scroll_up(10, 0, 5, 79, 1, 7);     // empty rectangle: nothing
  s.set_scroll_window(30, -3);
  EXPECT_EQ(s.window_top(), 0);
  EXPECT_EQ(s.window_bottom(), 24);
}

TEST(TextScreenTest, RowTextDropsTrailingBlanksOnly) {
  TextScreen s;
  s.write_text(0, 2, "a b", 7);
  EXPECT_EQ(s.row_text(0), "  a b");
  EXPECT_EQ(s.row_text(1), "");
}

TEST(TextScreenTest, GuardKeepsTheRowsBelowTheWindow) {
  TextScreen s;
  for (int r = 0; r < kScreenRows; ++r) s.write_text(r, 0, "row " + std::to_string(r + 1), 7);
  s.set_scroll_window(0, 22);
  s.set_guard_below_window(true);
  // A clear of the whole screen (as a console driver does it) stops at row 23.
  s.scroll_up(0, 0, 24, 79, 0, 7);
  EXPECT_EQ(s.row_text(22), "");
  EXPECT_EQ(s.row_text(23), "row 24");
  EXPECT_EQ(s.row_text(24), "row 25");
  // A cursor set below the window lands on its bottom row; the first time
  // for that row the window scrolls once.
  s.write_text(22, 0, "bottom", 7);
  s.set_cursor(24, 5);
  EXPECT_EQ(s.cursor_row(), 22);
  EXPECT_EQ(s.cursor_col(), 5);
  EXPECT_EQ(s.row_text(21), "bottom");
  s.set_cursor(24, 0);
  EXPECT_EQ(s.row_text(21), "bottom");  // same row again: no scroll
  s.set_cursor(23, 0);
  EXPECT_EQ(s.row_text(20), "bottom");  // another row: one more scroll
  EXPECT_EQ(s.row_text(24), "row 25");
  // Direct writes still reach the status rows.
  s.write_text(24, 0, "status", 0x70);
  EXPECT_EQ(s.row_text(24), "status");
  // Without the guard the whole screen clears.
  s.set_guard_below_window(false);
  s.scroll_up(0, 0, 24, 79, 0, 7);
  EXPECT_EQ(s.row_text(24), "");
}

TEST(TextScreenTest, SaveAndRestoreGiveBackEverything) {
  TextScreen s;
  s.write_text(3, 4, "before", 0x1F);
  s.set_cursor(3, 10);
  s.set_attribute(0x0E);
  s.set_scroll_window(0, 22);
  ScreenSnapshot saved = s.save();
  s.clear(0x40);
  s.set_cursor(20, 20);
  s.set_attribute(7);
  s.set_scroll_window(0, 24);
  s.set_cursor_visible(false);
  s.restore(saved);
  EXPECT_EQ(s.save(), saved);
  EXPECT_EQ(s.row_text(3), "    before");
  EXPECT_EQ(s.attr_at(3, 4), 0x1F);
  EXPECT_EQ(s.cursor_row(), 3);
  EXPECT_EQ(s.cursor_col(), 10);
  EXPECT_EQ(s.attribute(), 0x0E);
  EXPECT_EQ(s.window_bottom(), 22);
  EXPECT_TRUE(s.cursor_visible());
}

TEST(TextScreenTest, ChangeTrackingMarksOnlyWhatChanged) {
  TextScreen s;
  s.clear_dirty();
  const uint64_t start = s.change_count();
  s.write_text(5, 0, " ", kDefaultAttr);  // same as what is there
  EXPECT_EQ(s.change_count(), start);
  EXPECT_FALSE(s.any_dirty());
  s.write_char_attr(7, 3, 'x', 7);
  EXPECT_GT(s.change_count(), start);
  EXPECT_TRUE(s.row_dirty(7));
  EXPECT_FALSE(s.row_dirty(6));
  s.clear_dirty();
  const uint64_t before_move = s.change_count();
  s.set_cursor(1, 1);
  EXPECT_GT(s.change_count(), before_move);  // the cursor counts as a change
  EXPECT_FALSE(s.any_dirty());               // but dirties no row
  s.scroll_up(0, 0, 24, 79, 1, 7);           // row 7 moves to row 6
  EXPECT_TRUE(s.row_dirty(6));
  EXPECT_TRUE(s.row_dirty(7));
}

TEST(TextScreenTest, ChangedRowsAreTheCallersOwn) {
  // What take_changed_rows reports: rows changed since its last call, by any
  // way of writing, whatever the renderer has cleared meanwhile.
  TextScreen s;
  s.write_text(24, 0, "status", 0x70);
  (void)s.take_changed_rows();
  s.write_text(24, 0, "status", 0x70);  // as it was
  s.set_cursor(3, 0);
  EXPECT_TRUE(s.take_changed_rows().none());
  s.teletype_text("abc");
  s.clear_dirty();
  s.clear_region(24, 2, 24, 3, 0x70);
  std::bitset<kScreenRows> changed = s.take_changed_rows();
  EXPECT_TRUE(changed[3]);
  EXPECT_TRUE(changed[24]);
  EXPECT_EQ(changed.count(), 2u);
  EXPECT_TRUE(s.take_changed_rows().none());  // taken
  s.set_scroll_window(0, 22);
  s.set_cursor(22, 0);
  s.teletype('\n');  // the window scrolls: its rows, not the status rows
  changed = s.take_changed_rows();
  EXPECT_TRUE(changed[0] && changed[22]);
  EXPECT_FALSE(changed[23] || changed[24]);
}

// Whole-width scrolls move rows by reference: after many of them, in both
// directions and by several lines, every way of reading the screen (cell,
// row text, cells(), save()) sees the same rows, the rows outside the scroll
// region never move, and writes land where the cursor says.
TEST(TextScreenTest, WholeRowScrollsKeepEveryRowWhereItBelongs) {
  TextScreen s;
  std::vector<std::string> model(kScreenRows);
  auto label = [](int n) { return "row " + std::to_string(n); };
  for (int r = 0; r < kScreenRows; ++r) {
    model[r] = label(r);
    s.write_text(r, 0, model[r], 7);
  }
  int next = kScreenRows;
  const int top = 2, bottom = 22;  // rows 0-1 and 23-24 stay put
  for (int step = 0; step < 60; ++step) {
    const int lines = 1 + step % 3;
    const bool up = step % 4 != 3;
    if (up) {
      s.scroll_up(top, 0, bottom, kScreenCols - 1, lines, 7);
      model.erase(model.begin() + top, model.begin() + top + lines);
      model.insert(model.begin() + bottom - lines + 1, static_cast<size_t>(lines), "");
    } else {
      s.scroll_down(top, 0, bottom, kScreenCols - 1, lines, 7);
      model.erase(model.begin() + bottom - lines + 1, model.begin() + bottom + 1);
      model.insert(model.begin() + top, static_cast<size_t>(lines), "");
    }
    // A new line at the region's last row, written through the teletype.
    model[bottom] = label(next++);
    s.set_cursor(bottom, 0);
    s.teletype_text(model[bottom]);
  }
  const ScreenSnapshot snap = s.save();
  const CellGrid& grid = s.cells();
  for (int r = 0; r < kScreenRows; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(s.row_text(r), model[r]);
    for (int c = 0; c < kScreenCols; ++c) {
      EXPECT_EQ(snap.at(r, c), s.cell(r, c));
      EXPECT_EQ(grid[r * kScreenCols + c], s.cell(r, c));
    }
  }
  TextScreen copy;
  copy.restore(snap);
  for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(copy.row_text(r), model[r]);
}

}  // namespace
}  // namespace kestro
