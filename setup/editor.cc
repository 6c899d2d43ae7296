// KSTSETUP's screens: the main menu, the forms, the field editor, the help
// windows and the save.
#include "setup/editor.h"

#include <algorithm>
#include <cctype>

#include "setup/config_forms.h"
#include "setup/setup_file.h"

namespace kestro {
namespace {

// PC attributes.
constexpr uint8_t kBlack = 0x00, kBlue = 0x01, kRed = 0x04, kLightGrey = 0x07,
                  kLightGreen = 0x0A, kLightRed = 0x0C, kYellow = 0x0E, kBrightWhite = 0x0F,
                  kYellowOnRed = 0x4E, kYellowOnCyan = 0x3E, kHighlight = 0x70, kBlink = 0x80;

// key() sleeps this long between polls and wait_ms() caps its steps at it, so a Ctrl-Break request
// is noticed within about 10 ms in either place.
constexpr int64_t kKeyPollMs = 10;
constexpr int64_t kErrorWaitMs = 5000;
constexpr int64_t kWritingWaitMs = 2000;

// \x18 and \x19 are the PC character set's up and down arrows. A hex escape takes in every hex
// digit after it, so the "-" also ends \x19; a letter such as E there would be read as part of it.
constexpr char kKeyLine[] =
    " [ESC] = Exit   [PGDN] = Foward   [PGUP] = Backward   [\x18\x19-ENTER] = Next Field ";

bool is_key(PcKey k, uint8_t scan_code) { return k.extended() && k.scan == scan_code; }
bool is_char(PcKey k, uint8_t ch) { return !k.extended() && k.ch == ch; }

}  // namespace

Editor::Editor(SetupEnv& env, Console& console, const EditorOptions& options,
               const DoorConfig& config, bool loaded)
    : env_(env), console_(console), screen_(console.screen()), windows_(screen_),
      options_(options), mono_(options.monochrome), config_(config), loaded_(loaded),
      keys_(console) {
  for (char c : options_.file_name)
    shown_name_.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const auto fields = door_config_fields();
  // One slot per table entry, including the field that is on no form, so that a field's index in
  // door_config_fields() is also its index here. text_of() relies on that; the slot of a field on
  // no form stays empty.
  texts_.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (form_of(fields[i]) != ConfigForm::none) texts_[i] = config_field_text(config_, fields[i]);
}

// ---- Keys ------------------------------------------------------------------------

PcKey Editor::key() {
  // Refreshing before each poll puts everything drawn so far on the screen before the wait. A key
  // already there is returned before the end of input or Ctrl-Break is looked at.
  for (;;) {
    console_.refresh();
    if (auto k = keys_.poll()) return *k;
    if (console_.input_ended()) throw InputGone{"the keyboard input ended before D or E"};
    if (stop_requested()) throw InputGone{"stopped by Ctrl-Break"};
    env_.clock.sleep_ms(kKeyPollMs);
  }
}

void Editor::discard_keys() {
  if (env_.keyboard) {
    keys_.discard_waiting();
  } else {
    keys_.forget_pushed();
  }
}

bool Editor::stop_requested() const { return env_.break_requested && env_.break_requested(); }

// Returns early on Ctrl-Break but does not throw, so a caller that must not carry on has to ask
// stop_requested() itself, as save() does.
void Editor::wait_ms(int64_t ms) {
  // In short steps, so that Ctrl-Break is not kept waiting.
  console_.refresh();
  // The time left is taken from the clock after each sleep, so sleeps that run long do not add up.
  // With 4 ms left the last step is 4 ms, not 10.
  const int64_t until = env_.clock.monotonic_ms() + ms;
  for (int64_t left = ms; left > 0 && !stop_requested();
       left = until - env_.clock.monotonic_ms())
    env_.clock.sleep_ms(std::min(left, kKeyPollMs));
}

// Takes 1-based positions and shifts them for the screen: put(1, 2, ...) starts at row 0, column
// 1. The box and window calls in this code get 0-based numbers (columns 0 to 79) and no shift.
void Editor::put(int row, int col, std::string_view text, uint8_t attr) {
  screen_.write_text(row - 1, col - 1, text, attr);
}

// ---- Run and main menu ---------------------------------------------------------

int Editor::run() {
  screen_.set_cursor_visible(false);
  screen_.clear();
  // InputGone thrown by key() or save(), however deep in a form or window, unwinds to here, where
  // the screen is restored before the reason is queued.
  try {
    return main_menu();
  } catch (const InputGone& gone) {
    windows_.close_all();
    screen_.clear();
    screen_.set_cursor_visible(true);
    console_.refresh();
    // "Was not changed" holds because nothing throws InputGone after save() has called commit():
    // the error window only waits, and finish() reads no key.
    env_.closing.push_back("kstsetup: " + gone.why + "; " + options_.file_name +
                           " was not changed");
    return 1;
  }
}

void Editor::draw_main_menu(const BarMenu& menu) {
  windows_.close_all();
  screen_.clear();
  (void)windows_.open(0, 0, 24, 79, BorderStyle::kDouble, a(kBlue), a(kLightGrey));
  windows_.print_centered(0, "Kestro 4.1  Setup Program", a(kLightRed));
  draw_box(screen_, 4, 5, 23, 74, BorderStyle::kSingleTopDoubleSides, a(kRed));
  put(6, 36, "Main Menu", a(kYellow));
  // 68 characters from column 7 end at column 74, which just fills the space between the box's
  // sides at 0-based columns 5 and 74.
  put(7, 7, std::string(68, '\xC4'), a(kRed));
  put(24, 9, " Use arrow keys to move bar, press ENTER to select. ESC to exit ", a(kYellowOnRed));
  screen_.clear_region(9, 27, 16, 63, a(kBlack));
  menu.draw(screen_);
}

int Editor::main_menu() {
  // Each pass builds a new menu and redraws the whole screen, which also clears away what a form
  // or the warning left behind.
  for (;;) {
    BarMenu menu(9, 27, 32, 2, a(kLightGreen), a(kYellowOnCyan));
    menu.add("A  General Setup", 'A');
    menu.add("B  Modem Setup", 'B');
    menu.add("C  Sec/Times/Dates/Misc", 'C');
    menu.add("D  Exit & Save Settings", 'D');
    menu.add("E  Exit & NO Save", 'E');
    draw_main_menu(menu);
    bool chosen = false;
    while (!chosen) {
      const PcKey k = key();
      if (is_char(k, kEscChar)) {
        esc_warning();
        break;
      }
      switch (menu.handle(k)) {
        case BarMenu::Result::kIgnored: break;
        case BarMenu::Result::kMoved: menu.draw(screen_); break;
        case BarMenu::Result::kChosen: chosen = true; break;
      }
    }
    // Still false only after ESC, whose break left the key loop; the menu is then drawn afresh.
    if (!chosen) continue;
    menu.draw(screen_);
    switch (menu.selected()) {
      case 0:
      case 1:
      // The selected index is passed on as the index into kConfigForms, so the first three entries
      // must stay in the order of that array.
      case 2: run_form(menu.selected()); break;
      case 3: save(); return finish();
      default: return finish();
    }
  }
}

void Editor::esc_warning() {
  (void)windows_.open(10, 10, 13, 70, BorderStyle::kDouble, a(kBlue), a(kLightGrey));
  windows_.print_centered(0, "You must Select option (D) or (E) to EXIT", a(kBlink | kLightRed));
  windows_.print_centered(1, "Press any KEY to go on...", a(kLightGreen));
  screen_.teletype('\a');
  console_.refresh();
  // Keys typed before the window appeared must not dismiss it unread.
  discard_keys();
  (void)key();
  windows_.close();
}

int Editor::finish() {
  windows_.clear();
  windows_.close_all();
  screen_.clear();
  screen_.set_cursor_visible(true);
  console_.refresh();
  // D and E both end with 10; a save that failed is told through env_.closing instead.
  return 10;
}

// ---- Saving ------------------------------------------------------------------------

void Editor::save() {
  // The edits live in texts_ and are laid over a copy of the record here. A field on no form is
  // skipped because its text is empty, so the time table goes out as config_ holds it.
  DoorConfig record = config_;
  const auto fields = door_config_fields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (form_of(fields[i]) != ConfigForm::none) set_config_field_text(record, fields[i], texts_[i]);

  ConfigSave file;
  WriteStatus st = file.check(options_.linux_path, env_.save_faults);
  if (st.ok()) {
    (void)windows_.open(15, 20, 17, 60, BorderStyle::kHalfBlock, a(kBlue), a(kLightGrey));
    windows_.print_centered(0, "Writing Configuration File", a(kBlink | kBrightWhite));
    wait_ms(kWritingWaitMs);
    windows_.close();
    // Ctrl-Break while the window was up: the editor ends without saving,
    // as it does anywhere else before the file is written.
    if (stop_requested()) throw InputGone{"stopped by Ctrl-Break"};
    // The result replaces that of check(), so the one test below reports a failure of either step.
    st = file.commit(encode_door_config(record));
  }
  if (!st.ok()) {
    env_.closing.push_back("kstsetup: " + options_.file_name + " was not saved: " +
                           save_error_text(st) + "; " + save_outcome_text(file));
    error_window();
  }
}

void Editor::error_window() {
  (void)windows_.open(15, 20, 17, 60, BorderStyle::kDouble, a(kBlue), a(kLightGrey));
  windows_.print_centered(0, "ERROR - Unable to write file", a(kLightRed));
  screen_.teletype('\a');
  wait_ms(kErrorWaitMs);
  windows_.close();
}

// ---- Forms ---------------------------------------------------------------------------

std::string& Editor::text_of(const ConfigFieldDef& f) {
  // The index comes from the field's address, so f must be a reference into door_config_fields()
  // itself, never a copy of an entry.
  return texts_[static_cast<std::size_t>(&f - door_config_fields().data())];
}

bool Editor::time_table_allowed() const {
  const auto first = form_fields(ConfigForm::security).front();
  const std::string& t = texts_[static_cast<std::size_t>(first - door_config_fields().data())];
  // This reads the text being edited, not the stored record, so F9 follows a change at once. Only
  // a capital Y in first place counts; an empty text means no.
  return !t.empty() && t[0] == 'Y';
}

void Editor::draw_form_box(int form_index) {
  const ConfigForm form = kConfigForms[form_index];
  draw_box(screen_, 1, 0, 14, 79, BorderStyle::kDouble, a(kBlue));
  const int title_col = form == ConfigForm::general ? 61 : form == ConfigForm::modem ? 63 : 49;
  put(2, title_col, form_title(form), a(kYellowOnRed));
}

void Editor::draw_form(int form_index, int highlight) {
  windows_.close_all();
  screen_.clear();
  screen_.set_cursor_visible(false);
  put(1, 2, " Editing file ", a(kLightGrey));
  put(1, 16, "=>[ " + shown_name_ + " ]<=", a(kBrightWhite));
  draw_form_box(form_index);
  put(14, 2, kKeyLine, a(kYellowOnRed));
  draw_box(screen_, 15, 0, 18, 79, BorderStyle::kDouble, a(kBlue));
  put(16, 3, "[ F1 = Help ]", a(kBrightWhite));
  // 20 blanks, 39 characters and 19 blanks make 78, the full width inside the box; the next line
  // gets there with 17 + 46 + 15.
  put(17, 2,
      std::string(20, ' ') + "Press any key to edit HIGHLIGHTED field" + std::string(19, ' '),
      a(kYellow));
  put(18, 2,
      std::string(17, ' ') + "Press [ENTER] after edit to move to next field" + std::string(15, ' '),
      a(kYellow));
  const auto fields = form_fields(kConfigForms[form_index]);
  for (std::size_t i = 0; i < fields.size(); ++i)
    put(3 + static_cast<int>(i), 4, placement(*fields[i]).prompt, a(kLightGreen));
  draw_values(form_index, highlight);
}

void Editor::draw_values(int form_index, int highlight) {
  const ConfigForm form = kConfigForms[form_index];
  if (form == ConfigForm::security) {
    constexpr std::string_view kHint = " <= Press F9 to edit LD time table";
    // When the table is not allowed, blanks of the same length wipe a hint drawn earlier.
    put(3, 40, time_table_allowed() ? kHint : std::string(kHint.size(), ' '), a(kYellow));
  }
  const auto fields = form_fields(form);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool lit = static_cast<int>(i) == highlight;
    // Only the text's own length is painted. A shorter new value leaves no remains because
    // edit_field() blanks the rest of the row first.
    put(3 + static_cast<int>(i), placement(*fields[i]).value_col, text_of(*fields[i]),
        a(lit ? kHighlight : kBrightWhite));
  }
}

void Editor::run_form(int form_index) {
  int fi = form_index;
  for (;;) {
    const auto fields = form_fields(kConfigForms[fi]);
    const int count = static_cast<int>(fields.size());
    int hl = 0;
    draw_form(fi, hl);
    bool other_form = false;
    while (!other_form) {
      const PcKey k = key();
      if (is_key(k, scan::kUp) || is_key(k, scan::kLeft)) {
        hl = hl == 0 ? count - 1 : hl - 1;
      } else if (is_key(k, scan::kDown) || is_key(k, scan::kRight) || is_char(k, kEnterChar)) {
        hl = hl == count - 1 ? 0 : hl + 1;
      } else if (is_key(k, scan::kPgDn)) {
        fi = (fi + 1) % 3;
        other_form = true;
        continue;
      } else if (is_key(k, scan::kPgUp)) {
        // Adding 2 modulo 3 steps back one form without going negative: from 0 to 2, from 2 to 1.
        fi = (fi + 2) % 3;
        other_form = true;
        continue;
      } else if (is_char(k, kEscChar) || is_key(k, scan::kF10)) {
        screen_.clear();
        // Leaving a form discards nothing: its texts stay in texts_ until the menu's D saves them
        // or E drops them.
        return;
      } else if (is_key(k, scan::kF1)) {
        help(*fields[static_cast<std::size_t>(hl)]);
      } else if (is_key(k, scan::kF9)) {
        if (kConfigForms[fi] == ConfigForm::security && time_table_allowed()) {
          time_table();
          // The table has a screen of its own, so the whole form is drawn again, not just its
          // values.
          draw_form(fi, hl);
        }
      } else {
        // A letter or digit goes back to the reader so that edit_field() gets it as the first
        // character typed. Other keys only open the field.
        if (!k.extended() && std::isalnum(k.ch)) push_back(k);
        // Enter before anything was typed also moves the highlight on.
        if (edit_field(fi, hl)) hl = hl == count - 1 ? 0 : hl + 1;
      }
      draw_values(fi, hl);
    }
  }
}

bool Editor::edit_field(int form_index, int line) {
  const ConfigFieldDef& f = *form_fields(kConfigForms[form_index])[static_cast<std::size_t>(line)];
  const int row = 3 + line;
  const int col = placement(f).value_col;
  // The old text is gone from here on.
  put(row, col, std::string(static_cast<std::size_t>(81 - col), ' '), a(kLightGrey));
  put(row, 4, placement(f).prompt, a(kLightGreen));
  draw_form_box(form_index);
  screen_.set_cursor(row - 1, col - 1);
  screen_.set_cursor_visible(true);

  // Before anything is typed: Right passes over blanks, Backspace, Left and
  // Del take them back, Enter ends with what is there.
  std::string lead;
  // Keeps the cursor on the screen: for a value at column 30 the limit is min(59, 50) = 50 blanks,
  // which puts it on column 80.
  const int max_lead = std::min(59, 80 - col);
  std::optional<PcKey> first;
  while (!first) {
    const PcKey k = key();
    if (is_char(k, kEnterChar)) break;
    if (is_char(k, kBackspaceChar) || is_key(k, scan::kLeft) || is_key(k, scan::kDel)) {
      if (!lead.empty()) {
        lead.pop_back();
        put(row, col + static_cast<int>(lead.size()), " ", a(kLightGrey));
      }
    } else if (is_key(k, scan::kRight)) {
      if (static_cast<int>(lead.size()) < max_lead) lead.push_back(' ');
    } else if (line == 0 && (k.extended() || k.ch < 32 || k.ch > 126)) {
      // The form's first field opens only with a printable character.
    } else {
      first = k;
      break;
    }
    screen_.set_cursor(row - 1, col - 1 + static_cast<int>(lead.size()));
  }

  std::string text = lead;
  if (first) {
    const InputClass cls = f.input;
    // The width limits only what is typed after the leading blanks; the blanks do not count
    // towards it.
    LineInput in(screen_, row - 1, col - 1 + static_cast<int>(lead.size()), f.width,
                 a(kBrightWhite), [cls](char c) { return input_class_accepts(cls, c); }, f.upper);
    in.handle(*first);
    while (!in.done()) in.handle(key());
    text += in.text();
  }
  // Stored on every way out, so Enter at once replaces the old value with the blanks passed over,
  // or with nothing.
  text_of(f) = text.substr(0, 79);
  screen_.set_cursor_visible(false);
  return !first;
}

// ---- Help windows ------------------------------------------------------------------

void Editor::help(const ConfigFieldDef& field) {
  (void)windows_.open(2, 5, 23, 75, BorderStyle::kDouble, a(kYellow), a(kBlack));
  const FormPlacement& place = placement(field);
  windows_.title(form_help_title(place.form), 2, a(kYellowOnRed));
  windows_.print_at(1, 1, std::string(67, '\xC4'), a(kBlue));
  windows_.print_centered(19, std::string(24, ' ') + "Press ANY KEY to EXIT" + std::string(24, ' '),
                          a(kYellowOnRed));
  std::string_view rest = place.help;
  // An empty line still advances n and so leaves a blank row: "A\n\nB" puts A on row 0 and B on
  // row 2. Nothing stops the text at row 19, where the exit prompt stands, so help must stay above
  // it.
  for (int n = 0; !rest.empty() || n == 0; ++n) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (!line.empty()) windows_.print_centered(n, line, a(n == 0 ? kLightGreen : kYellow));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  console_.refresh();
  discard_keys();
  (void)key();
  windows_.close();
}

}  // namespace kestro
