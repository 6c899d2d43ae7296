// Showing the TextScreen on the host terminal.
//
// Two halves: new_frame() is a pure diff of the last shown screen and the new
// one, giving the runs of cells that changed and the cursor; the ncursesw
// backend (TerminalRenderer) applies such a diff to the real terminal,
// turning CP437 into Unicode and PC attributes into curses colours (16
// foreground, 8 background; plain bold/reverse where it has none). The
// blink bit blinks where the terminal can blink (terminfo "blink"); where it
// cannot, a terminal of 16 colours shows it as a bright background, as a PC
// with blink off did.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace kestro {

// Consecutive changed cells of one row.
struct CellRun {
  int row = 0;
  int col = 0;
  std::vector<Cell> cells;
  friend bool operator==(const CellRun&, const CellRun&) = default;
};

struct FrameDiff {
  bool full = false;          // nothing was shown before: every cell is in runs
  std::vector<CellRun> runs;  // in row, then column order
  bool cursor_changed = false;
  int cursor_row = 0;
  int cursor_col = 0;
  bool cursor_visible = true;
  bool empty() const { return runs.empty() && !cursor_changed; }
};

// What to draw to turn `last` (nullptr: an unknown terminal) into `now`.
// Runs are split at unchanged cells only where the gap is longer than
// `max_gap` cells, so a row with scattered changes is not sent as many
// tiny pieces.
FrameDiff new_frame(const ScreenSnapshot* last, const ScreenSnapshot& now, int max_gap = 4);

// How a PC attribute is shown on a terminal with the given capabilities.
struct TermAttr {
  int fg = 7;            // curses colour number 0-15 (or 0-7 with bold)
  int bg = 0;            // curses colour number 0-15
  bool bold = false;     // intensity shown as bold (terminals with 8 colours)
  bool reverse = false;  // colourless terminals: a light background
  bool underline = false;
  bool blink = false;    // the terminal's own blink
  friend bool operator==(const TermAttr&, const TermAttr&) = default;
};
enum class ColorDepth { kNone, k8, k16 };
// PC colour numbers are BGR (1 blue, 4 red); curses ones are RGB (1 red, 4 blue).
int pc_to_curses_color(int pc);
// `can_blink`: the terminal has terminfo "blink".
TermAttr map_attribute(uint8_t attr, ColorDepth depth, bool can_blink = false);

// The ncursesw backend. One per process; it owns the curses SCREEN.
class TerminalRenderer {
 public:
  // Starts curses on the given streams (newterm) for the terminal type
  // `term_type` (nullptr: $TERM): raw, no echo, keypad, no waiting for
  // input. nullptr when the terminal cannot be set up; `why` (when given)
  // then says why: "TERM is not set", "TERM=foo is not known to terminfo",
  // "TERM=dumb cannot place the cursor".
  static std::unique_ptr<TerminalRenderer> open(FILE* out, FILE* in, const char* term_type = nullptr,
                                                std::string* why = nullptr);
  ~TerminalRenderer();
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Draws what changed since the last draw; cheap when nothing did.
  void draw(const TextScreen& screen);
  // Forgets what the terminal shows and draws everything.
  void redraw_all(const TextScreen& screen);
  void beep();

  // Hands the real terminal to another program: the screen as it stands is
  // shown, curses steps aside, and a scrolling region of rows 1-23 keeps the
  // status rows in place; resume() takes the terminal back and redraws whole.
  void suspend(const TextScreen& screen);
  void resume(const TextScreen& screen);
  bool suspended() const { return suspended_; }

  ColorDepth color_depth() const { return depth_; }
  bool can_blink() const { return can_blink_; }
  // Reads one input unit from curses without waiting: a character (wide,
  // Unicode) or a curses key code. nullopt when nothing is waiting.
  struct Input {
    bool is_key_code = false;
    uint32_t value = 0;
  };
  std::optional<Input> read_input();

 private:
  TerminalRenderer() = default;
  void apply(const FrameDiff& diff);
  void init_colors();
  int pair_for(const TermAttr& a);

  void* screen_ = nullptr;  // SCREEN*, kept opaque so that users need not see curses
  FILE* out_ = nullptr;
  ColorDepth depth_ = ColorDepth::kNone;
  bool can_blink_ = false;
  std::array<short, 256> pair_of_{};  // curses pair of fg * 16 + bg; 0 = none yet
  int next_pair_ = 1;
  std::optional<ScreenSnapshot> shown_;
  uint64_t shown_change_ = ~uint64_t{0};
  uint64_t shown_bells_ = 0;
  bool suspended_ = false;
};

}  // namespace kestro
