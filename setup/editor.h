// The full-screen editor of KSTSETUP: main menu, the three forms and their
// field editor, the help windows (editor.cc) and the long-distance time table
// screen (time_table_screen.cc). Positions in the code are the screen's
// 1-based rows and columns, as the screens are described.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "terminal/console.h"
#include "terminal/windows.h"
#include "formats/door_config.h"
#include "setup/kstsetup.h"

namespace kestro {

struct EditorOptions {
  std::string file_name;   // as typed on the command line
  std::string linux_path;  // where it is read and written
  bool monochrome = false;
};

class Editor {
 public:
  Editor(SetupEnv& env, Console& console, const EditorOptions& options, const DoorConfig& config,
         bool loaded);
  // Runs until the menu's D or E; returns the exit code.
  int run();

 private:
  struct InputGone {
    std::string why;
  };

  // Keys.
  PcKey key();
  void push_back(PcKey k) { keys_.push_back(k); }
  void discard_keys();
  void wait_ms(int64_t ms);
  bool stop_requested() const;

  // Drawing, 1-based.
  uint8_t a(uint8_t attr) const { return mono_ ? monochrome_attr(attr) : attr; }
  void put(int row, int col, std::string_view text, uint8_t attr);

  // Main menu.
  int main_menu();
  void draw_main_menu(const BarMenu& menu);
  void esc_warning();
  int finish();
  void save();
  void error_window();

  // Forms.
  void run_form(int form_index);
  void draw_form(int form_index, int highlight);
  void draw_form_box(int form_index);
  void draw_values(int form_index, int highlight);
  // Edits the highlighted field; true when Enter ended the edit before
  // anything was typed (the next field is then highlighted).
  bool edit_field(int form_index, int line);
  void help(const ConfigFieldDef& field);
  std::string& text_of(const ConfigFieldDef& f);
  bool time_table_allowed() const;

  // The time table screen.
  void time_table();
  void draw_time_table();
  void draw_cells(int day, int period, int column);
  bool edit_cell(int day, int period, int column);

  SetupEnv& env_;
  Console& console_;
  TextScreen& screen_;
  WindowStack windows_;
  EditorOptions options_;
  std::string shown_name_;
  bool mono_;
  DoorConfig config_;
  bool loaded_;
  // One edit text per field of the forms, by the field's place in the table.
  std::vector<std::string> texts_;
  // The time table screen's 42 texts: [day][period][start, end].
  std::array<std::array<std::array<std::string, 2>, kLdPeriods>, kLdDays> table_{};
  bool table_opened_ = false;
  KeyReader keys_;
};

}  // namespace kestro
