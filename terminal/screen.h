// The local screen: an in-memory 80 x 25 PC text screen in place of the
// video adapter and the BIOS video services the programs call.
//
// Cells hold one CP437 byte and one attribute (low nibble foreground 0-15,
// bits 4-6 background, bit 7 blink). Rows and columns are 0-based here; the
// programs' 1-based positions are converted by their callers. A scroll window
// (rows top..bottom, full width) confines the teletype's scrolling so that the
// status rows below it stay put. The renderer reads the cells and the dirty
// rows; nothing here knows about a real terminal.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestro {

constexpr int kScreenCols = 80, kScreenRows = 25;
constexpr uint8_t kDefaultAttr = 0x07;  // light grey on black

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = kDefaultAttr;
  friend bool operator==(const Cell&, const Cell&) = default;
};

using CellGrid = std::array<Cell, kScreenCols * kScreenRows>;

// A whole screen state: what save() returns and restore() puts back, and what
// the renderer compares.
struct ScreenSnapshot {
  CellGrid cells{};
  int cursor_row = 0;
  int cursor_col = 0;
  bool cursor_visible = true;
  uint8_t attribute = kDefaultAttr;
  int window_top = 0;
  int window_bottom = kScreenRows - 1;
  const Cell& at(int row, int col) const { return cells[row * kScreenCols + col]; }
  friend bool operator==(const ScreenSnapshot&, const ScreenSnapshot&) = default;
};

class TextScreen {
 public:
  TextScreen() = default;

  // ---- Reading --------------------------------------------------------------
  // Out-of-range positions read as a blank in attribute 07h.
  Cell cell(int row, int col) const;
  // The row's CP437 bytes with trailing blanks removed.
  std::string row_text(int row) const;
  uint8_t attr_at(int row, int col) const { return cell(row, col).attr; }
  uint8_t char_at(int row, int col) const { return cell(row, col).ch; }

  // ---- Cursor and attribute -----------------------------------------------
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  // Clamped to the screen. With the below-window guard on, a row below the
  // scroll window is moved into it (see set_guard_below_window).
  void set_cursor(int row, int col);
  bool cursor_visible() const { return cursor_visible_; }
  void set_cursor_visible(bool visible);
  // The teletype attribute: used for every character teletype() writes.
  uint8_t attribute() const { return attribute_; }
  void set_attribute(uint8_t attr) { attribute_ = attr; }

  // ---- BIOS video services ------------------------------------------------
  // Teletype output: CR to column 0, LF one row down (on or below the window's
  // bottom row it scrolls the window up instead, the cursor staying), BS one
  // column left (not past column 0), BEL counted in bell_count(). Every other
  // byte, control codes included, is written with the current attribute and
  // the cursor advances; past column 79 it wraps to column 0 with an LF.
  void teletype(uint8_t ch);
  void teletype_text(std::string_view bytes);
  // teletype_text up to the first `stop` byte (one that is not a control the
  // teletype performs): the number of bytes written, all of them when none
  // is a stop.
  std::size_t teletype_until(std::string_view bytes, uint8_t stop);
  // One character and attribute; the cursor does not move.
  void write_char_attr(int row, int col, uint8_t ch, uint8_t attr);
  // Bytes from (row, col) along the row, clipped at column 79; no cursor move.
  void write_text(int row, int col, std::string_view bytes, uint8_t attr);
  // Scroll the rectangle up/down by `lines`, filling with blanks in `attr`;
  // lines <= 0 or >= the height clears the rectangle (BIOS 06h/07h with AL=0).
  // Coordinates are clamped to the screen; an empty rectangle does nothing.
  void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr);
  void scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr);
  void clear_region(int top, int left, int bottom, int right, uint8_t attr);
  // The whole screen in `attr`, cursor home.
  void clear(uint8_t attr = kDefaultAttr);

  // ---- Scroll window --------------------------------------------------------
  // Rows top..bottom (clamped, top <= bottom). Teletype LF scrolls only these.
  void set_scroll_window(int top, int bottom);
  int window_top() const { return window_top_; }
  int window_bottom() const { return window_bottom_; }
  // The door keeps its status rows by hooking the video services: with the
  // guard on, a scroll whose bottom row is below the window's stops at the
  // window's bottom, and a cursor set below the window lands on the window's
  // bottom row (the first time for a given row the window scrolls up once).
  // Direct cell writes are never affected.
  void set_guard_below_window(bool on) { guard_below_window_ = on; last_redirected_row_ = -1; }
  bool guard_below_window() const { return guard_below_window_; }

  // ---- Bell ---------------------------------------------------------------
  uint64_t bell_count() const { return bell_count_; }

  // ---- Save and restore -----------------------------------------------------
  ScreenSnapshot save() const;
  void restore(const ScreenSnapshot& snapshot);

  // ---- Change tracking for the renderer -------------------------------------
  // Bumped on every change of a cell, the cursor or its visibility.
  uint64_t change_count() const { return change_count_; }
  bool row_dirty(int row) const { return row >= 0 && row < kScreenRows && dirty_[row]; }
  bool any_dirty() const { return dirty_.any(); }
  void clear_dirty() { dirty_.reset(); }
  // The rows changed since the last call, kept apart from the renderer's
  // dirty rows for a caller that watches rows of its own (the door's status
  // rows). A row may be named that was rewritten as it was.
  std::bitset<kScreenRows> take_changed_rows() { return std::exchange(changed_rows_, {}); }
  // The whole grid in row order (a copy kept for the call: valid until the
  // next change).
  const CellGrid& cells() const;
  // The 80 cells of one row (0 <= row < 25), valid until the next change.
  const Cell* row_cells(int row) const { return &at(row, 0); }

 private:
  // Rows are kept by reference: row r is stored at rows_[r], so a scroll
  // moves the window's row references, not its cells.
  Cell& at(int row, int col) { return store_[rows_[row] * kScreenCols + col]; }
  const Cell& at(int row, int col) const { return store_[rows_[row] * kScreenCols + col]; }
  void put(int row, int col, Cell c);
  void line_feed();
  // A scroll of whole rows (the full width); false when nothing changed.
  bool scroll_rows(int top, int bottom, int lines, bool up, uint8_t attr);
  void changed() { ++change_count_; }
  void mark_rows(std::bitset<kScreenRows> rows) {
    dirty_ |= rows;
    changed_rows_ |= rows;
  }
  // Clips a scroll's region to the screen (and above the guarded rows) and
  // its line count to the region's height; false when nothing is left.
  bool clip_scroll(int& top, int& left, int& bottom, int& right, int& lines) const;

  CellGrid store_{};
  std::array<uint8_t, kScreenRows> rows_ = [] {
    std::array<uint8_t, kScreenRows> r{};
    for (int i = 0; i < kScreenRows; ++i) r[i] = static_cast<uint8_t>(i);
    return r;
  }();
  mutable CellGrid view_{};
  std::bitset<kScreenRows> dirty_;
  std::bitset<kScreenRows> changed_rows_;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  bool cursor_visible_ = true;
  uint8_t attribute_ = kDefaultAttr;
  int window_top_ = 0;
  int window_bottom_ = kScreenRows - 1;
  bool guard_below_window_ = false;
  int last_redirected_row_ = -1;
  uint64_t bell_count_ = 0;
  uint64_t change_count_ = 0;
};

// The text of the first `rows` rows down to the last one that is not blank,
// in UTF-8, each row without its trailing blanks and ended by "\n": what a
// program leaves on the terminal's own screen when it ends.
std::string screen_text_to_last_row(const TextScreen& screen, int rows);

}  // namespace kestro
