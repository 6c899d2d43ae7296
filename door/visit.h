// The visit's shared context and the verbs every room of the door uses.
//
// A visit of KESTRO is split into rooms by job: the flow (door.h), number
// entry and screening (number_entry.h), the verified-number searches
// (verified_search.h), the completion (completion.h) and the sysop's
// maintenance menu (maint_menu.h). Each room is a VisitRoom over one Visit:
// the runtime, the configuration, the logs and the caller's answers. A room
// keeps no state of its own that outlives its call, so a room is made where
// it is entered.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/entry_deletion.h"
#include "door/error_log.h"
#include "door/sms_channel.h"
#include "door/screening.h"
#include "formats/verify_fon.h"
#include "runtime/door_runtime.h"
#include "formats/door_config.h"

namespace kestro {

class Clock;
class ProgramEnd;

// The caller's answers and the number he entered.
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
  // VERIFY.FON as the number search left it, for the name search after it.
  VerifyScanner verify_scan;
};

// One visit's context, shared by its rooms.
struct Visit {
  // args: the command-line arguments after the program name.
  Visit(DoorRuntime& rt, ProgramEnd& ending, Clock& clock, std::vector<std::string> args);

  DoorRuntime& rt;
  ProgramEnd& ending;
  Clock& clock;
  std::vector<std::string> args;
  DoorConfig cfg;
  VisitState state;
  ErrorLog error_log;
  std::string drop_path, users_path;
  bool config_loaded = false;
  bool runtime_active = false;
  bool in_cleanup = false;
  bool changing_files = false;  // VERIFY.FON written / record being changed
  bool stats_ran = false;
  bool upgraded = false;        // display_info stored the upgrade
  DeletionFaults deletion_faults;  // tests only: faults in the maintenance rewrite
  WriteSteps* write_steps = nullptr;  // tests only: the completion's writes
  // When this run began (the system's clock, as file times are): work files
  // older than this were left by a run that was killed.
  struct timespec started {};
  std::FILE* error_stream = nullptr;  // start-up errors also go here (no terminal)
  std::FILE* caller_stream = nullptr; // and here: the stdio caller's stream
  bool opening_logged = false;  // the callers log got (or was to get) "Kestro ... Opened"
  bool closing_logged = false;  // "Kestro Closed" is in the callers log
  // Command-line words of today's boards.
  bool writeback = false;       // WRITEBACK: write the upgrade into DOOR.SYS
  // The callback ran on the dial-out line: the caller's own session ends
  // with the visit, and he is logged off.
  bool dialout_used = false;
  // The code the caller was shown in place of a password the drop file
  // lacks; memory only, never logged or stored.
  std::string one_time_code;
  // The caller proves himself with a one-time code: a text drop file that
  // holds no password for him (DOOR32.SYS never does). PCBOARD.SYS always
  // carries one; a blank one there passes no answer, as it always did.
  bool uses_one_time_code() const;
  // Verification by text message: the board's channel (from the
  // environment, read at start), whether this C goes by text, the visit's
  // one code (memory only, never logged, traced, stored or shown), and
  // whether it ran out or proved the number.
  SmsSettings sms;
  bool verify_by_text = false;
  std::string text_code;
  bool text_code_expired = false;
  bool proven_by_text = false;
};

// The security level from which a caller is the sysop.
inline constexpr int kSysopLevel = 110;
// The verified-number database, relative to the door's directory.
inline constexpr const char* kVerifyFonPath = "fon\\verify.fon";
// The deletion's backup of it.
inline constexpr const char* kVerifyBakPath = "fon\\VERIFY.BAK";

// A room of the visit: the shared verbs over one Visit.
class VisitRoom {
 protected:
  explicit VisitRoom(Visit& v);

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
  // The board a caller on its own line returns to: its name from the drop
  // file (DOOR32.SYS line 4), else the configured BBS name, else "the BBS".
  std::string board_name() const;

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

  // Pauses and the log-off steps.
  void force_pause();
  void logoff_pause();
  void countdown(std::string_view word, int erase_count);
  void drop_caller();
  [[noreturn]] void lost_carrier();
  void run_stats_updater();

  // The two menus' shared pieces: one boxed item row (the bar, the text in
  // its colour, `pad` spaces, the bar), the time line ahead of the command
  // prompt, the answer to a word that is no command, and the sysop's exit.
  void menu_item(int colour, std::string_view text, int pad);
  void time_used_and_left();
  void not_a_menu_option(std::string_view word);
  // Logs `left_log` and then `exited_log` followed by the caller's name.
  [[noreturn]] void exit_by_sysop(std::string_view left_log, std::string_view exited_log);

  // The Working indicator over a search, and a match shown to the caller
  // (or only locally).
  void show_working();
  // `lines` more lines of a search read at this moment (one clock reading).
  void show_working_lines(uint64_t lines);
  void show_match(std::string_view line);

  Visit& v_;
  DoorRuntime& rt_;
  Clock& clock_;
  DoorConfig& cfg_;
  VisitState& visit_;
  ErrorLog& error_log_;
};

}  // namespace kestro
