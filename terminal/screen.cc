// The in-memory PC text screen and its BIOS-like services.
#include "terminal/screen.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cp437.h"

namespace kestro {
namespace {

int clamp_row(int row) { return std::clamp(row, 0, kScreenRows - 1); }
int clamp_col(int col) { return std::clamp(col, 0, kScreenCols - 1); }

// CR, LF, BS and BEL: what the teletype performs instead of writing.
constexpr bool teletype_control(uint8_t b) {
  return b <= 0x0D && ((1u << b) & ((1u << 0x07) | (1u << 0x08) | (1u << 0x0A) | (1u << 0x0D))) != 0;
}

// The first of [p, end) that is a teletype control or `stop`, else end. The
// controls are all at or below 0Dh, which a vector compare finds 16 bytes at
// a time (with a stop above them, everything at or below the stop).
const uint8_t* find_control(const uint8_t* p, const uint8_t* end, uint8_t stop) {
  auto wanted = [stop](uint8_t b) { return teletype_control(b) || b == stop; };
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(std::max<uint8_t>(stop, 0x0D)));
    // The candidates among the 16 bytes at q, from its byte `from` on.
    auto look = [&](const uint8_t* q, int from) -> const uint8_t* {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)) & (0xFFFF << from);
      for (; low != 0; low &= low - 1) {
        const uint8_t* at = q + __builtin_ctz(static_cast<unsigned>(low));
        if (wanted(*at)) return at;
      }
      return nullptr;
    };
    for (; end - p >= 16; p += 16)
      if (const uint8_t* at = look(p, 0)) return at;
    // The last few bytes: the 16 that end at `end`, those before p already seen.
    if (p == end) return end;
    const uint8_t* at = look(end - 16, static_cast<int>(16 - (end - p)));
    return at ? at : end;
  }
#endif
  while (p < end && !wanted(*p)) ++p;
  return p;
}

// The cells of n bytes in one attribute written over `out`; true when any
// of them was not that cell already.
bool store_cells(Cell* out, const uint8_t* bytes, std::size_t n, uint8_t attr) {
#if defined(__SSE2__)
  static_assert(sizeof(Cell) == 2);
  if (n >= 16) {
    const __m128i a = _mm_set1_epi8(static_cast<char>(attr));
    int same = 0xFFFF;
    auto store16 = [&](std::size_t i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i lo = _mm_unpacklo_epi8(v, a), hi = _mm_unpackhi_epi8(v, a);
      __m128i* const at = reinterpret_cast<__m128i*>(out + i);
      same &= _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(lo, _mm_loadu_si128(at)),
                                              _mm_cmpeq_epi8(hi, _mm_loadu_si128(at + 1))));
      _mm_storeu_si128(at, lo);
      _mm_storeu_si128(at + 1, hi);
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) store16(i);
    // The last few: the 16 that end at n again (those written already compare equal).
    if (i < n) store16(n - 16);
    return same != 0xFFFF;
  }
#endif
  bool changed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Cell c{bytes[i], attr};
    changed = changed || !(out[i] == c);
    out[i] = c;
  }
  return changed;
}

// A whole row of one cell (8 cells a store where there is SSE2).
void fill_row(Cell* row, Cell c) {
#if defined(__SSE2__)
  static_assert(kScreenCols % 8 == 0);
  const __m128i v = _mm_set1_epi16(static_cast<short>(c.ch | c.attr << 8));
  for (int i = 0; i < kScreenCols; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
#else
  std::fill(row, row + kScreenCols, c);
#endif
}

}  // namespace

Cell TextScreen::cell(int row, int col) const {
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return Cell{};
  return at(row, col);
}

std::string TextScreen::row_text(int row) const {
  std::string out;
  if (row < 0 || row >= kScreenRows) return out;
  out.reserve(kScreenCols);
  for (int c = 0; c < kScreenCols; ++c) out.push_back(static_cast<char>(at(row, c).ch));
  size_t end = out.find_last_not_of(' ');
  out.resize(end == std::string::npos ? 0 : end + 1);
  return out;
}

void TextScreen::put(int row, int col, Cell c) {
  Cell& dst = at(row, col);
  if (dst == c) return;
  dst = c;
  dirty_.set(row);
  changed();
}

void TextScreen::set_cursor(int row, int col) {
  row = clamp_row(row);
  col = clamp_col(col);
  if (guard_below_window_ && row > window_bottom_) {
    // As the door's video hook: the first move to a given row below the
    // window scrolls the window once; later moves to the same row just land
    // on the window's bottom row.
    if (row != last_redirected_row_) {
      scroll_up(window_top_, 0, window_bottom_, kScreenCols - 1, 1, kDefaultAttr);
      last_redirected_row_ = row;
    }
    row = window_bottom_;
  }
  if (row == cursor_row_ && col == cursor_col_) return;
  cursor_row_ = row;
  cursor_col_ = col;
  changed();
}

void TextScreen::set_cursor_visible(bool visible) {
  if (visible == cursor_visible_) return;
  cursor_visible_ = visible;
  changed();
}

void TextScreen::line_feed() {
  if (cursor_row_ >= window_bottom_) {
    // scroll_up of the window by one line, which needs no clipping: the
    // window is on the screen and guards nothing of its own.
    scroll_rows(window_top_, window_bottom_, 1, true, kDefaultAttr);
  } else {
    ++cursor_row_;
    changed();
  }
}

void TextScreen::teletype(uint8_t ch) {
  switch (ch) {
    case 0x0D:
      if (cursor_col_ != 0) {
        cursor_col_ = 0;
        changed();
      }
      return;
    case 0x0A:
      line_feed();
      return;
    case 0x08:
      if (cursor_col_ > 0) {
        --cursor_col_;
        changed();
      }
      return;
    case 0x07:
      ++bell_count_;
      return;
    default:
      break;
  }
  put(cursor_row_, cursor_col_, Cell{ch, attribute_});
  if (cursor_col_ + 1 < kScreenCols) {
    ++cursor_col_;
    changed();
  } else {
    cursor_col_ = 0;
    changed();
    line_feed();
  }
}

void TextScreen::teletype_text(std::string_view bytes) { teletype_until(bytes, 0x0D); }

std::size_t TextScreen::teletype_until(std::string_view bytes, uint8_t stop) {
  const auto* const begin = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* p = begin;
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (*p == stop && !teletype_control(stop)) break;
    // The teletype's four controls and the wrap one by one; the bytes that
    // are written as they are, up to the row's end, into the row in one pass.
    if (teletype_control(*p) || cursor_col_ == kScreenCols - 1) {
      teletype(*p++);
      continue;
    }
    const uint8_t* const row_end = p + std::min<std::ptrdiff_t>(end - p, kScreenCols - cursor_col_ - 1);
    const uint8_t* const run = find_control(p, row_end, stop);
    const std::size_t n = static_cast<std::size_t>(run - p);
    if (store_cells(&at(cursor_row_, cursor_col_), p, n, attribute_)) {
      dirty_.set(cursor_row_);
      changed();
    }
    cursor_col_ += static_cast<int>(n);
    changed();
    p = run;
  }
  return static_cast<std::size_t>(p - begin);
}

void TextScreen::write_char_attr(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
  put(row, col, Cell{ch, attr});
}

void TextScreen::write_text(int row, int col, std::string_view bytes, uint8_t attr) {
  if (row < 0 || row >= kScreenRows) return;
  for (size_t i = 0; i < bytes.size(); ++i) {
    int c = col + static_cast<int>(i);
    if (c >= kScreenCols) break;
    if (c < 0) continue;
    put(row, c, Cell{static_cast<uint8_t>(bytes[i]), attr});
  }
}

bool TextScreen::clip_scroll(int& top, int& left, int& bottom, int& right, int& lines) const {
  top = clamp_row(top);
  bottom = clamp_row(bottom);
  left = clamp_col(left);
  right = clamp_col(right);
  if (guard_below_window_ && bottom > window_bottom_) bottom = window_bottom_;
  if (top > bottom || left > right) return false;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  return true;
}

const CellGrid& TextScreen::cells() const {
  for (int r = 0; r < kScreenRows; ++r)
    std::memcpy(&view_[r * kScreenCols], &at(r, 0), kScreenCols * sizeof(Cell));
  return view_;
}

bool TextScreen::scroll_rows(int top, int bottom, int lines, bool up, uint8_t attr) {
  // Whole rows: the references of the rows that stay move, the rows that
  // leave come back blank at the other end; no cell is copied.
  const Cell blank{' ', attr};
  // Nothing changes when the rows are all one cell already (a blank window).
  bool all_blank = true;
  for (int r = top; r <= bottom && all_blank; ++r)
    all_blank = std::all_of(&at(r, 0), &at(r, 0) + kScreenCols, [&](const Cell& c) { return c == blank; });
  if (all_blank) return false;
  uint8_t* const first = rows_.data() + top;
  uint8_t* const last = rows_.data() + bottom + 1;
  if (lines == 1 && up) {  // a line feed at the window's bottom, as a rule
    const uint8_t leaving = *first;
    std::memmove(first, first + 1, static_cast<std::size_t>(last - first - 1));
    last[-1] = leaving;
  } else {
    std::rotate(first, up ? first + lines : last - lines, last);
  }
  const int from = up ? bottom - lines + 1 : top;
  for (int r = from; r < from + lines; ++r) fill_row(&at(r, 0), blank);
  dirty_ |= std::bitset<kScreenRows>(((1ul << (bottom + 1)) - 1) & ~((1ul << top) - 1));
  changed();
  return true;
}

void TextScreen::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  if (!clip_scroll(top, left, bottom, right, lines)) return;
  if (left == 0 && right == kScreenCols - 1) {
    scroll_rows(top, bottom, lines, true, attr);
    return;
  }
  for (int r = top; r <= bottom; ++r) {
    int src = r + lines;
    for (int c = left; c <= right; ++c) put(r, c, src <= bottom ? at(src, c) : Cell{' ', attr});
  }
}

void TextScreen::scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  if (!clip_scroll(top, left, bottom, right, lines)) return;
  if (left == 0 && right == kScreenCols - 1) {
    scroll_rows(top, bottom, lines, false, attr);
    return;
  }
  for (int r = bottom; r >= top; --r) {
    int src = r - lines;
    for (int c = left; c <= right; ++c) put(r, c, src >= top ? at(src, c) : Cell{' ', attr});
  }
}

void TextScreen::clear_region(int top, int left, int bottom, int right, uint8_t attr) {
  top = clamp_row(top);
  bottom = clamp_row(bottom);
  left = clamp_col(left);
  right = clamp_col(right);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) put(r, c, Cell{' ', attr});
}

void TextScreen::clear(uint8_t attr) {
  clear_region(0, 0, kScreenRows - 1, kScreenCols - 1, attr);
  if (cursor_row_ != 0 || cursor_col_ != 0) {
    cursor_row_ = 0;
    cursor_col_ = 0;
    changed();
  }
}

void TextScreen::set_scroll_window(int top, int bottom) {
  top = clamp_row(top);
  bottom = clamp_row(bottom);
  if (top > bottom) std::swap(top, bottom);
  window_top_ = top;
  window_bottom_ = bottom;
}

ScreenSnapshot TextScreen::save() const {
  ScreenSnapshot s;
  s.cells = cells();
  s.cursor_row = cursor_row_;
  s.cursor_col = cursor_col_;
  s.cursor_visible = cursor_visible_;
  s.attribute = attribute_;
  s.window_top = window_top_;
  s.window_bottom = window_bottom_;
  return s;
}

void TextScreen::restore(const ScreenSnapshot& s) {
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenCols; ++c) put(r, c, s.at(r, c));
  if (cursor_row_ != s.cursor_row || cursor_col_ != s.cursor_col || cursor_visible_ != s.cursor_visible)
    changed();
  cursor_row_ = clamp_row(s.cursor_row);
  cursor_col_ = clamp_col(s.cursor_col);
  cursor_visible_ = s.cursor_visible;
  attribute_ = s.attribute;
  set_scroll_window(s.window_top, s.window_bottom);
}

std::string screen_text_to_last_row(const TextScreen& screen, int rows) {
  int last = rows - 1;
  while (last >= 0 && screen.row_text(last).empty()) --last;
  std::string out;
  for (int r = 0; r <= last; ++r) {
    out += cp437_to_utf8(screen.row_text(r));
    out += '\n';
  }
  return out;
}

}  // namespace kestro
