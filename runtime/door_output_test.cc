// Output to both sides: the colour bytes for ANSI and plain callers, clear
// screen, cursor positioning, and where output goes with screen_on,
// remote_off and a local visit.
#include "terminal/screen.h"
#include "runtime/runtime_test_util.h"

namespace kestro {
namespace {

class OutputTest : public rt_test::VisitTest {};

TEST_F(OutputTest, ColourBytesByCallerKind) {
  struct Case {
    bool ansi;
    int colour;
    std::string sent;
    uint8_t attribute;
  };
  const Case cases[] = {
      // The local attribute is what the console driver makes of the text.
      {true, 14, "\x1b[1;33m", 14},  {true, 0, "\x1b[0m", 7},
      {true, 1, "\x1b[34;40m", 1},   {true, 16, "\x1b[0;30;47m", 0x70},
      {true, 17, "\x1b[0;31;47m", 0x74}, {true, 18, "\x1b[0;37m", 7},
      {true, -1, "\x1b[0;37m", 7},   {false, 14, "", 7},
      {false, 12, "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ansi " << c.ansi << " colour " << c.colour);
    drop.caller_ansi = c.ansi;
    start_ok();
    rt->door_color(c.colour);
    EXPECT_EQ(line->written(), c.sent);
    EXPECT_EQ(rt->local_attribute(), c.attribute);
    reset();
  }
}

TEST_F(OutputTest, PrintedTextTakesTheColour) {
  start_ok();
  rt->door_color(12);
  rt->door_print("Hi");
  const TextScreen& s = console.screen();
  const int r = s.cursor_row();
  EXPECT_EQ(s.char_at(r, s.cursor_col() - 2), 'H');
  EXPECT_EQ(s.attr_at(r, s.cursor_col() - 2), 12);
  EXPECT_EQ(line->written(), "\x1b[1;31mHi");
}

TEST_F(OutputTest, ClearScreen) {
  struct Case {
    bool graphics;
    std::string sent;
  };
  for (const Case& c : {Case{true, "\x1b[2J"}, Case{false, "\f"}}) {
    SCOPED_TRACE(c.graphics);
    drop.caller_ansi = c.graphics;
    start_ok();
    rt->door_print("junk on the screen");
    line->clear_written();
    rt->door_cls();
    EXPECT_EQ(line->written(), c.sent);
    EXPECT_EQ(row(0), "");
    // The status rows are back at once.
    EXPECT_NE(row(24).find("ALT-H=Help"), std::string::npos);
    line->clear_written();
    rt->exit_pending = true;
    rt->door_cls();
    EXPECT_EQ(line->written(), "");
    reset();
  }
}

TEST_F(OutputTest, GotoxyOnlyInRange) {
  start_ok();
  struct Case {
    int row, col;
    std::string sent;
  };
  const Case cases[] = {{3, 12, "\x1b[3;12H"}, {26, 1, ""}, {1, 81, ""}, {0, 5, ""}, {25, 80, "\x1b[25;80H"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.col);
    line->clear_written();
    rt->door_gotoxy(c.row, c.col);
    EXPECT_EQ(line->written(), c.sent);
  }
  rt->door_set_graphics(false);
  line->clear_written();
  rt->door_gotoxy(3, 12);
  rt->door_clear_eol();
  EXPECT_EQ(line->written(), "");
}

TEST_F(OutputTest, Routing) {
  start_ok();
  // Screen off: nothing locally, the caller still gets it.
  rt->screen_on = false;
  rt->door_print("one");
  EXPECT_EQ(line->written(), "one");
  for (int i = 0; i < 23; ++i) EXPECT_EQ(row(i).find("one"), std::string::npos);
  // Caller gone: nothing more is sent by the string operations.
  rt->screen_on = true;
  rt->remote_off = true;
  line->clear_written();
  rt->door_print("two");
  rt->door_print_ansi("three");
  rt->door_newline();
  EXPECT_EQ(line->written(), "");
}

TEST_F(OutputTest, EraseAndNewline) {
  start_ok();
  rt->door_print("abc");
  rt->door_erase(2);
  rt->door_newline();
  EXPECT_EQ(line->written(), "abc\b \b\b \b\r\n");
}

TEST_F(OutputTest, LongLineWrapsAndStatusRowsStay) {
  start_ok();
  const std::string r24 = row(23), r25 = row(24);
  rt->door_print(std::string(100, 'x'));
  for (int i = 0; i < 40; ++i) rt->door_print("line\r\n");
  EXPECT_EQ(row(23), r24);
  EXPECT_EQ(row(24), r25);
  // The 100 characters took a full row and 20 of the next before scrolling away.
  rt->door_cls();
  rt->door_print(std::string(100, 'y'));
  EXPECT_EQ(row(0), std::string(80, 'y'));
  EXPECT_EQ(row(1), std::string(20, 'y'));
}

TEST_F(OutputTest, AnsiTextIsInterpretedLocally) {
  start_ok();
  rt->door_cls();
  rt->door_print_ansi("\x1b[1;32mGreen\x1b[3;5HX");
  EXPECT_EQ(row(0), "Green");
  EXPECT_EQ(console.screen().attr_at(0, 0), 10);
  EXPECT_EQ(console.screen().char_at(2, 4), 'X');
  // Plain output shows escape sequences as they are.
  rt->door_print("\x1b[0m");
  EXPECT_EQ(console.screen().char_at(2, 5), 0x1b);
}

TEST_F(OutputTest, AnsiClearKeepsTheStatusRows) {
  start_ok();
  const std::string r24 = row(23), r25 = row(24);
  rt->door_print_ansi("text\x1b[2J\x1b[25;1Hmore\x1b[J");
  EXPECT_EQ(row(23), r24);
  EXPECT_EQ(row(24), r25);
  EXPECT_EQ(row(22), "more");  // the cursor was kept in the window
}

TEST_F(OutputTest, PrintfFormats) {
  start_ok();
  rt->door_printf("(%d used, %d left) ", 5, 55);
  EXPECT_EQ(line->written(), "(5 used, 55 left) ");
}

}  // namespace
}  // namespace kestro
