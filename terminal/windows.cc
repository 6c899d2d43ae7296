// Stacked text windows with borders over a TextScreen.
#include "terminal/windows.h"

#include <algorithm>
#include <cctype>

namespace kestro {

// Draws bordered text windows on a character screen and runs the small menu and line-entry widgets
// used with them. WindowStack::open() copies the cells under a rectangle onto a stack before
// drawing over them, and close() writes that copy back, so the order of the stack is what keeps
// the screen correct. Printing, titles, clearing and cursor moves act on the topmost window and
// turn its interior coordinates into screen coordinates. BarMenu and LineInput hold their own
// state and advance by one key per handle() call, while KeyReader puts a one-key buffer in front
// of the console.
BoxGlyphs box_glyphs(BorderStyle style) {
  switch (style) {
    // The values fill BoxGlyphs by position: top-left, top, top-right, left, right, bottom-left,
    // bottom, bottom-right. Reordering the struct's fields would scramble the borders without a
    // compile error.
    case BorderStyle::kSingle: return {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9};
    case BorderStyle::kDouble: return {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC};
    case BorderStyle::kSingleTopDoubleSides: return {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD};
    // Lower half blocks along the top, left and right halves down the
    // sides, upper half blocks along the bottom.
    case BorderStyle::kHalfBlock: return {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF};
    case BorderStyle::kNone: break;
  }
  // Reached for kNone and for a value outside the enumeration, such as 3, which the styles skip.
  return {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}

void draw_box(TextScreen& s, int top, int left, int bottom, int right, BorderStyle style, uint8_t attr) {
  // Needs at least two rows and two columns, so that the four corners are different cells.
  if (style == BorderStyle::kNone || top >= bottom || left >= right) return;
  const BoxGlyphs g = box_glyphs(style);
  s.write_char_attr(top, left, g.top_left, attr);
  s.write_char_attr(top, right, g.top_right, attr);
  s.write_char_attr(bottom, left, g.bottom_left, attr);
  s.write_char_attr(bottom, right, g.bottom_right, attr);
  for (int c = left + 1; c < right; ++c) {
    s.write_char_attr(top, c, g.top, attr);
    s.write_char_attr(bottom, c, g.bottom, attr);
  }
  for (int r = top + 1; r < bottom; ++r) {
    s.write_char_attr(r, left, g.left, attr);
    s.write_char_attr(r, right, g.right, attr);
  }
}

WindowStack::OpenResult WindowStack::open(int top, int left, int bottom, int right, BorderStyle style,
                                          uint8_t border_attr, uint8_t fill_attr) {
  // A borderless window may be a single cell, but a bordered one must span two rows and two
  // columns. The same subtraction refuses reversed rectangles, since bottom - top is then
  // negative.
  const int min_span = style == BorderStyle::kNone ? 0 : 1;
  if (top < 0 || left < 0 || bottom >= kScreenRows || right >= kScreenCols || bottom - top < min_span ||
      right - left < min_span) {
    return OpenResult::kBadRectangle;
  }
  // The cells and cursor must be captured before draw_box() runs, or close() would put back this
  // window's own border.
  Saved saved{Window{top, left, bottom, right, style, border_attr, fill_attr}, {}, screen_.cursor_row(),
              screen_.cursor_col(), screen_.cursor_visible()};
  // Both edges are inclusive, hence the + 1: rows 2 to 5 and columns 10 to 14 make 4 * 5 = 20
  // cells.
  saved.under.reserve(static_cast<size_t>((bottom - top + 1) * (right - left + 1)));
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) saved.under.push_back(screen_.cell(r, c));
  stack_.push_back(std::move(saved));
  const Window& w = stack_.back().window;
  draw_box(screen_, top, left, bottom, right, style, border_attr);
  // A bordered window two rows high has no interior: with top 3 and bottom 4, in_top() is 4 and
  // in_bottom() is 3, so in_rows() is 0 and there is nothing to fill.
  if (w.in_rows() > 0 && w.in_cols() > 0)
    screen_.clear_region(w.in_top(), w.in_left(), w.in_bottom(), w.in_right(), fill_attr);
  return OpenResult::kOk;
}

bool WindowStack::close() {
  if (stack_.empty()) return false;
  // Moved into a local first because pop_back() destroys the stack's element, and w and the cell
  // loop still need it.
  Saved saved = std::move(stack_.back());
  stack_.pop_back();
  const Window& w = saved.window;
  size_t i = 0;
  // Must walk row by row, left to right, exactly as open() did, because i is the only link between
  // a saved cell and its position.
  for (int r = w.top; r <= w.bottom; ++r)
    for (int c = w.left; c <= w.right; ++c, ++i) {
      const Cell& cell = saved.under[i];
      screen_.write_char_attr(r, c, cell.ch, cell.attr);
    }
  screen_.set_cursor(saved.cursor_row, saved.cursor_col);
  screen_.set_cursor_visible(saved.cursor_visible);
  return true;
}

void WindowStack::close_all() {
  while (close()) {
  }
}

void WindowStack::print_at(int row, int col, std::string_view text, uint8_t attr) {
  const Window* w = active();
  if (w == nullptr || row < 0 || row >= w->in_rows()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    // Characters left of the interior are skipped, not shifted: "xyz" at column -2 shows only "z",
    // at column 0.
    if (c < 0) continue;
    if (c >= w->in_cols()) break;
    screen_.write_char_attr(w->in_top() + row, w->in_left() + c, static_cast<uint8_t>(text[i]), attr);
  }
}

void WindowStack::print_centered(int row, std::string_view text, uint8_t attr) {
  const Window* w = active();
  if (w == nullptr) return;
  // Text wider than the interior starts at column 0, so print_at() cuts only its right end.
  int col = std::max(0, (w->in_cols() - static_cast<int>(text.size())) / 2);
  print_at(row, col, text, attr);
}

void WindowStack::edge_text(int row, std::string_view text, int col, uint8_t attr) {
  const Window* w = active();
  if (w == nullptr) return;
  const int width = w->right - w->left + 1;
  // Centring uses the full width, corners included: two characters on an 80-column window start at
  // (80 - 2) / 2 = 39.
  int start = col < 0 ? w->left + std::max(0, (width - static_cast<int>(text.size())) / 2) : w->left + col;
  // Between the corners when there is a border.
  const int lo = w->style == BorderStyle::kNone ? w->left : w->left + 1;
  const int hi = w->style == BorderStyle::kNone ? w->right : w->right - 1;
  for (size_t i = 0; i < text.size(); ++i) {
    int c = start + static_cast<int>(i);
    // With a border, column 0 is the corner, so a character aimed there is dropped and the corner
    // glyph stays.
    if (c < lo) continue;
    if (c > hi) break;
    screen_.write_char_attr(row, c, static_cast<uint8_t>(text[i]), attr);
  }
}

void WindowStack::title(std::string_view text, int col, uint8_t attr) {
  if (const Window* w = active()) edge_text(w->top, text, col, attr);
}

void WindowStack::footer(std::string_view text, int col, uint8_t attr) {
  if (const Window* w = active()) edge_text(w->bottom, text, col, attr);
}

void WindowStack::clear() {
  const Window* w = active();
  if (w == nullptr || w->in_rows() <= 0 || w->in_cols() <= 0) return;
  screen_.clear_region(w->in_top(), w->in_left(), w->in_bottom(), w->in_right(), w->fill_attr);
}

void WindowStack::set_cursor(int row, int col) {
  const Window* w = active();
  // std::clamp is undefined when its upper bound is below the lower one, which an empty interior
  // would cause (0 and -1).
  if (w == nullptr || w->in_rows() <= 0 || w->in_cols() <= 0) return;
  screen_.set_cursor(w->in_top() + std::clamp(row, 0, w->in_rows() - 1),
                     w->in_left() + std::clamp(col, 0, w->in_cols() - 1));
}

std::optional<PcKey> KeyReader::poll() {
  if (pushed_) {
    // Copied out before reset() empties the slot, so a pushed-back key is delivered once.
    const PcKey k = *pushed_;
    pushed_.reset();
    return k;
  }
  return console_.poll_key();
}

void KeyReader::discard_waiting() {
  pushed_.reset();
  while (console_.poll_key()) {
  }
}

uint8_t monochrome_attr(uint8_t attr) {
  const uint8_t blink = attr & 0x80;
  const int bg = (attr >> 4) & 0x07;
  // Green, cyan, brown and light grey backgrounds were the light ones.
  if (bg == 2 || bg == 3 || bg == 6 || bg == 7) return static_cast<uint8_t>(0x70 | blink);
  const uint8_t fg = attr & 0x0F;
  // Dark grey is the bright bit with no colour bits, so keeping that bit would give 0x0F; dropping
  // it gives 0x07.
  const uint8_t bright = fg == 0x08 ? 0 : (attr & 0x08);
  return static_cast<uint8_t>(0x07 | bright | blink);
}

// ---- Bar menu ----------------------------------------------------------------

void BarMenu::select(int index) {
  if (items_.empty()) return;
  selected_ = std::clamp(index, 0, size() - 1);
}

BarMenu::Result BarMenu::handle(PcKey key) {
  // Without entries, wrapping or End would set selected_ to -1.
  if (items_.empty()) return Result::kIgnored;
  if (key.extended()) {
    switch (key.scan) {
      case scan::kUp: selected_ = selected_ == 0 ? size() - 1 : selected_ - 1; return Result::kMoved;
      case scan::kDown: selected_ = selected_ == size() - 1 ? 0 : selected_ + 1; return Result::kMoved;
      case scan::kHome: selected_ = 0; return Result::kMoved;
      case scan::kEnd: selected_ = size() - 1; return Result::kMoved;
      default: return Result::kIgnored;
    }
  }
  if (key.ch == kEnterChar) return Result::kChosen;
  const int typed = std::toupper(key.ch);
  // If two entries share a letter, the earlier one is chosen. The cast keeps toupper() away from
  // negative char values.
  for (int i = 0; i < size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(items_[static_cast<size_t>(i)].letter)) == typed) {
      selected_ = i;
      return Result::kChosen;
    }
  }
  return Result::kIgnored;
}

void BarMenu::draw(TextScreen& screen) const {
  for (int i = 0; i < size(); ++i) {
    const uint8_t a = i == selected_ ? bar_attr_ : attr_;
    const int row = top_ + i;
    // The blank strip gives the whole cell its attribute before the text goes on top. Every row is
    // repainted, which also removes the bar from the entry it left.
    screen.write_text(row, left_, std::string(static_cast<size_t>(width_), ' '), a);
    std::string_view text = items_[static_cast<size_t>(i)].text;
    const int room = std::max(0, width_ - text_offset_);
    screen.write_text(row, left_ + text_offset_, text.substr(0, static_cast<size_t>(room)), a);
  }
}

// ---- Line input ----------------------------------------------------------------

LineInput::LineInput(TextScreen& screen, int row, int col, int width, uint8_t attr,
                     std::function<bool(char)> accepts, bool upper)
    : screen_(screen), row_(row), col_(col), width_(std::max(0, width)), attr_(attr),
      accepts_(std::move(accepts)), upper_(upper) {
  // Never past the screen's last column.
  width_ = std::min(width_, std::max(0, kScreenCols - col_));
  place_cursor();
  screen_.set_cursor_visible(true);
}

void LineInput::place_cursor() {
  // A full entry that ends at the screen's edge would put the cursor one column too far, so it
  // rests on the last column.
  const int at = std::min(col_ + static_cast<int>(text_.size()), kScreenCols - 1);
  screen_.set_cursor(row_, at);
}

LineInput::Result LineInput::handle(PcKey key) {
  if (done_) return Result::kDone;
  if (key.extended()) return Result::kGoing;
  if (key.ch == kEnterChar) {
    done_ = true;
    return Result::kDone;
  }
  // Tested before the width check below, so that a full entry can still be shortened.
  if (key.ch == kBackspaceChar) {
    if (!text_.empty()) {
      text_.pop_back();
      // After pop_back(), size() is the index of the removed character, which is the cell to
      // blank.
      screen_.write_char_attr(row_, col_ + static_cast<int>(text_.size()), ' ', attr_);
      place_cursor();
    }
    return Result::kGoing;
  }
  if (key.ch == kEscChar || static_cast<int>(text_.size()) >= width_) return Result::kGoing;
  char ch = static_cast<char>(key.ch);
  // Upper-casing comes before the test, so a filter that lists only capitals also takes lower-case
  // typing.
  if (upper_) ch = static_cast<char>(std::toupper(key.ch));
  // An empty std::function throws when called, so without a filter every character is refused.
  if (!accepts_ || !accepts_(ch)) return Result::kGoing;
  // Written before push_back(), while size() is still the index of the new character's cell.
  screen_.write_char_attr(row_, col_ + static_cast<int>(text_.size()), static_cast<uint8_t>(ch), attr_);
  text_.push_back(ch);
  place_cursor();
  return Result::kGoing;
}

}  // namespace kestro
