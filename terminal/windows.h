// The text-window kit of KSTSETUP and KSTPURGE: stacked windows over a
// TextScreen. Opening a window saves the cells it covers and draws its box;
// closing it puts them back, so windows close in the reverse order of opening.
//
// Coordinates are 0-based screen rows and columns, the rectangle including
// the border. Text positions inside a window are relative to its interior
// (inside the border; the whole rectangle for style 5). BarMenu is the
// vertical bar menu and LineInput the formatted line input; both draw
// straight on the screen and take one key at a time, so that the program
// reads the keys (and decides what a key it does not handle means).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/console.h"
#include "terminal/keys.h"
#include "terminal/screen.h"

namespace kestro {

enum class BorderStyle : uint8_t {
  kSingle = 0,
  kDouble = 1,
  kSingleTopDoubleSides = 2,
  kHalfBlock = 4,
  kNone = 5,
};

struct BoxGlyphs {
  uint8_t top_left, top, top_right, left, right, bottom_left, bottom, bottom_right;
};
// The CP437 bytes of a style's border.
BoxGlyphs box_glyphs(BorderStyle style);

// Draws a box (border only) on the screen, nothing saved.
void draw_box(TextScreen& screen, int top, int left, int bottom, int right, BorderStyle style,
              uint8_t attr);

class WindowStack {
 public:
  struct Window {
    int top, left, bottom, right;  // whole rectangle
    BorderStyle style;
    uint8_t border_attr, fill_attr;
    // The interior.
    int in_top() const { return style == BorderStyle::kNone ? top : top + 1; }
    int in_left() const { return style == BorderStyle::kNone ? left : left + 1; }
    int in_bottom() const { return style == BorderStyle::kNone ? bottom : bottom - 1; }
    int in_right() const { return style == BorderStyle::kNone ? right : right - 1; }
    int in_rows() const { return in_bottom() - in_top() + 1; }
    int in_cols() const { return in_right() - in_left() + 1; }
  };

  explicit WindowStack(TextScreen& screen) : screen_(screen) {}

  enum class OpenResult { kOk, kBadRectangle };
  // Saves what the rectangle covers (and the cursor), draws the border and
  // fills the interior. The rectangle must lie on the screen, with room for
  // an interior inside a border.
  [[nodiscard]] OpenResult open(int top, int left, int bottom, int right, BorderStyle style,
                                uint8_t border_attr, uint8_t fill_attr);
  // Restores what the active window covered and the cursor; false if none open.
  bool close();
  void close_all();
  int depth() const { return static_cast<int>(stack_.size()); }
  // The active (topmost) window; nullptr when none is open.
  const Window* active() const { return stack_.empty() ? nullptr : &stack_.back().window; }

  // Text in the active window's interior at (row, col), clipped to the
  // interior; nothing when no window is open or the row is outside it.
  void print_at(int row, int col, std::string_view text, uint8_t attr);
  // Centred on an interior row.
  void print_centered(int row, std::string_view text, uint8_t attr);
  // A title on the top edge, starting `col` columns right of the top-left
  // corner; col < 0 centres it. Clipped to the edge between the corners.
  void title(std::string_view text, int col, uint8_t attr);
  // Text on the bottom edge, like title().
  void footer(std::string_view text, int col, uint8_t attr);
  // The interior in the fill attribute.
  void clear();
  // The screen cursor at an interior position (clamped to the interior).
  void set_cursor(int row, int col);

  TextScreen& screen() { return screen_; }

 private:
  struct Saved {
    Window window;
    std::vector<Cell> under;  // rows top..bottom, cols left..right
    int cursor_row, cursor_col;
    bool cursor_visible;
  };
  void edge_text(int row, std::string_view text, int col, uint8_t attr);

  TextScreen& screen_;
  std::vector<Saved> stack_;
};

// Key push-back over a console: a key pushed back is the next one read, so
// that the key which opens an edit becomes the edit's first keystroke.
class KeyReader {
 public:
  explicit KeyReader(Console& console) : console_(console) {}
  void push_back(PcKey key) { pushed_ = key; }
  // The pushed-back key, else the console's next key, if any.
  std::optional<PcKey> poll();
  // Drops the pushed-back key and every key waiting at the console.
  void discard_waiting();
  // Drops only the pushed-back key.
  void forget_pushed() { pushed_.reset(); }

 private:
  Console& console_;
  std::optional<PcKey> pushed_;
};

// The monochrome mapping of a colour attribute: a green, cyan, brown or
// light grey background becomes black on light grey (blink kept); any other
// becomes light grey on black with the bright and blink bits kept, dark grey
// becoming plain light grey.
uint8_t monochrome_attr(uint8_t attr);

// A vertical bar menu: one entry per row from `top`, each a cell `width`
// columns wide from `left` with its text `text_offset` columns into it.
// Up and Down move the bar (wrapping), Home and End go to the first and the
// last entry, Enter chooses the entry under the bar, and an entry's letter
// (either case) moves the bar there and chooses it.
class BarMenu {
 public:
  struct Item {
    std::string text;
    char letter;
  };
  BarMenu(int top, int left, int width, int text_offset, uint8_t attr, uint8_t bar_attr)
      : top_(top), left_(left), width_(width), text_offset_(text_offset), attr_(attr),
        bar_attr_(bar_attr) {}
  void add(std::string text, char letter) { items_.push_back({std::move(text), letter}); }

  enum class Result { kIgnored, kMoved, kChosen };
  // Moves the bar or chooses; the caller redraws after kMoved.
  Result handle(PcKey key);
  void draw(TextScreen& screen) const;

  int selected() const { return selected_; }
  void select(int index);
  int size() const { return static_cast<int>(items_.size()); }

 private:
  int top_, left_, width_, text_offset_;
  uint8_t attr_, bar_attr_;
  std::vector<Item> items_;
  int selected_ = 0;
};

// A formatted line input at a screen position: up to `width` characters,
// each one tested by `accepts` (after upper-casing when `upper`); what is
// accepted is echoed, a character that does not fit is ignored without a
// sound. Backspace removes the last character typed, Enter ends the entry
// (even an empty one); ESC and keys without a character are ignored. When
// the entry is full only Enter and Backspace do anything. The cursor is shown
// at the next position while the entry is open.
class LineInput {
 public:
  LineInput(TextScreen& screen, int row, int col, int width, uint8_t attr,
            std::function<bool(char)> accepts, bool upper);
  enum class Result { kGoing, kDone };
  Result handle(PcKey key);
  const std::string& text() const { return text_; }
  bool done() const { return done_; }

 private:
  void place_cursor();
  TextScreen& screen_;
  int row_, col_, width_;
  uint8_t attr_;
  std::function<bool(char)> accepts_;
  bool upper_;
  std::string text_;
  bool done_ = false;
};

}  // namespace kestro
