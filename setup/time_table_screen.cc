// KSTSETUP's long-distance time table screen: seven days of three periods,
// each a start and an end typed as four digits of the 24-hour clock.
#include <cstdlib>

#include "setup/config_text.h"
#include "setup/editor.h"

namespace kestro {
namespace {

// Shows the call times as a grid of text cells and lets the user move through it and retype them.
// time_table() fills table_ on the first opening, draws the fixed parts once, then loops: repaint
// the cells, read a key, move or edit. edit_cell() changes one cell of table_ and returns only
// with a valid time. The loop works on the text alone; config_ gets the times in one pass on the
// way out.
constexpr uint8_t kBlue = 0x01, kLightBlue = 0x09, kLightGreen = 0x0A, kYellow = 0x0E,
                  kBrightWhite = 0x0F, kYellowOnRed = 0x4E, kHighlight = 0x70, kLightGrey = 0x07;

constexpr char kKeyLine[] =
    " [ESC] = Exit   [PGDN] = Foward   [PGUP] = Backward   [\x18\x19-ENTER] = Next Field ";

struct PanelLine {
  int row;
  const char* text;
};
constexpr PanelLine kPanel[] = {
    {3, "Set Days & Times Long Distance "}, {4, "calling is allowed. Use the 24 "},
    {5, "hour clock method to set times "},  {7, "Use ARROW KEYS  to move within "},
    {8, "each DAY'S FIELD. Use the PGUP "},  {9, "PGDN KEYS to move to different "},
    {10, "DAYS.  Press any DIGIT to EDIT "}, {11, "any FIELD."},
    {13, " 24 Hour Clock Examples:"},        {15, " 1:00pm = 1300   1:00am = 0100 "},
    {17, " 9:00pm = 2100   9:00am = 0900 "}, {19, " 9:15pm = 2115   9:15am = 0915 "},
    {21, "11:59pm = 2359  12:01am = 0001 "},
};

constexpr int kStartCol = 24, kEndCol = 38;
// Days are stacked without a gap, three rows each: day 2, period 1 lands on row 3 + 6 + 1 = 10.
// The factor has to match kLdPeriods, or the days would overlap or drift apart.
int cell_row(int day, int period) { return 3 + 3 * day + period; }
int cell_col(int column) { return column == 0 ? kStartCol : kEndCol; }

bool is_key(PcKey k, uint8_t scan_code) { return k.extended() && k.scan == scan_code; }
bool is_char(PcKey k, uint8_t ch) { return !k.extended() && k.ch == ch; }
bool is_digit(PcKey k) { return !k.extended() && k.ch >= '0' && k.ch <= '9'; }
// A digit of the main keyboard row (scan codes 02h-0Bh), not of the keypad.
bool is_main_row_digit(PcKey k) {
  // Scan code 0 passes too, so a digit that carries only its character is accepted.
  return is_digit(k) && (k.scan == 0 || (k.scan >= 0x02 && k.scan <= 0x0B));
}

}  // namespace

void Editor::draw_time_table() {
  screen_.clear();
  draw_box(screen_, 0, 0, 24, 79, BorderStyle::kDouble, a(kBlue));
  put(1, 36, "[ Long Distance Calling Time Table Setup ]", a(kYellowOnRed));
  put(24, 2, kKeyLine, a(kYellowOnRed));
  draw_box(screen_, 1, 44, 22, 77, BorderStyle::kDouble, a(kBlue));
  for (const PanelLine& l : kPanel) put(l.row, 47, l.text, a(kYellow));
  put(2, 5, "DAY             START TIME     END TIME", a(kLightBlue));
  for (int d = 0; d < kLdDays; ++d)
    put(cell_row(d, 0), 4, kLdDayNames[static_cast<std::size_t>(d)], a(kLightGreen));
}

void Editor::draw_cells(int day, int period, int column) {
  // The whole grid is repainted on each pass, which turns off the previous highlight and replaces
  // what was typed in a field with the text held in table_.
  for (int d = 0; d < kLdDays; ++d)
    for (int p = 0; p < kLdPeriods; ++p)
      for (int c = 0; c < 2; ++c) {
        const bool lit = d == day && p == period && c == column;
        put(cell_row(d, p), cell_col(c),
            table_[static_cast<std::size_t>(d)][static_cast<std::size_t>(p)][static_cast<std::size_t>(c)],
            a(lit ? kHighlight : kBrightWhite));
      }
}

// Starts from a blank field, not from the old text. Enter on a valid time is the one way out; ESC
// is ignored here.
bool Editor::edit_cell(int day, int period, int column) {
  const int row = cell_row(day, period), col = cell_col(column);
  put(row, col, "     ", a(kLightGrey));
  // This 0 is not shown; it makes Enter on an untouched field read as 0000.
  std::string digits = "0   ";
  int pos = 0;
  screen_.set_cursor_visible(true);
  for (;;) {
    // The cursor counts rows and columns from 0, put() from 1.
    screen_.set_cursor(row - 1, col - 1 + pos);
    const PcKey k = key();
    if (is_main_row_digit(k)) {
      digits[static_cast<std::size_t>(pos)] = static_cast<char>(k.ch);
      put(row, col + pos, std::string(1, static_cast<char>(k.ch)), a(kBrightWhite));
      // The position stops at the fourth place, so a fifth digit replaces the fourth and never
      // runs past the string.
      if (pos < 3) ++pos;
    } else if (is_char(k, kBackspaceChar)) {
      if (pos > 0) --pos;
      digits[static_cast<std::size_t>(pos)] = ' ';
      put(row, col + pos, " ", a(kBrightWhite));
    } else if (is_key(k, scan::kDel)) {
      digits[static_cast<std::size_t>(pos)] = ' ';
      put(row, col + pos, " ", a(kBrightWhite));
    } else if (is_key(k, scan::kLeft)) {
      if (pos > 0) --pos;
    } else if (is_key(k, scan::kRight)) {
      if (pos < 3) ++pos;
    } else if (is_char(k, kEnterChar)) {
      std::string t;
      for (char c : digits)
        if (c != ' ') t.push_back(c);
      // With blanks dropped, the rest is padded on the left: "930 " becomes 0930. digits stays
      // four long, so the pad count cannot go below zero.
      t.insert(0, 4 - t.size(), '0');
      // A refused time keeps its digits and cursor position, and the user goes on editing.
      if (valid_table_time(t)) {
        table_[static_cast<std::size_t>(day)][static_cast<std::size_t>(period)]
              [static_cast<std::size_t>(column)] = t;
        screen_.set_cursor_visible(false);
        return true;
      }
    }
  }
}

void Editor::time_table() {
  // Done once per editor: a later opening shows the text left in table_ and does not read config_
  // again.
  if (!table_opened_) {
    for (int d = 0; d < kLdDays; ++d)
      for (int p = 0; p < kLdPeriods; ++p) {
        const LdPeriod& e = config_.ld_time_table[static_cast<std::size_t>(d)][static_cast<std::size_t>(p)];
        auto& cell = table_[static_cast<std::size_t>(d)][static_cast<std::size_t>(p)];
        if (loaded_) {
          cell = {table_time_text(e.start), table_time_text(e.end)};
        } else {
          // A new configuration: callbacks all day, every day.
          cell = {"0000", p == 0 ? "2359" : "0000"};
        }
      }
    table_opened_ = true;
  }
  screen_.set_cursor_visible(false);
  draw_time_table();
  int day = 0, period = 0, column = 0;
  for (;;) {
    draw_cells(day, period, column);
    const PcKey k = key();
    if (is_key(k, scan::kUp)) {
      // Adding kLdPeriods - 1 steps back without a negative remainder. Up and Down wrap within the
      // same day.
      period = (period + kLdPeriods - 1) % kLdPeriods;
    } else if (is_key(k, scan::kDown) || is_char(k, kEnterChar)) {
      period = (period + 1) % kLdPeriods;
    } else if (is_key(k, scan::kLeft)) {
      column = 0;
    } else if (is_key(k, scan::kRight)) {
      column = 1;
    } else if (is_key(k, scan::kPgUp) || is_key(k, scan::kPgDn)) {
      day = (day + (is_key(k, scan::kPgUp) ? kLdDays - 1 : 1)) % kLdDays;
      period = 0;
      column = 0;
    } else if (is_char(k, kEscChar) || is_key(k, scan::kF10)) {
      break;
    } else if (is_digit(k)) {
      // The digit goes back so that edit_cell() reads it as its first key.
      push_back(k);
      edit_cell(day, period, column);
      // After an edit the highlight moves from start to end, then to the next period's start; past
      // the last period it enters the next day, and the last day leads to the first.
      if (column == 0) {
        column = 1;
      } else {
        column = 0;
        if (++period == kLdPeriods) {
          period = 0;
          day = (day + 1) % kLdDays;
        }
      }
    }
  }
  // Whatever the screen shows is kept: ESC and F10 alike.
  for (int d = 0; d < kLdDays; ++d)
    for (int p = 0; p < kLdPeriods; ++p) {
      const auto& cell = table_[static_cast<std::size_t>(d)][static_cast<std::size_t>(p)];
      // Base 10 is explicit because base 0 would take a leading zero as octal: "0915" is stored as
      // 915.
      config_.ld_time_table[static_cast<std::size_t>(d)][static_cast<std::size_t>(p)] = {
          static_cast<std::int16_t>(std::strtol(cell[0].c_str(), nullptr, 10)),
          static_cast<std::int16_t>(std::strtol(cell[1].c_str(), nullptr, 10))};
    }
  screen_.set_cursor_visible(true);
  screen_.clear();
}

}  // namespace kestro
