// DoorRuntime: the one object that owns a door visit.
//
// It holds everything a BBS door needs from the BBS and the telephone line:
// the drop file and the caller's USERS record (read at start-up, written back
// at shut-down), the serial line with its receive ring and transmit queue,
// output to the local screen and the caller with the numbered colours, caller
// input with editing, prompts and time limits, the status rows and the
// sysop's function keys, and text file display.
//
// There is one thread. What the DOS original did in interrupt handlers (the
// timer tick, the serial receive and transmit handlers, Ctrl-Break) runs at
// poll points: every key poll, every wait inside a send, every delay calls
// door_poll(), which catches up the 18.2-a-second ticks from the clock, moves
// bytes between the line and the ring / queue, and looks at the break flag.
// Events only set flags (exit_pending, exit_reason, remote_off, abort_flag);
// the door polls them and ends the visit itself.
//
// Surroundings are handed in: the clock, the console (local screen and
// keyboard), the program ending, and the line (opened from the drop file's
// port / the port option, or injected by a test).
//
// Where the work is:
//   door_startup.cc    start-up, shut-down, message tables, clock texts, minutes
//   door_output.cc     print, colours, clear screen, erase, cursor position
//   door_input.cc      poll point, timer ticks, keys, line input, prompts
//   door_serial.cc     receive ring, transmit queue, send waits, modem lines
//   door_lines.cc      the caller's line of today's boards (DOOR32.SYS handle,
//                      stdio, UTF-8) and the callback's dial-out line
//   door_status.cc     status rows, sysop keys, chat, shell, door_run_program
//   door_show_file.cc  text file display and show_screen
//   runtime_test_util.h  the in-process visit the tests drive
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/replacement_file.h"
#include "terminal/keys.h"

namespace kestro {

class Clock;
class Console;
class Line;
class ProgramEnd;
class TextScreen;
class AnsiInterpreter;
struct DropInfo;
struct UserRecord;
class PcboardSysFile;
struct PortChoice;
class UsersFile;
class RawUserRecord;
enum class UserField : std::uint8_t;
enum class UserWriteResult : std::uint8_t;

// Numbers returned by door_startup (0 = started).
enum class StartupError : uint8_t {
  kNone = 0,
  kOpenSystemFile = 1,   // "Error opening system file -> " + drop path
  kReadSystemFile = 2,   // "Error reading system file -> " + drop path
  kUnknownBbsFile = 3,   // "Unknown BBS file type -> " + drop path
  kOpenUsersFile = 4,    // "Error opening users file -> " + USERS path
  kInvalidUserRecord = 5,// "Invalid User Record in ->" + USERS path
  kReadUserRecord = 6,   // "Error reading user record -> " + USERS path
  kPortSyntax = 7,       // "Port syntax error: USAGE: PORT:AAAA:X AAAA=COMBASE X=IRQ"
  kNoFossil = 8,         // "Fossil driver not installed"
  kNoMemory = 9,         // "Unable to allocate memory"
  kOpenLine = 10,        // the line cannot be opened; line_error() says which and why
};

// What door_shutdown could not write back. Each failure has also been shown
// on the local screen; the door logs `detail` to its error log.
struct ShutdownReport {
  bool ran = false;                // false: shut-down had already run
  bool drop_write_failed = false;  // PCBOARD.SYS write-back failed
  bool user_write_failed = false;  // USERS record write-back failed
  std::string detail;              // operation, path and errno text, one line per failure
  bool ok() const { return !drop_write_failed && !user_write_failed; }
};

// What the caller is on.
enum class CallerLine : uint8_t {
  kNone = 0,    // a local visit, or no line opened
  kModem = 1,   // a modem line the door owns (COMn, DOS_COMn, DOOR32.SYS serial)
  kTelnet = 2,  // the caller's telnet socket (DOOR32.SYS comm type 2)
  kStdio = 3,   // the caller on the door's standard input and output
};

// Answer of the More prompt.
enum class MoreAnswer : uint8_t { kNonStop = 0, kContinue = 1, kStop = 2 };

// Where the last key came from.
enum class KeySource : uint8_t { kNone = 0, kLocal = 1, kRemote = 2 };

// Key codes returned by door_getkey: an ordinary key is its character code
// (1-255); an extended local key not used by a sysop function is its scan
// code x 256; 0 means no key.
using DoorKey = uint16_t;

class DoorRuntime {
 public:
  static constexpr int kInputSize = 128;     // input_buffer / param_buffer bytes
  static constexpr int kRingSize = 128;      // receive ring
  static constexpr int kQueueSize = 2048;    // transmit queue (2047 characters)
  static constexpr int kDisplayBlock = 2000; // door_show_file reads this much at a time
  static constexpr int kProgramMaxWaitMs = 60000;  // door_run_program's longest wait

  // A remote visit opens the line that the port option or the drop file's
  // com_port names (COMn, DOS_COMn override).
  DoorRuntime(Clock& clock, Console& console, ProgramEnd& ending);
  // A remote visit uses `line` as its port (tests: a ScriptedLine). A null
  // line behaves as a port that cannot be opened.
  DoorRuntime(Clock& clock, Console& console, ProgramEnd& ending,
              std::unique_ptr<Line> line);
  ~DoorRuntime();
  DoorRuntime(const DoorRuntime&) = delete;
  DoorRuntime& operator=(const DoorRuntime&) = delete;

  // ---- Options, set before door_startup ----------------------------------
  bool read_users = false;       // read the caller's USERS record at start
  bool hangup_on_loss = false;   // at exit after a lost carrier, door_hangup
  std::array<std::string, 6> exit_messages;     // index = exit_reason
  std::array<std::string, 12> prompt_messages;  // prompts and sysop actions
  std::string door_title;        // right end of the status line
  int exit_color = 13;           // colour before the exit message (ANSI callers)
  // The caller is on standard input and output (the STDIO word; a port
  // option "STDIO" or DOS_COMn=stdio does the same), whatever the drop file
  // says about the port.
  bool caller_on_stdio = false;
  // The caller's terminal speaks UTF-8 (the UTF8 word): his line translates.
  bool utf8_caller = false;
  // UTF8=AUTO: at start-up the caller's terminal is asked (line_utf8.h) and
  // utf8_caller set from its answer.
  bool utf8_auto = false;

  // The runtime's own texts for the two tables (the defaults above).
  static std::array<std::string, 6> default_exit_messages();
  static std::array<std::string, 12> default_prompt_messages();

  // ---- The visit's flags --------------------------------------------------
  bool exit_pending = false;     // the door must end the visit
  uint8_t exit_reason = 0;       // 0 BBS, 1 carrier, 2 time-out, 3 F8, 4 time, 5 logged off
  bool remote_off = false;       // nothing more is sent to the caller
  bool screen_on = true;         // the local screen shows the visit (F9)
  bool local_visit = false;      // no serial line at all
  bool abort_flag = false;       // the caller asked to stop output (Ctrl-K)
  bool graphics_on = false;      // ANSI cursor / clear sequences may be sent
  char echo_char = 0;            // non-zero: echo typed characters as this
  uint16_t scan_code = 0;        // scan code x 256 of the last extended key
  KeySource key_source = KeySource::kNone;

  // The caller's last line (upper-cased) and the word taken from it; both
  // NUL-terminated.
  std::array<char, kInputSize> input_buffer{};
  std::array<char, kInputSize> param_buffer{};
  std::string_view input_text() const;   // input_buffer up to its NUL
  std::string_view param_text() const;   // param_buffer up to its NUL
  void clear_input() { input_buffer.fill(0); }

  // ---- Visit data -----------------------------------------------------------
  DropInfo& drop();
  const DropInfo& drop() const;
  UserRecord& user();
  const UserRecord& user() const;
  bool users_read() const { return users_read_; }  // a USERS record was read at start
  // Copies one changed field of user() into the raw record that shut-down
  // writes back: 0 copied, 1 nothing done (text drop file, old layout).
  int door_user_update(UserField field);
  // Writes the changed record now (re-read under the record lock, only the
  // changed fields patched in, written, synced and read back), so that an
  // upgrade is on disk before the door reports it. True when written or
  // nothing needed writing; false with `error` set (also shown locally).
  // Shut-down then writes only fields changed after this. After a failure
  // the record holds what it held before (unless user_write_torn()), and
  // shut-down leaves it so: what the door reports is what the file holds.
  [[nodiscard]] bool door_user_write(std::string& error);
  // The last door_user_write failed and its change could not be taken back
  // either: the record may hold it, or part of it.
  bool user_write_torn() const { return user_write_torn_; }
  // Takes back what door_user_write wrote: the changed fields get the bytes
  // read at start-up again, and user() and the raw record are as read. True
  // when done (or nothing was written); false with `error` set.
  [[nodiscard]] bool door_user_restore(std::string& error);
  // The text drop file as start-up read it (DOOR.SYS only), for a
  // write-back into that very file.
  const FileSeen& drop_file_seen() const { return drop_seen_; }
  // Tests only: counts (and fails, or stops at) the USERS file's writes.
  void set_write_steps(WriteSteps* steps);
  // Clock texts taken at start: "HH:MM:SS" start, "HH:MM:SS" now (refreshed
  // when minutes are counted), "MM/DD/YY".
  const std::string& start_time_text() const { return start_time_; }
  const std::string& current_time_text() const { return current_time_; }
  const std::string& date_text() const { return date_; }
  Clock& clock() { return clock_; }
  TextScreen& screen();
  // DOS values of the port in use, for trace lines (0 when none).
  uint16_t port_base() const { return port_base_; }
  int port_irq() const { return port_irq_; }
  bool port_active() const { return port_active_; }
  // The Linux line behind the port ("/dev/ttyS1", "ip232:host:port"), and why
  // it could not be opened, for the door's trace and error log.
  const std::string& line_description() const { return line_description_; }
  // With utf8_auto: what the caller's terminal answered at start-up.
  const char* utf8_probe_result() const { return utf8_probe_result_; }
  // Why the line could not be opened at start-up ("COM1 (ip232:...): cannot
  // connect ...: Connection refused"); empty when it opened.
  const std::string& line_error() const { return line_error_; }
  CallerLine caller_line() const { return caller_line_; }
  // Why door_startup failed, for the error log: the system's reason for a
  // file that cannot be opened or read, what is wrong with one that was
  // read ("the file is empty", "record 9 is past the end of the file"), the
  // handle a DOOR32.SYS names. Empty after a start-up that succeeded.
  const std::string& startup_reason() const { return startup_reason_; }

  // ---- The callback's dial-out line ------------------------------------------
  // A caller who is not on a modem line of the door's own (telnet, stdio) is
  // called back on a separate line, KESTRO_DIALOUT. It is opened only for
  // the callback and released on every path, so that the board or another
  // node can have it the rest of the time.
  bool door_needs_dialout() const {
    return caller_line_ == CallerLine::kTelnet || caller_line_ == CallerLine::kStdio;
  }
  // KESTRO_DIALOUT names a usable line (or a test handed one in).
  bool door_dialout_configured() const;
  // Tests: the line door_open_dialout takes instead of KESTRO_DIALOUT's.
  void set_dialout_line(std::unique_ptr<Line> line);
  // Opens the dial-out line and resets its modem (DTR up, ATZ, an "OK"
  // within 5 seconds), keeping it ready beside the caller's line, so that a
  // caller is told of a callback only once the line that makes it answers.
  // The caller's line and the signals are looked after meanwhile; an exit
  // request ends the wait. False with `error` (the line and why) otherwise.
  [[nodiscard]] bool door_prepare_dialout(std::string& error);
  // Sends what is queued to the caller, then puts the dial-out line (the
  // one made ready, else opened now) in the caller line's place for
  // everything the runtime does (the dialer's DTR, commands and carrier; the
  // new call's input and output). False with `error` (what and why) when it
  // cannot be opened.
  [[nodiscard]] bool door_open_dialout(std::string& error);
  // Hangs up the dial-out line (DTR low), closes it and gives the runtime
  // back the caller's line; a line only made ready is closed too. Nothing
  // when the dial-out line is not in use.
  void door_release_dialout();
  // The callback has been announced: the caller's first line is no longer
  // needed. Its loss, his SIGHUP and the board's first SIGTERM stop nothing
  // from now on (break_signal.h); SIGINT and a second SIGTERM still end the
  // visit. Undone when the runtime goes.
  void door_release_caller();
  // Undoes door_release_caller: every signal and loss counts again.
  void door_hold_caller();
  bool caller_released() const { return caller_released_; }
  bool on_dialout() const { return on_dialout_; }
  // Ends the caller's own session on his line (the board cannot follow him
  // to the new call): what is queued for him is sent, then the line is hung
  // up (a telnet socket shut down) and nothing more goes to it.
  void door_end_caller_session();

  // ---- Start-up and shut-down ----------------------------------------------
  // Reads the drop file and USERS record, decides the line, opens the port,
  // draws the status line, adjusts for an event. The port option is used when
  // it names "PORT"; otherwise a USERS path that starts with "PORT:" is taken
  // as the port option.
  [[nodiscard]] StartupError door_startup(std::string drop_path, std::string users_path,
                                          std::string port_option = {});
  // Writes PCBOARD.SYS and a changed USERS record back, prints the exit
  // message for exit_reason, closes the port. Runs once; later calls do nothing.
  ShutdownReport door_shutdown();
  bool started() const { return started_; }
  bool shut_down() const { return shut_down_; }

  // ---- Output (local screen and caller) -----------------------------------
  void door_print(std::string_view text);        // local via BIOS rules, then caller
  void door_print_ansi(std::string_view text);   // local through the ANSI interpreter, then caller
  // A text for the caller's eyes only (a one-time code): sent to him, and
  // `local_note` shown locally in its place; on a local visit, where the
  // caller is at the local screen, the text itself is shown there.
  void door_print_caller_only(std::string_view text, std::string_view local_note);
  void door_putc(char c);                        // one character, both sides (not stopped by remote_off)
  void door_print_list(std::initializer_list<std::string_view> texts);
  void door_newline();                           // CR LF
  void door_color(int colour);                   // colour 0-17 (plain callers: 7, no bytes sent)
  void door_cls();                               // clear screen (skipped while exit_pending)
  void door_erase(int count);                    // BS space BS, count times
  void door_set_graphics(bool on) { graphics_on = on; }
  void door_gotoxy(int row, int column);         // ESC[row;colH when graphics_on and in range
  void door_clear_eol();                         // ESC[K when graphics_on
  // printf into a 256-byte buffer, then door_print_ansi.
  void door_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Local screen only (no caller copy, ignores screen_on): for the door's
  // goodbye line and error texts.
  void local_print(std::string_view text);
  void set_local_attribute(uint8_t attribute);
  uint8_t local_attribute() const;

  // ---- Input, prompts, time ---------------------------------------------------
  DoorKey door_getkey();                 // one key or 0; time check, status refresh
  bool door_key_is(DoorKey key);         // polls one key; true when it is `key`
  DoorKey door_wait_key();               // waits for a key; 1 when exit_pending became set
  // Reads at most max_chars characters into buffer (size >= max_chars + 1).
  void door_line_input(std::span<char> buffer, int max_chars);
  void door_input();                     // line into input_buffer (127), upper-cased
  bool door_next_param();                // next word of input_buffer into param_buffer
  void door_ask(std::string_view prompt, bool default_yes);  // prompt + "(Enter=yes/no) ", door_input
  void door_prompt(std::string_view prompt, std::string_view hint);  // any prompted answer
  MoreAnswer door_more();                // "More: " prompt
  void door_pause();                     // "Press (Enter) to continue", erased after
  bool door_check_abort();               // true on Ctrl-K from either side; other keys stay queued
  void door_abort_on();                  // enable Ctrl-K checking
  void door_abort_off();                 // disable it and clear abort_flag
  int door_minutes_used();               // minutes since the door started
  int door_minutes_left();               // minutes_left - door_minutes_used
  void door_add_minutes(int minutes);    // credit, cut at a fixed event
  void door_set_timeouts(int warning_minutes, int disconnect_minutes);
  void door_delay(int seconds);          // waits, polling
  void door_delay_ms(int milliseconds);  // waits, polling
  void door_watch_off();                 // suspend timer work, carrier not required
  void door_watch_on();                  // resume both
  // One poll point: ticks, line bytes, break flag, console refresh.
  void door_poll();
  // Puts what was written to the local screen on the console now, and does
  // nothing else (for a long file search that shows its progress).
  void door_refresh_local();

  // ---- Serial line ----------------------------------------------------------
  bool door_char_ready();                // a received byte is waiting
  uint8_t door_receive();                // next received byte, 0 when none
  // Empties the ring and zeroes its storage, which it returns: the bytes
  // received from now on lie there from position 0 in arrival order (until
  // 127 have arrived), so the door can search it as a NUL-ended text.
  const std::array<uint8_t, kRingSize>& door_purge_input();
  void door_purge_output();              // empties the transmit queue
  void door_dtr_off();
  void door_dtr_on();
  uint8_t door_carrier();                // 80h with carrier, else 0
  int door_modem_status();               // 0 well, 1 CTS low with carrier, 3 no carrier
  void door_hangup();                    // DTR drop 2 s, raise, 1 s, "ATH1" CR
  void door_send_raw(std::string_view text);  // byte by byte straight to the modem
  // The line reported itself closed or failed (the caller's socket shut,
  // his terminal hung up or gone with SIGHUP): nobody is on it, and what
  // would wait for him (pauses, DTR drops) need not.
  bool door_line_gone() const { return !line_ || line_gone_; }
  bool cts_blocked() const { return cts_blocked_; }
  bool xoff_paused() const { return xoff_paused_; }
  int queue_full_count() const { return queue_full_count_; }
  int queued() const { return queue_count_; }
  int ring_count() const { return ring_count_; }

  // ---- Status rows and sysop functions -----------------------------------
  void door_status_draw();               // caller-information mode (when screen_on)
  void door_status_clear();
  void door_local_cls();                 // whole local screen, attribute 07h
  // Runs a program (found along the PATH) with one argument text split as
  // DOS splits a command tail; waits; returns its exit status (-1: not run).
  int door_run_program(std::string_view program, std::string_view arguments);
  // What runs another program for door_run_program and the F5 shell: the
  // resolved program, its argv after argv[0], and whether it gets the
  // terminal's input (the shell) or none (NODETALY). Returns the exit status,
  // -1 when it could not be started. The default execs it directly, never
  // through a shell; tests put a recorder here.
  using ProgramRunner =
      std::function<int(const std::string& program, const std::vector<std::string>& args,
                        bool interactive)>;
  void set_program_runner(ProgramRunner runner) { program_runner_ = std::move(runner); }
  int status_mode() const { return status_mode_; }

  // ---- Text files ------------------------------------------------------------
  // Shows a file on both screens with paging; 0 shown (or stopped), 1 cannot open.
  int door_show_file(std::string_view path);
  // The same display for a text held in memory (the door's search matches).
  int door_show_text(std::string_view text);
  // "text\<name>.kxg" for ANSI callers (paging off), else "text\<name>.kx".
  int show_screen(std::string_view name);
  void page_off();                       // save page_length, set it 0
  void page_on();                        // restore it

 private:
  // ---- text display (door_show_file.cc) ----
  // Shows what read_block gives (bytes read into the block, 0 at the end,
  // -1 on an error) with paging; an empty read_block: the file cannot be opened.
  int show_blocks(const std::function<ssize_t(char*, std::size_t)>& read_block);
  // ---- start-up / shut-down (door_startup.cc) ----
  void take_clock_texts();
  int minutes_until_event();
  bool is_pcboard() const;
  bool is_pcboard_new() const;
  bool open_line_for(const PortChoice& port);
  // ---- today's lines (door_lines.cc) ----
  // Opens the DOOR32.SYS handle (door32) or stdio as the caller's line;
  // false with line_description_ saying why.
  bool open_own_line(bool door32);
  void wrap_utf8();
  std::unique_ptr<Line> take_dialout_line(std::string& name, std::string& error);
  bool reset_dialout_modem(Line& modem, const std::string& name, std::string& error);
  void reset_line_state();
  std::string write_user_record(UserWriteResult* result = nullptr);
  // ---- output (door_output.cc) ----
  static std::string_view to_nul(std::string_view text);
  void local_bios(std::string_view text);
  void local_dos(std::string_view text);
  // The text as the callers have cut it at its NUL (to_nul). `batched`: a
  // piece of a long display, more of which follows at once; on a network
  // stream it may wait in the queue for the next pieces.
  void send_string(std::string_view text, bool batched = false);
  void send_char(uint8_t c);
  // ---- input and timer (door_input.cc) ----
  DoorKey poll_local();
  DoorKey poll_caller();
  DoorKey caller_key(PcKey key);
  void reset_caller_keys();
  void collect_local_keys();
  void restart_inactivity();
  // door_poll and door_check_abort; `batched` between the pieces of a long
  // display (send_string's batched).
  void poll_point(bool batched);
  bool check_abort(bool batched);
  void time_check();
  void run_ticks();
  void tick();
  void sound_warning();
  // The carrier is gone: remote_off, exit reason 1, exit_pending; what is
  // queued either way is dropped.
  void lose_carrier();
  // The line reports no carrier while the watch is on and DTR is up.
  bool carrier_reported_off();
  void idle_wait();
  void run_ticks_skipping();
  // ---- serial (door_serial.cc) ----
  size_t line_write(const uint8_t* data, size_t size, bool more = false);
  size_t line_read(uint8_t* data, size_t size);
  void service_line(bool batched = false);
  void receive_byte(uint8_t b);
  void pump_output(bool batched = false);
  void pump_stream(bool batched);
  bool stream_line() const;
  bool queue_char(uint8_t c);
  bool wait_for_room();
  void send_wait_poll(int ms);
  void dead_line(bool carrier_gone);
  int drain(int length);
  bool line_carrier();
  void open_port();
  void close_port();
  void uart_init();
  // ---- status and sysop keys (door_status.cc) ----
  bool sysop_key(uint8_t scan);
  void draw_status(int mode);
  void draw_caller_info(std::string& row24, std::string& row25);
  void draw_key_help(std::string& row24, std::string& row25);
  void draw_port_status(std::string& row24, std::string& row25);
  void toggle_switch(int offset, bool& flag);
  void toggle_sysop_flag(char letter);
  void run_chat();
  void run_shell();
  int run_external(const std::string& program, const std::vector<std::string>& args,
                   bool interactive);

  Clock& clock_;
  Console& console_;
  ProgramEnd& ending_;
  std::unique_ptr<Line> line_;
  bool line_injected_ = false;
  CallerLine caller_line_ = CallerLine::kNone;
  std::unique_ptr<Line> caller_line_saved_;  // the caller's line while on the dial-out line
  std::unique_ptr<Line> injected_dialout_;
  std::unique_ptr<Line> dialout_ready_;      // opened and reset, not yet taken
  bool caller_released_ = false;
  bool on_dialout_ = false;
  bool caller_line_gone_ = false;            // line_gone_ of the caller's line, kept meanwhile
  bool caller_port_active_ = false;
  std::unique_ptr<DropInfo> drop_;
  std::unique_ptr<UserRecord> user_;
  std::unique_ptr<PcboardSysFile> pcboard_;
  std::unique_ptr<UsersFile> users_file_;
  std::unique_ptr<RawUserRecord> raw_user_;
  std::unique_ptr<AnsiInterpreter> ansi_;
  std::string start_time_, current_time_, date_;
  std::string drop_path_, users_path_;
  std::string line_description_;
  std::string line_error_;
  std::string startup_reason_;
  bool users_read_ = false;
  bool user_written_ = false;  // door_user_write wrote every change made so far
  bool user_given_up_ = false; // a write failed: shut-down leaves the record alone
  bool user_write_torn_ = false;
  FileSeen drop_seen_;
  bool started_ = false;
  bool shut_down_ = false;

  // Port and line state.
  uint16_t port_base_ = 0;
  int port_irq_ = 0;
  bool port_active_ = false;
  bool dtr_ = false, dsr_ = false, dcd_ = false;
  bool line_gone_ = false;          // the line reported closed or failed
  bool cts_blocked_ = false;
  bool carrier_required_ = true;
  bool throttled_ = false;
  bool xoff_paused_ = false;
  bool abort_checking_ = false;
  int queue_full_count_ = 0;
  std::array<uint8_t, kRingSize> ring_{};
  int ring_head_ = 0, ring_tail_ = 0, ring_count_ = 0;
  std::array<uint8_t, kQueueSize> queue_{};
  int queue_head_ = 0, queue_tail_ = 0, queue_count_ = 0;
  // A network stream between the pieces of a long display: when the line
  // was last read and the queue last handed over, and what was sent since.
  int64_t stream_read_ms_ = INT64_MIN / 2;
  int64_t stream_sent_ms_ = INT64_MIN / 2;
  size_t stream_sent_bytes_ = 0;
  bool stream_kept_back_ = false;  // handed over with more to follow, not yet pushed
  int64_t time_checked_ms_ = INT64_MIN / 2;
  int64_t poll_ms_ = 0;  // the clock at the last poll point's tick work

  // Timer work (the original's tick handler).
  bool timer_suspended_ = false;
  int64_t tick_origin_ms_ = 0;
  int64_t ticks_done_ = 0;
  int tick_count_ = 0;
  int status_seconds_ = 0;
  int carrier_countdown_ = 10;
  int carrier_misses_ = 0;
  bool miss_counted_this_run_ = false;
  int beep_countdown_ = 0;
  bool speaker_on_ = false;
  int warnings_sounded_ = 0;
  int idle_seconds_ = 0;
  int idle_minutes_ = 0;
  int warning_minutes_ = 2;
  int disconnect_minutes_ = 5;
  bool keyboard_timeout_ = false;
  bool status_refresh_ = false;
  bool local_input_end_seen_ = false;

  // Keyboard and line input.
  std::deque<PcKey> local_keys_;     // ordinary and unhandled extended keys
  bool interrupted_input_ = false;
  bool remote_nul_ = false;
  // The caller's terminal keys (arrows, Delete, F keys) arrive as escape
  // sequences; they are decoded here, and a sequence begun is held until its
  // end or a short pause.
  KeyDecoder caller_keys_;
  const char* utf8_probe_result_ = "";
  int64_t caller_sequence_ms_ = 0;  // when the held sequence last grew
  bool param_active_ = false;
  int param_pos_ = 0;
  bool in_sysop_function_ = false;

  // Status rows.
  int status_mode_ = 1;
  bool drawing_status_ = false;
  int alarm_setting_ = 0;

  // Text display.
  int saved_page_length_ = 0;

  ProgramRunner program_runner_;
};

}  // namespace kestro
