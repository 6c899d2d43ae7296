// The renderer: the pure frame diff and attribute mapping, then the ncursesw
// backend on a real pseudo-terminal.
#include "terminal/renderer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "terminal/pty_test_support.h"

namespace kestro {
namespace {

TEST(NewFrameTest, NothingShownBeforeDrawsEverything) {
  TextScreen s;
  s.write_text(0, 0, "hi", 7);
  FrameDiff d = new_frame(nullptr, s.save());
  EXPECT_TRUE(d.full);
  ASSERT_EQ(d.runs.size(), static_cast<size_t>(kScreenRows));
  for (const CellRun& run : d.runs) EXPECT_EQ(run.cells.size(), static_cast<size_t>(kScreenCols));
  EXPECT_EQ(d.runs[0].cells[1].ch, 'i');
  EXPECT_TRUE(d.cursor_changed);
}

TEST(NewFrameTest, OnlyChangedCellsAreSent) {
  TextScreen s;
  s.write_text(3, 0, "some text here", 7);
  const ScreenSnapshot last = s.save();
  EXPECT_TRUE(new_frame(&last, last).empty());

  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> changed;  // (row, col) written with 'X'
    std::vector<std::pair<int, int>> runs;     // (col, length) expected, all on the rows given
  };
  const Case cases[] = {
      {"one cell", {{5, 10}}, {{10, 1}}},
      {"neighbours make one run", {{5, 10}, {5, 11}, {5, 12}}, {{10, 3}}},
      {"a short gap is bridged", {{5, 10}, {5, 15}}, {{10, 6}}},
      {"a long gap splits", {{5, 10}, {5, 16}}, {{10, 1}, {16, 1}}},
      {"the last column", {{5, 79}}, {{79, 1}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TextScreen now;
    now.restore(last);
    for (auto [r, c] : tc.changed) now.write_char_attr(r, c, 'X', 7);
    FrameDiff d = new_frame(&last, now.save(), 4);
    EXPECT_FALSE(d.full);
    EXPECT_FALSE(d.cursor_changed);
    ASSERT_EQ(d.runs.size(), tc.runs.size());
    for (size_t i = 0; i < d.runs.size(); ++i) {
      EXPECT_EQ(d.runs[i].row, 5);
      EXPECT_EQ(d.runs[i].col, tc.runs[i].first);
      EXPECT_EQ(d.runs[i].cells.size(), static_cast<size_t>(tc.runs[i].second));
      EXPECT_EQ(d.runs[i].cells.front().ch, 'X');
    }
  }
}

TEST(NewFrameTest, AttributeOnlyAndCursorOnlyChanges) {
  TextScreen s;
  s.write_text(0, 0, "abc", 7);
  const ScreenSnapshot last = s.save();
  s.write_char_attr(0, 1, 'b', 0x1E);
  FrameDiff d = new_frame(&last, s.save());
  ASSERT_EQ(d.runs.size(), 1u);
  EXPECT_EQ(d.runs[0].col, 1);
  EXPECT_EQ(d.runs[0].cells[0].attr, 0x1E);

  TextScreen t;
  t.restore(last);
  t.set_cursor(12, 40);
  d = new_frame(&last, t.save());
  EXPECT_TRUE(d.runs.empty());
  EXPECT_TRUE(d.cursor_changed);
  EXPECT_EQ(d.cursor_row, 12);
  EXPECT_EQ(d.cursor_col, 40);
}

TEST(AttributeMapTest, PcColoursToCurses) {
  // PC: 1 blue, 2 green, 4 red; curses: 1 red, 2 green, 4 blue.
  const std::pair<int, int> colours[] = {{0, 0}, {1, 4}, {2, 2}, {3, 6}, {4, 1}, {5, 5}, {6, 3}, {7, 7},
                                         {8, 8}, {9, 12}, {12, 9}, {14, 11}, {15, 15}};
  for (auto [pc, curses] : colours) EXPECT_EQ(pc_to_curses_color(pc), curses) << pc;

  struct Case {
    uint8_t attr;
    ColorDepth depth;
    TermAttr want;
  };
  const Case cases[] = {
      {0x07, ColorDepth::k16, {7, 0, false, false, false}},
      {0x0E, ColorDepth::k16, {11, 0, false, false, false}},   // yellow
      {0x70, ColorDepth::k16, {0, 7, false, false, false}},    // the status rows
      {0x0B, ColorDepth::k16, {14, 0, false, false, false}},   // light cyan
      {0xF0, ColorDepth::k16, {0, 15, false, false, false}},   // blink: bright background
      {0x1F, ColorDepth::k16, {15, 4, false, false, false}},   // white on blue
      {0x0E, ColorDepth::k8, {3, 0, true, false, false}},      // intensity as bold
      {0xF0, ColorDepth::k8, {0, 7, false, false, false}},     // blink dropped
      {0x70, ColorDepth::kNone, {7, 0, false, true, false}},   // background as reverse
      {0x0F, ColorDepth::kNone, {7, 0, true, false, false}},
      {0x07, ColorDepth::kNone, {7, 0, false, false, false}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.attr));
    EXPECT_EQ(map_attribute(tc.attr, tc.depth), tc.want);
  }
  // A terminal that blinks (terminfo "blink") shows bit 7 as its blink, the
  // background as it is.
  const Case blinking[] = {
      {0xF0, ColorDepth::k16, {0, 7, false, false, false, true}},
      {0x8C, ColorDepth::k16, {9, 0, false, false, false, true}},   // the ESC warning
      {0x8F, ColorDepth::k8, {7, 0, true, false, false, true}},
      {0xF0, ColorDepth::kNone, {7, 0, false, true, false, true}},
      {0x70, ColorDepth::k16, {0, 7, false, false, false, false}},  // no blink bit: none
  };
  for (const auto& tc : blinking) {
    SCOPED_TRACE(static_cast<int>(tc.attr));
    EXPECT_EQ(map_attribute(tc.attr, tc.depth, true), tc.want);
  }
}

// A pseudo-terminal of 80 x 25 with curses on its slave side.
class PtyTest : public PtyTerminalTest {
 protected:
  void TearDown() override {
    renderer_.reset();
    PtyTerminalTest::TearDown();
  }
  // What the terminal received so far: curses has written it before draw()
  // returns, so only the pty's own hand-over is waited for.
  std::string drain(int first_wait_ms = 200) {
    std::string got;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, got.empty() ? first_wait_ms : 5) <= 0) break;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // For checks that nothing was sent.
  std::string drain_quick() { return drain(20); }
  void open_renderer(const char* term) {
    renderer_ = TerminalRenderer::open(out_, in_, term);
    ASSERT_NE(renderer_, nullptr);
  }

  std::unique_ptr<TerminalRenderer> renderer_;
};

TEST_F(PtyTest, DrawsBoxCharactersAndColoursAsUtf8) {
  open_renderer("xterm-256color");
  EXPECT_EQ(renderer_->color_depth(), ColorDepth::k16);
  TextScreen s;
  s.write_text(0, 0, "\xC9\xCD\xBB", 0x1E);
  s.write_text(1, 0, "plain", 0x07);
  s.set_cursor(1, 5);
  drain();
  renderer_->draw(s);
  std::string out = drain();
  EXPECT_NE(out.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"), std::string::npos) << out;
  EXPECT_NE(out.find("plain"), std::string::npos);
  // Yellow (bright) on blue: curses colours 11 and 4 as SGR sequences.
  EXPECT_NE(out.find("93"), std::string::npos) << out;  // xterm bright yellow foreground
  EXPECT_NE(out.find("44"), std::string::npos) << out;

  // Nothing changed: nothing sent.
  renderer_->draw(s);
  EXPECT_EQ(drain_quick(), "");
  // One cell changed: a short update, not the whole screen.
  s.write_char_attr(10, 10, 'Q', 0x07);
  renderer_->draw(s);
  std::string update = drain();
  EXPECT_NE(update.find('Q'), std::string::npos);
  EXPECT_EQ(update.find("plain"), std::string::npos);
  EXPECT_LT(update.size(), 80u) << update;  // the whole screen is over 2000
}

TEST_F(PtyTest, BlinkIsTheTerminalsBlink) {
  open_renderer("xterm-256color");  // blink=\E[5m
  ASSERT_TRUE(renderer_->can_blink());
  TextScreen s;
  s.write_text(0, 0, "steady", 0x0C);
  drain();
  renderer_->draw(s);
  const std::string steady = drain();
  EXPECT_EQ(steady.find(";5m"), std::string::npos) << steady;
  EXPECT_EQ(steady.find("[5m"), std::string::npos) << steady;
  s.write_text(1, 0, "blinking", 0x8C);
  renderer_->draw(s);
  const std::string out = drain();
  ASSERT_NE(out.find("blinking"), std::string::npos);
  // SGR 5 before the text, light red on black (not on dark grey: no 100).
  const std::string before = out.substr(0, out.find("blinking"));
  EXPECT_TRUE(before.find(";5m") != std::string::npos || before.find("[5m") != std::string::npos ||
              before.find(";5;") != std::string::npos)
      << before;
  EXPECT_EQ(before.find("100"), std::string::npos) << before;
}

TEST_F(PtyTest, ATerminalThatCannotPlaceTheCursorIsRefused) {
  // TERM=dumb: every screen would come out as one garbled line.
  EXPECT_EQ(TerminalRenderer::open(out_, in_, "dumb"), nullptr);
}

TEST_F(PtyTest, WorksWithoutColours) {
  open_renderer("vt100");
  EXPECT_EQ(renderer_->color_depth(), ColorDepth::kNone);
  TextScreen s;
  s.write_text(24, 0, "status", 0x70);
  drain();
  renderer_->draw(s);
  std::string out = drain();
  EXPECT_NE(out.find("status"), std::string::npos);
  // vt100 reverse video, alone or after a reset.
  EXPECT_TRUE(out.find("\x1b[7m") != std::string::npos || out.find("\x1b[0;7m") != std::string::npos) << out;
}

TEST_F(PtyTest, BellRingsOncePerBel) {
  open_renderer("xterm-256color");
  TextScreen s;
  renderer_->draw(s);
  drain();
  s.teletype(0x07);
  renderer_->draw(s);
  EXPECT_NE(drain().find('\a'), std::string::npos);
  renderer_->draw(s);
  EXPECT_EQ(drain_quick().find('\a'), std::string::npos);
}

TEST_F(PtyTest, SuspendKeepsRowsBelow23OutOfTheScrollRegion) {
  open_renderer("xterm-256color");
  TextScreen s;
  s.write_text(23, 0, "status 24", 0x70);
  s.set_cursor(22, 0);
  renderer_->draw(s);
  drain();
  renderer_->suspend(s);
  EXPECT_TRUE(renderer_->suspended());
  std::string out = drain();
  EXPECT_NE(out.find("\x1b[1;23r"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[23;1H"), std::string::npos) << out;
  // The shell gets a cooked terminal: echo and canonical input are back.
  termios t{};
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
  // Drawing while suspended touches nothing.
  s.write_text(0, 0, "hidden", 7);
  renderer_->draw(s);
  EXPECT_EQ(drain_quick(), "");
  renderer_->resume(s);
  out = drain();
  EXPECT_NE(out.find("\x1b[1;25r"), std::string::npos) << out;
  EXPECT_NE(out.find("hidden"), std::string::npos);  // redrawn whole
  EXPECT_NE(out.find("status 24"), std::string::npos);
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_FALSE(t.c_lflag & ECHO);
  EXPECT_FALSE(t.c_lflag & ICANON);
}

}  // namespace
}  // namespace kestro
