// The text-window kit of KSTSETUP and KSTPURGE: stacked windows over a
// TextScreen. Opening a window saves the cells it covers and draws its box;
// closing it puts them back, so windows close in the reverse order of opening.
//
// Coordinates are 0-based screen rows and columns, the rectangle including
// the border. Text positions inside a window are relative to its interior
// (inside the border; the whole rectangle for style 5). A bar menu and a
// formatted line input are built on top of this elsewhere.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/screen.h"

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

}  // namespace kestro
