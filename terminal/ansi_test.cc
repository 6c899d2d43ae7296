// The ANSI.SYS-style interpreter: tables of bytes -> cursor, row text and
// attributes, split sequences, and junk that must do no harm.
#include "terminal/ansi.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace kestro {
namespace {

struct AttrAt {
  int row, col;
  uint8_t attr;
};

struct AnsiCase {
  const char* name;
  std::string bytes;
  int row, col;                                   // expected cursor
  std::vector<std::pair<int, std::string>> rows;  // expected row texts
  std::vector<AttrAt> attrs;                      // expected attributes
  uint8_t attribute = 0x07;                       // expected current attribute
};

TEST(AnsiInterpreterTest, Table) {
  const std::vector<AnsiCase> cases = {
      // Colours: the door's table of colour sequences and what they give.
      {"bold yellow", "\x1b[1;33mA", 0, 1, {{0, "A"}}, {{0, 0, 0x0E}}, 0x0E},
      {"blue on black", "\x1b[34;40mA", 0, 1, {}, {{0, 0, 0x01}}, 0x01},
      {"reset then green", "\x1b[1;31m\x1b[0;32mA", 0, 1, {}, {{0, 0, 0x02}}, 0x02},
      {"black on grey", "\x1b[0;30;47mA", 0, 1, {}, {{0, 0, 0x70}}, 0x70},
      {"red on grey", "\x1b[0;31;47mA", 0, 1, {}, {{0, 0, 0x74}}, 0x74},
      {"dark grey is bold black", "\x1b[1;30mA", 0, 1, {}, {{0, 0, 0x08}}, 0x08},
      {"bright white", "\x1b[1;37mA", 0, 1, {}, {{0, 0, 0x0F}}, 0x0F},
      {"cyan keeps intensity", "\x1b[1m\x1b[36mA", 0, 1, {}, {{0, 0, 0x0B}}, 0x0B},
      {"blink is bit 7", "\x1b[5;31mA", 0, 1, {}, {{0, 0, 0x84}}, 0x84},
      {"background blue, white text", "\x1b[1;37;44mA", 0, 1, {}, {{0, 0, 0x1F}}, 0x1F},
      {"reverse swaps colours", "\x1b[7mA", 0, 1, {}, {{0, 0, 0x70}}, 0x70},
      {"concealed: fore = back", "\x1b[33;44m\x1b[8mA", 0, 1, {}, {{0, 0, 0x11}}, 0x11},
      {"empty SGR resets", "\x1b[1;33m\x1b[mA", 0, 1, {}, {{0, 0, 0x07}}, 0x07},
      {"unknown SGR numbers ignored", "\x1b[1;4;22;39;33mA", 0, 1, {}, {{0, 0, 0x0E}}, 0x0E},
      // Clearing.
      {"2J clears and homes", "abc\r\ndef\x1b[2J", 0, 0, {{0, ""}, {1, ""}}, {}},
      {"2J clears in the current attribute", "\x1b[44m\x1b[2J", 0, 0, {}, {{24, 79, 0x17}}, 0x17},
      {"K erases to the end of the line", "abcdef\x1b[3D\x1b[K", 0, 3, {{0, "abc"}}, {}},
      {"1K erases to the cursor", "abcdef\x1b[3D\x1b[1K", 0, 3, {{0, "    ef"}}, {}},
      {"2K erases the line", "abcdef\x1b[2K", 0, 6, {{0, ""}}, {}},
      {"0J erases to the end of the screen", "ab\r\ncd\r\nef\x1b[2;2H\x1b[J", 1, 1,
       {{0, "ab"}, {1, "c"}, {2, ""}}, {}},
      // Cursor position, 1-based.
      {"H row;col", "\x1b[3;12HX", 2, 12, {{2, std::string(11, ' ') + "X"}}, {}},
      {"f is the same as H", "\x1b[3;12fX", 2, 12, {}, {}},
      {"H alone homes", "abc\x1b[HX", 0, 1, {{0, "Xbc"}}, {}},
      {"H with only a column", "\x1b[;5HX", 0, 5, {}, {}},
      {"H with a zero row", "\x1b[0;0HX", 0, 1, {}, {}},
      {"H past the screen clamps", "\x1b[99;99H", 24, 79, {}, {}},
      // Relative moves stop at the edges; 0 counts as 1.
      {"A up", "\x1b[5;5H\x1b[2A", 2, 4, {}, {}},
      {"A past the top", "\x1b[2;5H\x1b[9A", 0, 4, {}, {}},
      {"B down", "\x1b[B\x1b[2B", 3, 0, {}, {}},
      {"B past the bottom", "\x1b[30B", 24, 0, {}, {}},
      {"C right", "\x1b[10C", 0, 10, {}, {}},
      {"C zero counts as one", "\x1b[0C", 0, 1, {}, {}},
      {"C past the edge", "\x1b[200C", 0, 79, {}, {}},
      {"D left", "abcdef\x1b[2D", 0, 4, {}, {}},
      {"D past column 0", "ab\x1b[9D", 0, 0, {}, {}},
      // Save and restore the cursor.
      {"s and u", "\x1b[4;7H\x1b[s\x1b[HX\x1b[uY", 3, 7, {{0, "X"}, {3, "      Y"}}, {}},
      {"u without s goes home", "abc\x1b[u", 0, 0, {}, {}},
      // What the driver does not know is dropped whole.
      {"unknown final", "\x1b[5nA", 0, 1, {{0, "A"}}, {}},
      {"private mode", "\x1b[?25lA", 0, 1, {{0, "A"}}, {}},
      {"private mode in the middle", "\x1b[1?2mA", 0, 1, {{0, "A"}}, {{0, 0, 0x07}}},
      {"intermediate byte", "\x1b[1 qA", 0, 1, {{0, "A"}}, {}},
      {"ESC not followed by [", "\x1bZA", 0, 1, {{0, "A"}}, {}},
      {"ESC ESC [", "\x1b\x1b[1;32mA", 0, 1, {{0, "A"}}, {{0, 0, 0x0A}}, 0x0A},
      {"a new ESC abandons a sequence", "\x1b[1\x1b[32mA", 0, 1, {{0, "A"}}, {{0, 0, 0x02}}, 0x02},
      {"a high byte breaks a sequence", "\x1b[3\xb3" "A", 0, 1, {{0, "A"}}, {{0, 0, 0x07}}},
      {"colon sub-parameters", "\x1b[38:5:1mA", 0, 1, {{0, "A"}}, {{0, 0, 0x07}}},
      {"a control inside a sequence still acts", "ab\x1b[\r1mX", 0, 1, {{0, "Xb"}}, {{0, 0, 0x0F}}, 0x0F},
      {"huge number saturates", "\x1b[99999999999999999999;5HX", 24, 5, {}, {}},
      {"too many parameters", "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1;33mA", 0, 1, {}, {}},
      // Everything else is the teletype's.
      {"CR LF BS through the teletype", "ab\r\ncd\bX", 1, 2, {{0, "ab"}, {1, "cX"}}, {}},
      {"CP437 bytes pass", "\xc9\xcd\xbb", 0, 3, {{0, "\xc9\xcd\xbb"}}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TextScreen s;
    AnsiInterpreter ansi(s);
    ansi.feed(tc.bytes);
    EXPECT_EQ(s.cursor_row(), tc.row);
    EXPECT_EQ(s.cursor_col(), tc.col);
    for (const auto& [r, text] : tc.rows) EXPECT_EQ(s.row_text(r), text) << "row " << r;
    for (const auto& a : tc.attrs)
      EXPECT_EQ(s.attr_at(a.row, a.col), a.attr) << "attr at " << a.row << "," << a.col;
    EXPECT_EQ(s.attribute(), tc.attribute);
    EXPECT_FALSE(ansi.in_sequence());
  }
}

TEST(AnsiInterpreterTest, WholeFeedsGiveTheScreenOfByteByByte) {
  // feed() takes plain runs and whole plain CSI sequences in one go; fed one
  // byte at a time the same bytes go through the table alone. Both must
  // leave the same screen, on a bare screen and on one with guarded status
  // rows, whole and cut at every few bytes.
  std::vector<std::string> inputs = {
      "\x1b[1;33mA\x1b[0;32mB\x1b[mC\x1b[;mD\x1b[;;1mE",
      "abc\x1b[2Jxy\x1b[3;12Hz\x1b[2D\x1b[K\x1b[1K\x1b[2K\x1b[J\x1b[0J\x1b[1J",
      "\x1b[5;5H\x1b[2A\x1b[B\x1b[10C\x1b[0C\x1b[9D\x1b[s\x1b[H\x1b[u!",
      "\x1b[99999999999999999999;5HX\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1;33mA",
      "\x1b[5nA\x1b[?25lB\x1b[1?2mC\x1b[1 qD\x1bZE\x1b\x1b[1;32mF\x1b[1\x1b[32mG",
      "\x1b[3\xb3H\x1b[38:5:1mI\x1b[\r1mJ\x1b[[K\x1b[1[L\x1b[~M\x1b[1\x7fmN",
      "line\r\n\x1b[1;31mred\x07\b\bX\x1b[",
      "ab\x1b[?5Hc\x1b[=3Ad\x1b[5:2He\x1b[2 Hf\x1b[3\x1f" "Cg",
      std::string("\x0e\x1a\x1b\x1c\x00\x1b[7m\x01", 9),
  };
  // Screens of colour lines that run past the bottom and the row's end.
  std::string lines;
  for (int i = 0; i < 60; ++i)
    lines += "\x1b[1;3" + std::to_string(i % 8) + "m" + std::string(40 + i * 3 % 70, 'a' + i % 26) + "\r\n";
  inputs.push_back(lines);
  std::mt19937 rng(25);
  const std::string alphabet = "\x1b[;0123456789mJKHfABCDsu?:\r\n\b\a x\xb3\xff\x1a";
  for (int n = 0; n < 40; ++n) {
    std::string r;
    for (int i = 0; i < 400; ++i)
      r += (rng() % 3 == 0) ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    inputs.push_back(r);
  }
  for (const bool guarded : {false, true}) {
    for (size_t k = 0; k < inputs.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "input " << k << (guarded ? " guarded" : ""));
      auto fresh = [&](TextScreen& s) {
        if (!guarded) return;
        s.write_text(23, 0, "status 24", 0x70);
        s.write_text(24, 0, "status 25", 0x70);
        s.set_scroll_window(0, 22);
        s.set_guard_below_window(true);
      };
      TextScreen by_byte;
      fresh(by_byte);
      AnsiInterpreter one(by_byte);
      for (char c : inputs[k]) one.feed_byte(static_cast<uint8_t>(c));
      for (const size_t cut : {inputs[k].size(), size_t{1}, size_t{3}, size_t{7}, size_t{50}}) {
        SCOPED_TRACE(cut);
        TextScreen whole;
        fresh(whole);
        AnsiInterpreter ansi(whole);
        for (size_t at = 0; at < inputs[k].size(); at += cut) ansi.feed(std::string_view(inputs[k]).substr(at, cut));
        EXPECT_EQ(whole.save(), by_byte.save());
        EXPECT_EQ(whole.bell_count(), by_byte.bell_count());
        EXPECT_EQ(ansi.in_sequence(), one.in_sequence());
      }
    }
  }
}

TEST(AnsiInterpreterTest, SequencesSplitAcrossFeedsKeepTheirState) {
  const std::string whole = "x\x1b[1;33mA\x1b[3;12HB\x1b[2D\x1b[K";
  TextScreen expected;
  AnsiInterpreter(expected).feed(whole);
  // Every split point, and byte by byte.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    TextScreen s;
    AnsiInterpreter ansi(s);
    ansi.feed(whole.substr(0, cut));
    ansi.feed(whole.substr(cut));
    EXPECT_EQ(s.save(), expected.save());
  }
  TextScreen s;
  AnsiInterpreter ansi(s);
  ansi.feed("\x1b[");
  EXPECT_TRUE(ansi.in_sequence());
  ansi.feed("1;3");
  ansi.feed("1mR");
  EXPECT_EQ(s.attr_at(0, 0), 0x0C);
}

TEST(AnsiInterpreterTest, ClearKeepsTheStatusRowsWhenTheScreenGuardsThem) {
  // The door's video hook confines the driver's clear to the scroll window.
  TextScreen s;
  s.write_text(23, 0, "status 24", 0x70);
  s.write_text(24, 0, "status 25", 0x70);
  s.set_scroll_window(0, 22);
  s.set_guard_below_window(true);
  AnsiInterpreter ansi(s);
  ansi.feed("text\x1b[2J");
  EXPECT_EQ(s.row_text(0), "");
  EXPECT_EQ(s.row_text(23), "status 24");
  EXPECT_EQ(s.row_text(24), "status 25");
  // Output that runs past row 23 scrolls only the window.
  for (int i = 0; i < 30; ++i) ansi.feed("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(s.row_text(21), "line 29");
  EXPECT_EQ(s.row_text(23), "status 24");
  EXPECT_EQ(s.row_text(24), "status 25");
}

TEST(AnsiInterpreterTest, RandomBytesLeaveAConsistentScreen) {
  // A bounded fuzz run: whatever arrives, the cursor stays on the screen and
  // the interpreter returns to plain text after a reset sequence.
  std::mt19937 rng(1992);
  const std::string alphabet = "\x1b[;0123456789mJKHfABCDsu?:\r\n\b\a x\xb3\xff";
  TextScreen s;
  AnsiInterpreter ansi(s);
  for (int i = 0; i < 200000; ++i) {
    uint8_t b = (rng() % 4 == 0) ? static_cast<uint8_t>(rng() & 0xFF)
                                 : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
    ansi.feed_byte(b);
    ASSERT_GE(s.cursor_row(), 0);
    ASSERT_LT(s.cursor_row(), kScreenRows);
    ASSERT_GE(s.cursor_col(), 0);
    ASSERT_LT(s.cursor_col(), kScreenCols);
  }
  ansi.feed("\x1b[0m\x1b[H\x1b[2JOK");
  EXPECT_EQ(s.row_text(0), "OK");
  EXPECT_EQ(s.attr_at(0, 0), 0x07);
}

}  // namespace
}  // namespace kestro
