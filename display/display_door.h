// DisplayDoor: one visit of MACDSP, the macro display door, from its two
// arguments to its exit status.
//
// The BBS runs it for a caller with the BBS directory (PCBOARD.SYS and
// PCBOARD.DAT) and a display file. It shows the file with the BBS's
// @-macros filled in and @X colour codes turned into ANSI, on the local
// screen and over the caller's line, with the sysop's status rows and keys,
// and returns to the BBS; a visit that ends early (carrier lost, time used
// up, sysop hang-up or lock-out) logs the caller off as the BBS would.
//
// This is the display door's own small runtime, not the verification
// door's: it polls its line, the sysop's keyboard and the clock at each
// output and input step. Every end of a visit is ProgramEnd::end(status), so
// a test runs a whole visit in-process with a MemoryConsole, a ManualClock
// and an injected or fake-modem line, and sees the status.
//
// Where the work is:
//   display_start.cc    command line flow, PCBOARD.SYS / PCBOARD.DAT, the port
//   display_output.cc   dv_print, macro expansion, colours, the display file, more prompt
//   display_input.cc    dv_input, time and carrier watch, tick timers, hang-up
//   display_status.cc   status rows and pages, sysop keys, chat, shell, registration
//   display_logoff.cc   log-off: minutes used, callers log, PCBOARD.SYS patch
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pcboard_sys.h"
#include "formats/replacement_file.h"
#include "terminal/ansi.h"
#include "line/port_select.h"

namespace kestro {
class Clock;
class Console;
class Line;
class ProgramEnd;
class TextScreen;
}  // namespace kestro

namespace kestro::macdsp {

// Exit statuses.
constexpr int kStatusNormal = 0;
constexpr int kStatusNoDropFile = 1;
// A log-off that could not blank PCBOARD.SYS (the file is as it was) ends
// with this status too: the BBS does not see the caller logged off.
constexpr int kStatusDropFileNotWritten = 1;
// The port could not be opened (the comm kit's "cannot open" code).
constexpr int kStatusPortError = 2;

constexpr std::size_t kPieceSize = 249;  // a display-file line is read in pieces this long
constexpr int kWindowRows = 23;          // the door writes rows 1-23; 24-25 are the status rows
constexpr uint8_t kStatusAttr = 0x70;    // black on light grey
constexpr uint8_t kNodeAttr = 0x4E;      // yellow on red

// The caller's user data as the macros and status rows show it. The door
// never loads it from the BBS's USERS file; only the name is taken from the
// drop file, and the visit's log-off changes the dates and total time.
struct CallerRecord {
  std::string name;            // the drop file's full name, upper-cased
  std::string city, business_phone, home_phone;
  std::string comment1, comment2;
  int32_t last_date_on = 0;    // day numbers (0: no date)
  int32_t expiration_date = 0;
  std::string last_time_on;
  char protocol = 0;
  int security_level = 0;
  uint16_t times_on = 0, uploads = 0, downloads = 0;
  int total_time = 0;
  uint16_t conference = 0;
  int32_t total_downloaded = 0, total_uploaded = 0, msgs_read = 0, msgs_left = 0;
};

// What the door takes from PCBOARD.DAT at start.
struct BbsSettings {
  bool loaded = false;
  int node = 1;                // line 91
  std::string board_name;      // line 94, at most 63 characters
  std::string irq_text;        // line 158, at most 2
  std::string base_text;       // line 159, at most 4
  std::string sysop_in;        // line 189, 5
  std::string sysop_out;       // line 190, 5
};

// The sysop's on-line registration (F6) and the security keys change these;
// only the status rows show them.
struct RegistrationFields {
  std::string password, city, data_phone, home_phone, user_comment, sysop_comment;
  int security = 0;
  int expired_security = 0;
  unsigned counter1 = 0, counter2 = 0;  // shown on the status row; nothing sets them
};

// The serial port as the door opened it (DOS values, for the screen).
struct PortRecord {
  std::string name;          // "COM2"
  uint16_t base_address = 0;
  int irq = 0;
  uint8_t mask_bit = 0;
  int vector = 0;
  std::string setting;       // "2400N81"
};

// Surroundings of a run. With `line` set it is the caller's line (tests);
// otherwise a remote visit opens the port the drop file names.
struct DisplaySurroundings {
  Clock& clock;
  Console& console;
  std::unique_ptr<Line> line;
  LineOptions line_options;
  // Runs the sysop's command processor (F5): program and argv after argv[0];
  // returns its status, -1 when it could not start. Unset: run it for real.
  std::function<int(const std::string&, const std::vector<std::string>&)> shell_runner;
  // Where the start-up messages (usage, PCBOARD.SYS or PCBOARD.DAT that
  // cannot be read, a port that cannot be opened) also go when nobody sees
  // the local screen; unset: the local screen only.
  std::FILE* error_stream = nullptr;
  // Test seam: faults for the writes into PCBOARD.SYS (the log-off's blanking
  // and the sysop's toggles).
  WriteFaults drop_file_faults{};
};

class DisplayDoor {
 public:
  DisplayDoor(DisplaySurroundings& s, ProgramEnd& ending);
  ~DisplayDoor();
  DisplayDoor(const DisplayDoor&) = delete;
  DisplayDoor& operator=(const DisplayDoor&) = delete;

  // A visit: args are BBSDIR and FILE. Returns the status or ends through
  // the ProgramEnd.
  int run(const std::vector<std::string>& args);

  // The sysop's check of a display file: what a caller would get, into
  // `out`, with no line, no status rows and every prompt answered with
  // Enter. Nothing is written to any file. Problems reading the board's
  // files are described in `warnings` (the expansion goes on without them).
  // Returns false when the display file was not found. With `sink`, what is
  // in `out` goes to it whenever it has grown past 64 KiB, and at the end,
  // so that a long file's preview does not gather in memory.
  using OutputSink = std::function<void(std::string_view)>;
  bool preview(const std::string& bbs_dir, const std::string& file, bool plain,
               std::string& out, std::string& warnings, const OutputSink& sink = {});

  // ---- The formatting path (display_output.cc) ----
  void dv_print(std::string_view text);
  void dv_newline();
  // Expands macros in the formatted text (no fixed buffer).
  void dv_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void expand_macros(std::string_view text);
  void dv_set_colour(uint8_t attribute);
  void show_display_file(const std::string& name);
  void more_prompt(bool with_timer);

  // ---- Input and watches (display_input.cc) ----
  int dv_input(int max_length);
  void check_time();
  void check_carrier();
  void hang_up();
  void start_timer(int n, int32_t ticks);
  int32_t timer_left(int n) const;

  // ---- Status rows and sysop keys (display_status.cc) ----
  void draw_status();
  void sysop_key(uint8_t scan);

  // ---- Log-off (display_logoff.cc) ----
  void log_off(bool with_screen);

  // ---- State, for the macros and the tests ----
  const CallerRecord& caller() const { return caller_; }
  const BbsSettings& settings() const { return settings_; }
  const RegistrationFields& registration() const { return reg_; }
  const PcboardSys& drop() const { return sys_; }
  bool local_mode() const { return local_mode_; }
  bool ansi_mode() const { return ansi_mode_; }
  int minutes_remaining() const { return minutes_remaining_; }
  int status_page() const { return status_page_; }
  const std::string& input_buffer() const { return input_buffer_; }
  int log_off_count() const { return log_off_count_; }
  const PortRecord& port() const { return port_; }

 private:
  // display_start.cc
  void read_settings();
  bool read_drop_file();
  int drop_error_ = 0;  // why PCBOARD.SYS could not be read (errno)
  void take_drop_fields();
  void open_port();
  void close_port();
  [[noreturn]] void normal_end();
  [[noreturn]] void end(int status);
  std::string dos_name(std::string_view name) const;  // bbs_dir_ + name
  std::string linux_path(std::string_view dos_path) const;
  // display_output.cc
  void local_write(std::string_view text);
  void send(std::string_view text);
  void drain();
  void macro(int index, uint8_t colour);
  std::string macro_text(int index) const;
  void beep();
  // display_input.cc
  int64_t now_seconds() const;
  int minute_of_day() const;
  int read_line_byte();
  bool carrier_present();
  void idle();
  bool input_gone();
  // A start-up message: the local screen, and the error stream when set.
  void startup_message(const std::string& text);
  // Ctrl-Break (SIGINT, SIGTERM, SIGHUP) has come.
  bool stop_requested();
  // Ends the visit as its normal end does when Ctrl-Break has come (not
  // inside a running log-off).
  void obey_stop();
  void refresh_screen(bool force);
  // display_status.cc
  void draw_page0(std::string& row24, std::string& row25);
  void draw_page(int page, std::string& row24, std::string& row25);
  void toggle_flag(std::size_t offset);
  void toggle_sysop_flag(char letter);
  void rewrite_drop(std::size_t offset, std::size_t size);
  void chat();
  void shell();
  void registration();
  void lock_out();
  void disconnect();
  void read_field(std::string& value, int width);
  void read_number(int& value, int width);

  Clock& clock_;
  Console& console_;
  ProgramEnd& ending_;
  DisplaySurroundings& sur_;
  std::unique_ptr<Line> line_;
  AnsiInterpreter local_;

  // Preview: output goes here, nothing is read or written.
  std::string* preview_out_ = nullptr;
  OutputSink preview_sink_;

  std::string bbs_dir_;        // DOS form, ending in "\"
  std::string display_name_;   // the second argument
  bool file_missing_ = false;  // show_display_file found neither form
  PcboardSys sys_;
  BbsSettings settings_;
  CallerRecord caller_;
  RegistrationFields reg_;
  PortRecord port_;

  bool local_mode_ = false;
  bool ansi_mode_ = false;
  bool output_on_ = true;
  bool time_up_ = false;
  bool chat_on_ = false;
  bool line_gone_ = false;
  bool port_open_ = false;
  bool dtr_ = true;
  bool logoff_mark_ = false;   // a display-file line's leading ";" is dropped
  bool in_log_off_ = false;
  bool drop_not_written_ = false;  // the log-off could not write PCBOARD.SYS
  bool break_seen_ = false;
  int log_off_count_ = 0;
  int64_t deadline_ = 0;       // local seconds since 1970 at which the time runs out
  int sysop_adjust_ = 0;
  int minutes_remaining_ = 0;
  int start_minute_ = 0;       // minute of the day the door started
  int status_page_ = 0;
  std::string input_buffer_;
  uint8_t colour_ = 0x07;
  uint8_t saved_colour_ = 0;
  int64_t last_refresh_ms_ = -1;
  int last_status_minute_ = -1;
  int last_status_remaining_ = 0;

  struct TickTimer {
    uint32_t start = 0, end = 0;
  };
  std::array<TickTimer, 9> timers_{};
};

// The program's command lines. A first argument beginning with "--" is one
// of the sysop's own commands (--help, --version, --preview [--plain] BBSDIR
// FILE), which touch no line and no terminal and write to `out` / `err`;
// anything else is the BBS's door command line, BBSDIR FILE.
bool is_option_command(const std::vector<std::string>& args);
// With `out_sink`, a preview's output goes to it as it is made instead of
// gathering in `out`.
int macdsp_option_command(const std::vector<std::string>& args, Clock& clock, std::string& out,
                          std::string& err, const DisplayDoor::OutputSink& out_sink = {});
// A visit; returns its exit status.
int macdsp_visit(const std::vector<std::string>& args, DisplaySurroundings& surroundings);

// The door's part of the screen (rows 1-23) at the end, as UTF-8 lines with
// trailing blank rows removed, for main() to leave on the terminal.
std::string last_screen_text(const TextScreen& screen);

}  // namespace kestro::macdsp
