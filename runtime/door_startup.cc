// The two ends of a visit: door_startup (drop file, USERS record, line,
// status rows, event adjustment) and door_shutdown (PCBOARD.SYS and USERS
// write-back, exit message, port close), with the runtime's own message
// texts, the clock texts and the minute arithmetic they share.
//
// Start-up errors are returned as their numbers (1-9); nothing is printed
// here. Shut-down runs once; a write-back that fails is shown on the local
// screen and returned, so that the door can put it in its error log.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/users_record.h"
#include "terminal/ansi.h"
#include "platform/break_signal.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "platform/dos_path.h"
#include "line/line.h"
#include "line/port_select.h"
#include "runtime/door_runtime.h"

namespace kestro {

namespace {

constexpr int kUserLockWaitMs = 5000;

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string two_digits(int a, int b, int c, char sep) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", a % 100, sep, b % 100, sep, c % 100);
  return text;
}

// "HH:MM..." to minutes since midnight; anything unreadable counts as 0.
int hhmm_minutes(std::string_view t) {
  auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : 0; };
  return (digit(0) * 10 + digit(1)) * 60 + digit(3) * 10 + digit(4);
}

int wrap_day(int minutes) { return minutes < 0 ? minutes + 1440 : minutes; }

}  // namespace

std::array<std::string, 6> DoorRuntime::default_exit_messages() {
  return {
      "Returning to system, Please wait...      \r\n",
      "\r\n\aCARRIER LOST!!",
      "\r\n\aAutomatic disconnect, Keyboard Timeout!",
      "\r\n\aSysop has requested your return to the board...",
      "\r\n\a Returning to system, time Expired!",
      "Thanks for calling ...                   \r\n",
  };
}

std::array<std::string, 12> DoorRuntime::default_prompt_messages() {
  return {
      "<Screen Display On>",
      "Warning, Time adjusted due to upcoming event!",
      " Press (Enter) to continue: ",
      "Press (ESC) to end chat mode. Sysop chat active. ",
      "\r\nSysop chat ended. ",
      "Sysop has exited to DOS, please standby ...",
      "Sysop has returned. Thanks for waiting. ",
      "(Enter=none)? ",
      "(Enter=yes) ",
      "(Enter=no) ",
      " (Enter) or (Y)es, (N)o, (NS)nonstop? ",
      "More: ",
  };
}

DoorRuntime::DoorRuntime(Clock& clock, Console& console, ProgramEnd& ending)
    : DoorRuntime(clock, console, ending, nullptr) {
  line_injected_ = false;
}

DoorRuntime::DoorRuntime(Clock& clock, Console& console, ProgramEnd& ending,
                         std::unique_ptr<Line> line)
    : clock_(clock),
      console_(console),
      ending_(ending),
      line_(std::move(line)),
      drop_(std::make_unique<DropInfo>()),
      user_(std::make_unique<UserRecord>()),
      pcboard_(std::make_unique<PcboardSysFile>()),
      users_file_(std::make_unique<UsersFile>()),
      raw_user_(std::make_unique<RawUserRecord>()),
      ansi_(std::make_unique<AnsiInterpreter>(console.screen())) {
  line_injected_ = true;
  exit_messages = default_exit_messages();
  prompt_messages = default_prompt_messages();
  tick_origin_ms_ = clock_.monotonic_ms();
  take_clock_texts();
  reset_caller_keys();
}

DoorRuntime::~DoorRuntime() {
  // The next visit in this process (a test's) starts with every signal obeyed.
  if (caller_released_) set_caller_released(false);
  door_release_dialout();
  if (line_) line_->close();
}

DropInfo& DoorRuntime::drop() { return *drop_; }
const DropInfo& DoorRuntime::drop() const { return *drop_; }
UserRecord& DoorRuntime::user() { return *user_; }
const UserRecord& DoorRuntime::user() const { return *user_; }

bool DoorRuntime::is_pcboard() const {
  return drop_->drop_kind == DropKind::pcboard_new || drop_->drop_kind == DropKind::pcboard_old;
}
bool DoorRuntime::is_pcboard_new() const { return drop_->drop_kind == DropKind::pcboard_new; }

// ---- Clock texts and minutes ---------------------------------------------------

void DoorRuntime::take_clock_texts() {
  const DateTime now = clock_.local_now();
  start_time_ = two_digits(now.hour, now.minute, now.second, ':');
  current_time_ = start_time_;
  const int year = now.year < 2000 ? now.year - 1900 : now.year - 2000;
  date_ = two_digits(now.month, now.day, year, '/');
}

int DoorRuntime::door_minutes_used() {
  const DateTime now = clock_.local_now();
  current_time_ = two_digits(now.hour, now.minute, now.second, ':');
  return wrap_day(hhmm_minutes(current_time_) - hhmm_minutes(start_time_));
}

int DoorRuntime::door_minutes_left() { return drop_->minutes_left - door_minutes_used(); }

int DoorRuntime::minutes_until_event() {
  door_minutes_used();  // refreshes the current time
  return wrap_day(hhmm_minutes(drop_->event_time) - hhmm_minutes(current_time_));
}

void DoorRuntime::door_add_minutes(int minutes) {
  if (!is_pcboard()) return;
  drop_->credit_minutes += minutes;
  const int total = door_minutes_left() + drop_->credit_minutes;
  if (drop_->event_active && !drop_->event_slide) {
    const int until = minutes_until_event();
    if (total > until) {
      drop_->credit_minutes -= total - until;
      door_newline();
      door_color(12);
      door_print(prompt_messages[1]);
    }
  }
  pcboard_->data().set_credit(drop_->credit_minutes);
}

// ---- Start-up ------------------------------------------------------------------

StartupError DoorRuntime::door_startup(std::string drop_path, std::string users_path,
                                       std::string port_option) {
  set_local_attribute(7);
  take_clock_texts();
  tick_origin_ms_ = clock_.monotonic_ms();
  ticks_done_ = 0;

  // Drop file.
  startup_reason_.clear();
  drop_path = upper(std::move(drop_path));
  drop_path_ = drop_path;
  const DropKindGuess guess = drop_kind_from_path(drop_path);
  if (!guess.known) {
    startup_reason_ =
        "the name is none of PCBOARD.SYS, CALLINFO.BBS, DOOR.SYS, DORINFOn.DEF, GENERIC.SYS, "
        "DOOR32.SYS";
    return StartupError::kUnknownBbsFile;
  }
  *drop_ = DropInfo{};
  *user_ = UserRecord{};
  const std::string local_drop = resolve_dos_path(drop_path);
  // What is wrong with a drop file that was opened: the system's reason, or
  // its content.
  auto drop_failed = [&](DropError e, int err) {
    if (err != 0) {
      startup_reason_ = local_drop + ": " + std::strerror(err);
    } else {
      startup_reason_ = local_drop + ": the file is empty or holds no usable caller";
    }
    return static_cast<StartupError>(e);
  };
  if (guess.kind == DropKind::pcboard_new || guess.kind == DropKind::pcboard_old) {
    const DropError e = pcboard_->open_and_read(local_drop, *drop_);
    if (e != DropError::none) return drop_failed(e, pcboard_->errno_value());
  } else {
    int err = 0;
    drop_seen_ = FileSeen{};
    const DropError e = read_text_drop_file(
        guess.kind, local_drop, std::string_view(start_time_).substr(0, 5), *drop_, *user_, &err,
        guess.kind == DropKind::doorsys ? &drop_seen_ : nullptr);
    if (e != DropError::none) return drop_failed(e, err);
    read_users = false;
  }
  screen_on = drop_->screen_on;
  graphics_on = drop_->graphics_on || drop_->caller_ansi;

  // USERS record.
  users_path_ = users_path;
  if (read_users) {
    const std::string local_users = resolve_dos_path(users_path);
    const UsersError e = users_file_->open(local_users);
    if (e != UsersError::none) {
      startup_reason_ = local_users + ": " + std::strerror(users_file_->errno_value());
      return static_cast<StartupError>(e);
    }
    const bool old = drop_->drop_kind == DropKind::pcboard_old;
    std::vector<uint8_t> raw;
    const UsersError r = users_file_->read_record(
        drop_->user_record_number, old ? kOldUsersRecordSize : kUsersRecordSize, raw);
    if (r != UsersError::none) {
      const int err = users_file_->errno_value();
      startup_reason_ = local_users + ": record " + std::to_string(drop_->user_record_number) +
                        (err != 0 ? std::string(": ") + std::strerror(err)
                         : drop_->user_record_number < 1 ? std::string(" is no record number")
                                                         : std::string(" is past the end of the file"));
      users_file_->close();
      return static_cast<StartupError>(r);
    }
    if (old) {
      *user_ = decode_old_user_record(raw);
    } else {
      *raw_user_ = RawUserRecord(raw);
      *user_ = raw_user_->decode();
    }
    drop_->page_length = user_->user_page_length;
    users_read_ = true;
  }

  // The line. Argument 2 stands in for the port option only when it really
  // is one; a USERS path that merely contains "PORT" is a path. The caller
  // on stdio, or on the handle of a DOOR32.SYS, has his line whatever the
  // drop file says of a port: a board that hands the caller over this way
  // writes COM0 (local) into its DOOR.SYS for a telnet caller.
  PortChoice port;
  caller_line_ = CallerLine::kNone;
  const bool stdio = caller_on_stdio || upper(port_option) == "STDIO";
  const bool door32_line =
      !stdio && drop_->drop_kind == DropKind::door32 && drop_->door32_comm != Door32Comm::local;
  local_visit = !stdio && !door32_line && drop_->connect_speed.find('L') != std::string::npos;
  if (!local_visit && !stdio && !door32_line) {
    std::string option = upper(port_option);
    if (!is_port_option(option)) {
      const std::string alt = upper(users_path);
      option = alt.rfind("PORT:", 0) == 0 ? alt : std::string();
    }
    port = choose_port(option, drop_->com_port);
    if (port.error != 0) {
      local_visit = true;
      startup_reason_ = "port option " + option;
      return StartupError::kPortSyntax;
    }
    port_base_ = port.base_address;
    port_irq_ = port.irq;
    // The FOSSIL answered or not while the option was read; here that is
    // whether the line of COMn opens.
    if (port.fossil && !line_injected_ && !open_line_for(port)) {
      local_visit = true;
      startup_reason_ = line_description_;
      return StartupError::kNoFossil;
    }
  }
  if (door32_line && !line_injected_ && !open_own_line(true)) {
    // The drop file names a handle the door cannot use: not a usable drop
    // file, and nobody the door could talk to.
    local_visit = true;
    startup_reason_ = local_drop + ": " + line_description_;
    return StartupError::kReadSystemFile;
  }

  // Clock texts for the visit, then the port.
  take_clock_texts();
  xoff_paused_ = throttled_ = false;
  queue_full_count_ = 0;
  abort_flag = false;
  carrier_required_ = true;
  if (stdio || door32_line) {
    if (stdio && !line_injected_ && !line_) (void)open_own_line(false);
    if (line_injected_) {
      caller_line_ = stdio ? CallerLine::kStdio
                           : drop_->door32_comm == Door32Comm::telnet ? CallerLine::kTelnet
                                                                      : CallerLine::kModem;
    }
    wrap_utf8();
    if (line_) {
      uart_init();
      if (line_carrier()) {
        port_active_ = true;
      } else {
        exit_pending = true;
        remote_off = true;
      }
    } else {
      exit_pending = true;
      remote_off = true;
    }
  } else if (!local_visit && port.active()) {
    if (!line_injected_ && !line_) open_line_for(port);
    if (!line_) {
      // A line that cannot be opened (a device that does not exist or is
      // refused, an emulator nobody runs) is a start-up error: the visit
      // never begins, and the drop file stays as the BBS wrote it, so that
      // the board takes its caller back.
      if (line_error_.empty()) line_error_ = "COM" + std::to_string(port.com) + ": cannot be opened";
      startup_reason_ = line_error_;
      local_visit = true;
      return StartupError::kOpenLine;
    }
    if (line_injected_) caller_line_ = CallerLine::kModem;
    wrap_utf8();
    uart_init();
    // A FOSSIL port is taken as it is; a direct one must have carrier.
    if (port.fossil || line_carrier()) {
      port_active_ = true;
    } else {
      exit_pending = true;
      remote_off = true;
      door_dtr_off();
    }
  }

  // Status rows and the scrolling window above them.
  TextScreen& s = screen();
  s.set_scroll_window(0, 22);
  s.set_guard_below_window(true);
  door_status_clear();
  clear_input();
  door_status_draw();

  // Event adjustment (new PCBOARD.SYS only), then the credit bookkeeping.
  if (is_pcboard_new() && drop_->event_active && !drop_->event_slide) {
    const int until = minutes_until_event();
    if (drop_->minutes_left > until) {
      drop_->minutes_left = until;
      door_newline();
      door_color(12);
      door_print(prompt_messages[1]);
    }
  }
  drop_->original_credit += drop_->credit_minutes;
  drop_->credit_minutes = 0;
  door_newline();
  if (drop_->drop_kind == DropKind::pcboard_old) {
    drop_->minutes_left = drop_->minutes_allowed -
                          wrap_day(hhmm_minutes(current_time_) - hhmm_minutes(drop_->logon_time));
  }
  started_ = true;
  return StartupError::kNone;
}

bool DoorRuntime::open_line_for(const PortChoice& port) {
  OpenedLine opened = open_line(port, clock_);
  line_description_ = opened.target ? opened.target->describe() : std::string();
  if (!opened.line) {
    line_error_ = opened.error;  // names the COM port, the line and the reason
    line_description_ += line_description_.empty() ? opened.error : ": " + opened.error;
    return false;
  }
  caller_line_ = opened.target && opened.target->kind == LineTarget::Kind::stdio
                     ? CallerLine::kStdio
                     : CallerLine::kModem;
  line_ = std::move(opened.line);
  return true;
}

// ---- USERS field update --------------------------------------------------------

int DoorRuntime::door_user_update(UserField field) {
  if (!users_read_ || drop_->drop_kind == DropKind::pcboard_old) return 1;
  if (static_cast<int>(field) >= static_cast<int>(UserField::count)) return 1;
  raw_user_->update(*user_, field);
  user_written_ = false;
  return 0;
}

// Writes the record back under the re-read-and-patch rule; "" or what went
// wrong.
std::string DoorRuntime::write_user_record(UserWriteResult* result) {
  const UserWriteResult r =
      users_file_->write_back(drop_->user_record_number, *raw_user_, clock_, kUserLockWaitMs);
  if (result != nullptr) *result = r;
  switch (r) {
    case UserWriteResult::written:
    case UserWriteResult::not_changed:
    case UserWriteResult::record_one:
      return "";
    case UserWriteResult::name_changed:
      return "User record not written, it now holds another user -> " + users_path_;
    case UserWriteResult::lock_timed_out:
      return "User record not written, the record stayed locked -> " + users_path_;
    case UserWriteResult::io_error:
    case UserWriteResult::io_error_torn:
      break;
  }
  return "Error writing user record -> " + users_path_ + ": " +
         std::strerror(users_file_->errno_value());
}

bool DoorRuntime::door_user_write(std::string& error) {
  error.clear();
  if (!users_read_ || drop_->drop_kind == DropKind::pcboard_old) return true;
  UserWriteResult result = UserWriteResult::written;
  error = write_user_record(&result);
  if (!error.empty()) {
    // Shut-down writes nothing more of it: the door reports it as not
    // written, and so it stays.
    user_given_up_ = true;
    user_write_torn_ = result == UserWriteResult::io_error_torn;
    if (user_write_torn_) error += " (and it could not be put back as it was)";
    local_print("\r\n");
    local_print(error);
    local_print("\r\n");
    return false;
  }
  user_written_ = true;
  return true;
}

bool DoorRuntime::door_user_restore(std::string& error) {
  error.clear();
  if (!users_read_ || drop_->drop_kind == DropKind::pcboard_old) return true;
  const UserWriteResult r =
      users_file_->restore(drop_->user_record_number, *raw_user_, clock_, kUserLockWaitMs);
  switch (r) {
    case UserWriteResult::written:
    case UserWriteResult::not_changed:
    case UserWriteResult::record_one:
      break;
    case UserWriteResult::name_changed:
      error = "User record not put back, it now holds another user -> " + users_path_;
      break;
    case UserWriteResult::lock_timed_out:
      error = "User record not put back, the record stayed locked -> " + users_path_;
      break;
    case UserWriteResult::io_error:
    case UserWriteResult::io_error_torn:
      error = "Error putting user record back -> " + users_path_ + ": " +
              std::strerror(users_file_->errno_value());
      break;
  }
  if (!error.empty()) {
    user_given_up_ = true;
    user_write_torn_ = true;
    local_print("\r\n");
    local_print(error);
    local_print("\r\n");
    return false;
  }
  *raw_user_ = RawUserRecord(raw_user_->as_read());
  *user_ = raw_user_->decode();
  user_written_ = true;
  return true;
}

void DoorRuntime::set_write_steps(WriteSteps* steps) { users_file_->set_write_steps(steps); }

// ---- Shut-down -----------------------------------------------------------------

ShutdownReport DoorRuntime::door_shutdown() {
  ShutdownReport report;
  if (shut_down_ || !started_) return report;
  shut_down_ = true;
  report.ran = true;

  auto fail = [&](const std::string& what) {
    report.detail += what;
    report.detail += '\n';
    local_print("\r\n");
    local_print(what);
    local_print("\r\n");
  };

  // 1. PCBOARD.SYS.
  if (is_pcboard() && pcboard_->is_open()) {
    PcboardSys& buf = pcboard_->data();
    if (exit_reason == 5) {
      buf.blank_caller();
    } else {
      drop_->original_credit += drop_->credit_minutes;
      drop_->credit_minutes = 0;
      if (is_pcboard_new()) buf.set_minutes_left(door_minutes_left());
      buf.set_credit(drop_->original_credit);
    }
    if (!pcboard_->write_back()) {
      report.drop_write_failed = true;
      fail("Unable to write back system file -> " + drop_path_ + ": " +
           std::strerror(pcboard_->errno_value()));
    }
    pcboard_->close();
  }

  // 2. The USERS record.
  if (users_read_ && drop_->drop_kind != DropKind::pcboard_old && !user_written_ &&
      !user_given_up_) {
    if (const std::string error = write_user_record(); !error.empty()) {
      report.user_write_failed = true;
      fail(error);
    }
  }
  if (users_file_->is_open()) users_file_->close();

  // 3. A line that would not take output: forget what is queued.
  if (cts_blocked_) {
    door_purge_output();
    xoff_paused_ = false;
  }

  // 4-5. The exit message.
  const std::string& message = exit_messages[exit_reason < 6 ? exit_reason : 0];
  if (!remote_off) {
    door_newline();
    if (drop_->caller_ansi) door_color(exit_color);
    for (char c : to_nul(message)) door_putc(c);
  } else {
    if (!cts_blocked_) {
      exit_reason = 1;
      screen_on = drop_->screen_on = true;
      if (hangup_on_loss) door_hangup();
    }
    local_print(exit_messages[exit_reason < 6 ? exit_reason : 0]);
  }

  // 6. Close the port with exit_pending out of the way of the drain. A
  // dial-out line still in use is let go first.
  door_release_dialout();
  const bool pending = exit_pending;
  exit_pending = false;
  close_port();
  exit_pending = pending;
  console_.refresh();
  return report;
}

}  // namespace kestro
