// Output to the local screen and the caller: plain and ANSI text, single
// characters, the numbered colours, clear screen, erase, cursor position.
//
// The local copy goes to the TextScreen: door_print and door_putc the way
// the BIOS teletype wrote (control codes performed or shown, wrap at column
// 80), door_print_ansi, colours and clear screen through the ANSI
// interpreter (the original's DOS console driver). The caller's copy goes to
// the serial side (door_serial.cc). Where output goes is decided by
// screen_on, remote_off and local_visit.
#include <cstdio>
#include <cstring>

#include "formats/drop_info.h"
#include "terminal/ansi.h"
#include "terminal/console.h"
#include "terminal/screen.h"
#include "runtime/door_runtime.h"

namespace kestro {

namespace {

constexpr int kColorCount = 18;
// The ANSI text of each colour number; the local attribute is the number.
constexpr std::string_view kColorText[kColorCount] = {
    "\x1b[0m",    "\x1b[34;40m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m",    "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m",  "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m",    "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m",  "\x1b[1;33m", "\x1b[1;37m", "\x1b[0;30;47m", "\x1b[0;31;47m",
};

constexpr std::string_view kNewline = "\r\n";
constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kEraseOne = "\b \b";

}  // namespace

// Texts end at a NUL the way the original's C strings did.
std::string_view DoorRuntime::to_nul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

TextScreen& DoorRuntime::screen() { return console_.screen(); }

uint8_t DoorRuntime::local_attribute() const { return console_.screen().attribute(); }
void DoorRuntime::set_local_attribute(uint8_t attribute) { screen().set_attribute(attribute); }

void DoorRuntime::local_bios(std::string_view text) {
  // The teletype writes every byte in the current attribute and wraps past
  // column 80 with a line feed, as the original's character writes did.
  TextScreen& s = screen();
  for (char c : text) s.teletype(static_cast<uint8_t>(c));
}

void DoorRuntime::local_dos(std::string_view text) {
  TextScreen& s = screen();
  // While the status rows are protected (the window ends above them) an
  // erase sequence in the door's output must not wipe them; cursor moves
  // and scrolling are kept off them by the screen's guard already. A text
  // without a sequence is the teletype's alone, and what it wrote stands.
  if (s.window_bottom() >= kScreenRows - 2) {
    ansi_->feed(text);
    return;
  }
  constexpr std::size_t kRowBytes = kScreenCols * sizeof(Cell);
  std::array<Cell, 2 * kScreenCols> rows;
  std::memcpy(rows.data(), s.row_cells(kScreenRows - 2), kRowBytes);
  std::memcpy(rows.data() + kScreenCols, s.row_cells(kScreenRows - 1), kRowBytes);
  (void)s.take_changed_rows();
  ansi_->feed(text);
  const std::bitset<kScreenRows> changed = s.take_changed_rows();
  if (!changed[kScreenRows - 2] && !changed[kScreenRows - 1]) return;  // as a rule
  if (text.find('\x1b') == std::string_view::npos) return;
  for (int c = 0; c < kScreenCols; ++c) {
    if (!(s.cell(kScreenRows - 2, c) == rows[c]))
      s.write_char_attr(kScreenRows - 2, c, rows[c].ch, rows[c].attr);
    if (!(s.cell(kScreenRows - 1, c) == rows[kScreenCols + c]))
      s.write_char_attr(kScreenRows - 1, c, rows[kScreenCols + c].ch, rows[kScreenCols + c].attr);
  }
}

void DoorRuntime::local_print(std::string_view text) { local_bios(to_nul(text)); }

void DoorRuntime::door_print(std::string_view text) {
  text = to_nul(text);
  if (screen_on) local_bios(text);
  if (!remote_off) send_string(text);
}

void DoorRuntime::door_print_caller_only(std::string_view text, std::string_view local_note) {
  text = to_nul(text);
  if (local_visit) {
    // The caller is the one at the local screen.
    if (screen_on) local_bios(text);
    return;
  }
  if (screen_on) local_bios(to_nul(local_note));
  if (!remote_off) send_string(text);
}

void DoorRuntime::door_print_ansi(std::string_view text) {
  text = to_nul(text);
  if (screen_on) local_dos(text);
  if (!remote_off) send_string(text);
}

void DoorRuntime::door_putc(char c) {
  if (screen_on) local_bios(std::string_view(&c, 1));
  send_char(static_cast<uint8_t>(c));
}

void DoorRuntime::door_print_list(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) door_print(t);
}

void DoorRuntime::door_newline() { door_print(kNewline); }

void DoorRuntime::door_color(int colour) {
  const bool ansi = drop_ && (drop_->caller_ansi & 1) != 0;
  if (!ansi || colour < 0 || colour >= kColorCount) colour = 7;
  set_local_attribute(static_cast<uint8_t>(colour));
  if (drop_ && drop_->caller_ansi != 0) {
    door_print_ansi(kColorText[colour]);
  } else {
    // The local console driver still takes the colour; the caller gets nothing.
    local_dos(kColorText[colour]);
  }
}

void DoorRuntime::door_cls() {
  if (exit_pending) return;
  if (graphics_on) {
    door_print_ansi(kClearScreen);
  } else {
    if (!remote_off) send_string("\f");
    local_dos(kClearScreen);
  }
  // The console driver clears all 25 rows; the status rows come back at once
  // instead of at the next minute's refresh.
  door_status_clear();
  door_status_draw();
}

void DoorRuntime::door_erase(int count) {
  for (int i = 0; i < count; ++i) door_print(kEraseOne);
}

void DoorRuntime::door_gotoxy(int row, int column) {
  if (!graphics_on || row < 1 || row > 25 || column < 1 || column > 80) return;
  char text[16];
  std::snprintf(text, sizeof text, "\x1b[%d;%dH", row, column);
  door_print_ansi(text);
}

void DoorRuntime::door_clear_eol() {
  if (graphics_on) door_print_ansi("\x1b[K");
}

void DoorRuntime::door_printf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  door_print_ansi(text);
}

}  // namespace kestro
