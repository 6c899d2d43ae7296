// Door: one visit of the verification door KESTRO, from the command line
// to the exit code.
//
// It owns the visit's state (configuration, answers, the number entered,
// the logs) and drives the DoorRuntime for everything the caller and the
// sysop see. Every way a visit ends is ProgramEnd::end(code), which runs
// clean_up exactly once; kestro_main() returns that code, so a test runs a
// whole visit in-process with a MemoryConsole and a ManualClock.
//
// Built here: entry, opening questions, main menu, screening, the local
// test verification, the hand-over to the callback dialer (dialer.h), the
// completion and upgrade, the logs. Not built: the sysop's maintenance
// menu; the door says so on the screen instead of pretending.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/error_log.h"
#include "door/screening.h"
#include "platform/line.h"
#include "runtime/door_runtime.h"
#include "setup/door_config.h"

namespace kestro {

class Clock;
class Console;
class Line;
class ProgramEnd;
class TextScreen;

struct VisitState {
  std::string kst_fullname;
  char help_answer = 0;
  char ld_answer = 0;
  char within_local_answer = 0;
  char mnp_answer = 0;
  std::string entered_number;
  std::string local_number;
  std::string dial_string;
  int toll_type = 0;
  std::string found_line;
  WorkingIndicator working;
};

class Door {
 public:
  // args: the command-line arguments after the program name.
  Door(DoorRuntime& rt, ProgramEnd& ending, Clock& clock, std::vector<std::string> args);

  // Program entry; returns the exit code or ends through ProgramEnd.
  int run();

  const DoorConfig& config() const { return cfg_; }
  const VisitState& visit() const { return visit_; }
  bool trace_mode() const { return error_log_.trace_mode; }

 private:
  // Output shorthands.
  void print(std::string_view text) { rt_.door_print(text); }
  void nl(int n = 1);
  void color(int c) { rt_.door_color(c); }
  // Error-log entries; one that cannot be written is lost, and the local
  // screen says so.
  void trace(std::string_view text);
  void error_entry(std::string_view text);
  [[noreturn]] void end(int code);
  char first_answer() const;
  bool is_sysop() const;

  // Logs.
  void write_log(std::string_view text);
  void callers_log_failed(int error_kind, int errno_value, long written);
  void log_disconnect();
  void error_pause();

  // Screens: the ANSI form with paging off for an ANSI caller, else the
  // plain form.
  void show_screen(std::string_view name);
  void page_off();
  void page_on();

  // Visit flow.
  void read_config(const std::string& path);
  [[noreturn]] void start_door();
  void check_security();
  [[noreturn]] void menu();
  void show_welcome();
  void force_pause();
  void logoff_pause();
  void countdown(std::string_view word, int erase_count);
  void drop_caller();
  [[noreturn]] void lost_carrier();
  void clean_up();
  void goodbye_msg();

  // Verification.
  int verify_user();
  int check_entry();
  void reset_numbers();
  void show_working();
  void show_match(std::string_view line);
  // Reads a screening list; false when it cannot be opened (errno in *err).
  bool read_list(const char* dos_path, std::string& content, int& err);
  // The first line of the list starting with `code`, with the Working
  // indicator run over the lines read.
  std::optional<std::string_view> search_list(std::string_view content, std::string_view code);
  [[noreturn]] void list_open_failed(int which, int err);
  void search_file2(std::string_view area);
  void search_file3(std::string_view prefix);
  void search_file4(std::string_view prefix);
  void search_file1();
  void search_file5(std::string_view name);
  [[noreturn]] void duplicate_refused(bool name_search);
  void check_ld_time();
  int start_door2();
  void check_uart_irq();
  void password_check();
  void write_fon();
  void display_info();
  void run_stats_updater();

  DoorRuntime& rt_;
  ProgramEnd& ending_;
  Clock& clock_;
  std::vector<std::string> args_;
  DoorConfig cfg_;
  VisitState visit_;
  ErrorLog error_log_;
  std::string drop_path_, users_path_;
  bool config_loaded_ = false;
  bool runtime_active_ = false;
  bool in_cleanup_ = false;
  bool changing_files_ = false;   // VERIFY.FON written / record being changed
  bool stats_ran_ = false;
  bool upgraded_ = false;       // display_info stored the upgrade
};

// What a run of the program is handed. With `line` set (or `inject_line`),
// the runtime uses it as its port; otherwise a remote visit opens the port
// itself. `runner` replaces the way NODETALY is started (tests record it).
struct KestroSurroundings {
  Clock& clock;
  Console& console;
  std::unique_ptr<Line> line;
  bool inject_line = false;
  DoorRuntime::ProgramRunner runner;
};

// The program: args without the program name; returns the exit code.
int kestro_main(const std::vector<std::string>& args, KestroSurroundings surroundings);

// What the door's part of the screen (rows 1-23; the status rows describe a
// visit that is over) showed at the end, as UTF-8 lines with trailing blanks
// and blank rows at the end removed. A terminal that switches back from the
// program's screen on exit would otherwise lose the usage text, a start-up
// error or the goodbye line; main() prints this once the terminal is back.
std::string last_screen_text(const TextScreen& screen);

}  // namespace kestro
