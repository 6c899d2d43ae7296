// The renderer: the pure frame diff, the attribute mapping and the ncursesw
// backend that puts a TextScreen on the host terminal.
#include "terminal/renderer.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

#include <ncursesw/curses.h>

#include "platform/cp437.h"

// curses.h defines a few short names as macros; none that we use.
#undef clear
#undef erase
#undef move
#undef refresh
#undef timeout

namespace kestro {

FrameDiff new_frame(const ScreenSnapshot* last, const ScreenSnapshot& now, int max_gap) {
  FrameDiff diff;
  diff.cursor_row = now.cursor_row;
  diff.cursor_col = now.cursor_col;
  diff.cursor_visible = now.cursor_visible;
  if (last == nullptr) {
    diff.full = true;
    diff.cursor_changed = true;
    for (int r = 0; r < kScreenRows; ++r) {
      CellRun run{r, 0, {}};
      run.cells.assign(now.cells.begin() + r * kScreenCols, now.cells.begin() + (r + 1) * kScreenCols);
      diff.runs.push_back(std::move(run));
    }
    return diff;
  }
  diff.cursor_changed = last->cursor_row != now.cursor_row || last->cursor_col != now.cursor_col ||
                        last->cursor_visible != now.cursor_visible;
  for (int r = 0; r < kScreenRows; ++r) {
    int c = 0;
    while (c < kScreenCols) {
      if (last->at(r, c) == now.at(r, c)) {
        ++c;
        continue;
      }
      // A run starts here; it goes on over short stretches of equal cells.
      int start = c, end = c;  // end: last changed cell in the run
      for (int k = c + 1; k < kScreenCols; ++k) {
        if (!(last->at(r, k) == now.at(r, k))) {
          if (k - end - 1 > max_gap) break;
          end = k;
        }
      }
      CellRun run{r, start, {}};
      for (int k = start; k <= end; ++k) run.cells.push_back(now.at(r, k));
      diff.runs.push_back(std::move(run));
      c = end + 1;
    }
  }
  return diff;
}

int pc_to_curses_color(int pc) {
  // Bit 0 blue, 1 green, 2 red on the PC; curses has red as 1 and blue as 4.
  int base = pc & 7;
  int mapped = ((base & 1) << 2) | (base & 2) | ((base & 4) >> 2);
  return mapped | (pc & 8);
}

TermAttr map_attribute(uint8_t attr, ColorDepth depth, bool can_blink) {
  TermAttr t;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  t.blink = blink && can_blink;
  switch (depth) {
    case ColorDepth::k16:
      t.fg = pc_to_curses_color(fg);
      // Without a blink of its own the terminal shows it as a bright
      // background, as a PC with blink off did.
      t.bg = pc_to_curses_color(bg | (blink && !can_blink ? 8 : 0));
      break;
    case ColorDepth::k8:
      t.fg = pc_to_curses_color(fg & 7);
      t.bold = (fg & 8) != 0;
      t.bg = pc_to_curses_color(bg);
      break;
    case ColorDepth::kNone:
      t.fg = 7;
      t.bg = 0;
      t.bold = (fg & 8) != 0;
      // Any background colour stands out as reverse video (the status rows).
      t.reverse = bg != 0;
      break;
  }
  return t;
}

namespace {

SCREEN* as_screen(void* p) { return static_cast<SCREEN*>(p); }

// Writes a terminfo string with any "$<..>" padding left out (the terminals
// we meet need none).
void put_cap(FILE* out, const char* s) {
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = std::strchr(p, '>');
      if (q != nullptr) {
        p = q;
        continue;
      }
    }
    std::fputc(*p, out);
  }
}

const char* cap(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
}

bool utf8_locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

}  // namespace

std::unique_ptr<TerminalRenderer> TerminalRenderer::open(FILE* out, FILE* in, const char* term_type,
                                                         std::string* why) {
  // ncursesw writes wide characters in the locale's encoding: the glyphs of
  // the code page need UTF-8.
  std::setlocale(LC_CTYPE, "");
  if (!utf8_locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
  const char* type = term_type != nullptr ? term_type : std::getenv("TERM");
  const std::string named = type != nullptr ? std::string("TERM=") + type : "";
  if (type == nullptr || *type == '\0') {
    if (why != nullptr) *why = "TERM is not set";
    return nullptr;
  }
  SCREEN* scr = newterm(type, out, in);
  if (scr == nullptr) {
    if (why != nullptr) *why = named + " is not known to terminfo";
    return nullptr;
  }
  set_term(scr);
  // A terminal that cannot put the cursor where it is told (TERM=dumb) would
  // show every screen as one garbled line: it is no screen for us.
  const char* cup = tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(scr);
    if (why != nullptr) *why = named + " cannot place the cursor";
    return nullptr;
  }
  std::unique_ptr<TerminalRenderer> r(new TerminalRenderer());
  r->screen_ = scr;
  r->out_ = out;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  set_escdelay(25);
  typeahead(-1);
  r->init_colors();
  r->can_blink_ = cap("blink") != nullptr;
  return r;
}

TerminalRenderer::~TerminalRenderer() {
  if (screen_ == nullptr) return;
  set_term(as_screen(screen_));
  if (suspended_) reset_prog_mode();
  curs_set(1);
  endwin();
  delscreen(as_screen(screen_));
}

void TerminalRenderer::init_colors() {
  if (!has_colors() || start_color() == ERR) {
    depth_ = ColorDepth::kNone;
    return;
  }
  depth_ = COLORS >= 16 ? ColorDepth::k16 : ColorDepth::k8;
}

int TerminalRenderer::pair_for(const TermAttr& a) {
  if (depth_ == ColorDepth::kNone) return 0;
  // Pairs are made when first needed; a screen rarely shows more than a few
  // dozen combinations, and 8-colour terminals have only 64 pairs.
  const int key = a.fg * 16 + a.bg;
  if (pair_of_[key] != 0) return pair_of_[key];
  if (next_pair_ >= COLOR_PAIRS || next_pair_ >= 32767) return 0;
  if (init_pair(static_cast<short>(next_pair_), static_cast<short>(a.fg), static_cast<short>(a.bg)) == ERR)
    return 0;
  pair_of_[key] = static_cast<short>(next_pair_);
  return next_pair_++;
}

void TerminalRenderer::apply(const FrameDiff& diff) {
  if (diff.full) clearok(curscr, TRUE);
  for (const CellRun& run : diff.runs) {
    if (run.row >= LINES) continue;
    for (size_t i = 0; i < run.cells.size(); ++i) {
      int col = run.col + static_cast<int>(i);
      if (col >= COLS) break;
      const Cell& cell = run.cells[i];
      TermAttr ta = map_attribute(cell.attr, depth_, can_blink_);
      attr_t attrs = A_NORMAL;
      if (ta.bold) attrs |= A_BOLD;
      if (ta.reverse) attrs |= A_REVERSE;
      if (ta.blink) attrs |= A_BLINK;
      wchar_t wstr[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), 0};
      cchar_t cc;
      setcchar(&cc, wstr, attrs, static_cast<short>(pair_for(ta)), nullptr);
      // The bottom-right cell reports an error (the cursor cannot advance)
      // yet is drawn.
      mvwadd_wch(stdscr, run.row, col, &cc);
    }
  }
}

void TerminalRenderer::draw(const TextScreen& screen) {
  if (suspended_) return;
  set_term(as_screen(screen_));
  if (screen.bell_count() != shown_bells_) {
    shown_bells_ = screen.bell_count();
    ::beep();
  }
  if (shown_ && screen.change_count() == shown_change_) return;
  ScreenSnapshot now = screen.save();
  FrameDiff diff = new_frame(shown_ ? &*shown_ : nullptr, now);
  apply(diff);
  curs_set(now.cursor_visible ? 1 : 0);
  wmove(stdscr, std::min(now.cursor_row, LINES - 1), std::min(now.cursor_col, COLS - 1));
  wrefresh(stdscr);
  shown_ = now;
  shown_change_ = screen.change_count();
}

void TerminalRenderer::redraw_all(const TextScreen& screen) {
  shown_.reset();
  draw(screen);
}

void TerminalRenderer::beep() {
  set_term(as_screen(screen_));
  ::beep();
}

void TerminalRenderer::suspend(const TextScreen& screen) {
  if (suspended_) return;
  draw(screen);
  set_term(as_screen(screen_));
  // curses stays on its screen (no endwin, which would leave an alternate
  // screen and hide the status rows); the terminal modes go back to what the
  // shell had, and rows 1-23 become the only scrolling part.
  const int bottom = std::min(kScreenRows - 3, LINES - 1);
  std::fflush(out_);
  put_cap(out_, cap("sgr0"));
  if (const char* csr = cap("csr")) put_cap(out_, tiparm(csr, 0, bottom));
  if (const char* cup = cap("cup"))
    put_cap(out_, tiparm(cup, std::min(screen.cursor_row(), bottom), screen.cursor_col()));
  put_cap(out_, cap("cnorm"));
  put_cap(out_, cap("rmkx"));
  std::fflush(out_);
  reset_shell_mode();
  suspended_ = true;
}

void TerminalRenderer::resume(const TextScreen& screen) {
  if (!suspended_) return;
  set_term(as_screen(screen_));
  reset_prog_mode();
  if (const char* csr = cap("csr")) put_cap(out_, tiparm(csr, 0, LINES - 1));
  put_cap(out_, cap("smkx"));
  std::fflush(out_);
  suspended_ = false;
  redraw_all(screen);
}

std::optional<TerminalRenderer::Input> TerminalRenderer::read_input() {
  if (suspended_) return std::nullopt;
  set_term(as_screen(screen_));
  wint_t wc = 0;
  int r = wget_wch(stdscr, &wc);
  if (r == ERR) return std::nullopt;
  return Input{r == KEY_CODE_YES, static_cast<uint32_t>(wc)};
}

}  // namespace kestro
