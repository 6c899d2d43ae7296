// The verbs every room of the visit uses: output, the error log and the
// callers log, screens, the pauses, the log-off steps and NODETALY.
#include "door/visit.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "door/door_texts.h"
#include "door/user_upgrade.h"
#include "formats/callers_log.h"
#include "formats/drop_info.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/program_exit.h"

namespace kestro {

namespace {

bool regular_file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Visit::Visit(DoorRuntime& rt_in, ProgramEnd& ending_in, Clock& clock_in,
             std::vector<std::string> args_in)
    : rt(rt_in),
      ending(ending_in),
      clock(clock_in),
      args(std::move(args_in)),
      error_log(resolve_dos_path(kErrorLogName), clock_in) {
  ::clock_gettime(CLOCK_REALTIME, &started);
}

bool Visit::uses_one_time_code() const {
  const DropKind kind = rt.drop().drop_kind;
  return rt.drop().drop_password.empty() && kind != DropKind::pcboard_new &&
         kind != DropKind::pcboard_old;
}

VisitRoom::VisitRoom(Visit& v)
    : v_(v),
      rt_(v.rt),
      clock_(v.clock),
      cfg_(v.cfg),
      visit_(v.state),
      error_log_(v.error_log) {}

void VisitRoom::nl(int n) {
  for (int i = 0; i < n; ++i) rt_.door_newline();
}

void VisitRoom::menu_item(int colour, std::string_view text, int pad) {
  color(14);
  print(std::string(1, kBoxBar) + "  ");
  color(colour);
  print(text);
  color(14);
  print(std::string(static_cast<size_t>(pad), ' ') + kBoxBar + "\r\n");
}

void VisitRoom::time_used_and_left() {
  nl();
  print(" ");
  color(10);
  rt_.door_printf("(%d used, %d left) ", rt_.drop().prior_minutes_used + rt_.door_minutes_used(),
                  rt_.door_minutes_left() + rt_.drop().credit_minutes);
  color(14);
}

void VisitRoom::not_a_menu_option(std::string_view word) {
  nl();
  color(15);
  print("(" + std::string(word) + ") is not a menu option!  Try again:");
  rt_.clear_input();
  rt_.door_pause();
  color(14);
}

void VisitRoom::exit_by_sysop(std::string_view left_log, std::string_view exited_log) {
  rt_.exit_reason = 0;
  nl();
  print("Kestro EXITED by " + rt_.drop().full_name);
  nl();
  write_log(left_log);
  write_log(std::string(exited_log) + rt_.drop().full_name);
  rt_.door_cls();
  end(0);
}

void VisitRoom::trace(std::string_view text) {
  if (error_log_.trace_mode) error_entry(text);
}

void VisitRoom::error_entry(std::string_view text) {
  if (error_log_.error(text) != 0) rt_.local_print("Error opening error_log file\r\n");
}

void VisitRoom::end(int code) { v_.ending.end(code); }

char VisitRoom::first_answer() const {
  const std::string_view t = rt_.input_text();
  return t.empty() ? 0 : t[0];
}

std::string VisitRoom::board_name() const {
  auto trimmed = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    return std::string(t.substr(0, 40));
  };
  if (std::string id = trimmed(rt_.drop().bbs_id); !id.empty()) return id;
  if (std::string name = trimmed(cfg_.bbs_name); !name.empty()) return name;
  return "the BBS";
}

bool VisitRoom::is_sysop() const { return rt_.user().security_level >= kSysopLevel; }

// ---- Logs ---------------------------------------------------------------------

void VisitRoom::write_log(std::string_view text) {
  // Without a configuration there is no callers log to write to.
  if (!v_.config_loaded) return;
  trace("write_log() starts");
  const CallersLogResult r =
      append_callers_log(resolve_dos_path(cfg_.callers_log_path), format_callers_line(text),
                         &rt_.clock());
  if (!r.ok()) {
    callers_log_failed(r.error == CallersLogError::open ? 0 : 1, r.errno_value,
                       static_cast<long>(r.written));
    return;
  }
  trace("write_log() ends");
}

void VisitRoom::callers_log_failed(int error_kind, int errno_value, long written) {
  rt_.local_print("\r\n\r\n");
  if (error_kind == 0) {
    rt_.local_print("Error opening callers log file\r\n");
    rt_.local_print(cfg_.callers_log_path + "\r\n");
  } else {
    rt_.local_print("Error writing callers log file\r\n");
    rt_.local_print(cfg_.callers_log_path + "\r\n");
    char text[64];
    std::snprintf(text, sizeof text, "Wrote %ld bytes to the file.\r\n", written);
    rt_.local_print(text);
  }
  if (errno_value != 0) rt_.local_print(std::string(": ") + std::strerror(errno_value) + "\r\n");
  error_entry(error_kind == 0 ? "ERROR opening CALLERS log - file append error"
                              : "ERROR opening CALLERS log - file write error");
  // Once the door has begun changing files (VERIFY.FON written, the record
  // being upgraded), or while it is closing, stopping here would leave the
  // change half done or run the clean-up again: the failure is reported and
  // the visit completes.
  if (v_.changing_files || v_.in_cleanup) return;
  nl();
  print("ERROR opening callers log - Please notify SysOp");
  error_pause();
  end(1);
}

void VisitRoom::log_disconnect() {
  trace("log_disconnect() starts");
  const DropInfo& d = rt_.drop();
  write_log("        Preforming Auto LOGOFF");
  write_log("        Kestro Closed");
  v_.closing_logged = true;
  write_log("      Minutes Used: " + std::to_string(d.prior_minutes_used + rt_.door_minutes_used()));
  write_log(rt_.date_text() + " (" + rt_.start_time_text() + ") (" + d.node_number + ") " +
            visit_.kst_fullname + "Off Via Kestro");
  write_log(std::string(63, '*'));
  trace("log_disconnect() ends");
}

void VisitRoom::error_pause() {
  nl(2);
  rt_.door_pause();
}

// ---- Screens ---------------------------------------------------------------------

void VisitRoom::show_screen(std::string_view name) {
  const std::string path = "text\\" + std::string(name);
  if (!rt_.drop().caller_ansi) {
    (void)rt_.door_show_file(path + ".kx");
    return;
  }
  page_off();
  (void)rt_.door_show_file(path + ".kxg");
  page_on();
}

void VisitRoom::page_off() {
  trace("page_off() starts");
  rt_.page_off();
  trace("page_off() ends");
}

void VisitRoom::page_on() {
  trace("page_on() starts");
  rt_.page_on();
  trace("page_on() ends");
}

// ---- Pauses and log-off ----------------------------------------------------------

void VisitRoom::countdown(std::string_view word, int erase_count) {
  color(10);
  print("  Press (Enter) to continue: ");
  color(15);
  print(word);
  color(14);
  for (int n = 20; n >= 0; --n) {
    print(std::to_string(n));
    rt_.door_delay(1);
    rt_.door_erase(n >= 10 ? 2 : 1);
    if (rt_.door_key_is(13)) {
      rt_.clear_input();
      break;
    }
    if (rt_.exit_pending) break;
  }
  rt_.door_erase(erase_count);
}

void VisitRoom::force_pause() {
  trace("force_pause() starts");
  countdown("Pausing.... ", 41);
  trace("force_pause() ends");
}

void VisitRoom::logoff_pause() {
  trace("logoff_pause() starts");
  countdown("Auto Log-Off in.... ", 49);
  trace("logoff_pause() ends");
}

void VisitRoom::drop_caller() {
  // Nobody to drop on a local visit, nor on a line that is gone.
  if (rt_.local_visit || rt_.door_line_gone()) return;
  rt_.door_delay(2);
  rt_.door_dtr_off();
  rt_.door_delay(5);
  rt_.door_dtr_on();
  rt_.door_delay_ms(5);
}

void VisitRoom::lost_carrier() {
  trace("lost_carrier() starts");
  rt_.exit_pending = true;
  // A Ctrl-Break (or the end of a scripted local keyboard) sets only the
  // flag: nobody was lost and nobody is logged off; the visit ends as a
  // return to the BBS. So does the sysop's F8, which sends the caller back
  // to the board with its own exit message: the caller is still on line.
  // A remote line that is dead without a reason of its own (no carrier when
  // the port opened, or output stalled for 10 s with the carrier still
  // reported) has left nobody to return: that caller is logged off.
  const bool line_dead = !rt_.local_visit && rt_.remote_off;
  if ((rt_.exit_reason == 0 && !line_dead) || rt_.exit_reason == 3) {
    trace("lost_carrier() ends");
    end(0);
  }
  color(12);
  nl(2);
  if (rt_.exit_reason == 1) {
    print(" Carrier Lost!!......");
    write_log("     ** CARRIER-LOST !!!!!!!!!!");
    // A line that is gone (a socket closed, a terminal hung up) has nobody
    // to wait for and no modem to reset: the log-off follows at once.
    if (!rt_.door_line_gone()) {
      rt_.door_delay(2);
      rt_.door_dtr_off();
      rt_.door_delay(5);
      rt_.door_hangup();
    }
  } else if (rt_.exit_reason == 0 && rt_.port_active()) {
    // A stalled line may still hold a call: the door drops it itself.
    drop_caller();
  }
  log_disconnect();
  rt_.exit_reason = 5;
  run_stats_updater();
  trace("lost_carrier() ends");
  end(0);
}


void VisitRoom::run_stats_updater() {
  if (v_.stats_ran) return;
  v_.stats_ran = true;
  const StatsCommand c = build_stats_command(v_.drop_path, v_.users_path, rt_.drop().node_number,
                                             visit_.kst_fullname, rt_.user().city);
  // A board with a text drop file (ENiGMA, Synchronet) keeps no PCBoard
  // statistics: NODETALY runs there only where the sysop has put a
  // NODETALY.DAT beside USERS for it to update, and its absence is no error.
  const DropKind kind = rt_.drop().drop_kind;
  if (kind != DropKind::pcboard_new && kind != DropKind::pcboard_old &&
      (!c.ok || !regular_file_exists(resolve_dos_path(c.data_file)))) {
    trace("run_stats_updater() no NODETALY.DAT for this board");
    return;
  }
  if (!c.ok) {
    for (const std::string& e : c.errors) error_entry(e);
    return;
  }
  if (rt_.door_run_program(c.program, c.arguments) < 0) {
    error_entry("ERROR unable to locate file NODETALY.EXE.");
    error_entry("ERROR NODETALY.DAT not updated.");
  }
}

// ---- Search display ----------------------------------------------------------------

void VisitRoom::show_working() {
  switch (visit_.working.next_line(clock_.monotonic_ms())) {
    case WorkingIndicator::Step::show:
      print(WorkingIndicator::kText);
      break;
    case WorkingIndicator::Step::redraw:
      rt_.door_erase(WorkingIndicator::kEraseCount);
      print(WorkingIndicator::kText);
      break;
    case WorkingIndicator::Step::none:
      break;
  }
  rt_.door_set_timeouts(5, 10);
}

void VisitRoom::show_working_lines(uint64_t lines) {
  if (lines == 0) return;
  switch (visit_.working.advance(lines, clock_.monotonic_ms())) {
    case WorkingIndicator::Step::show:
      print(WorkingIndicator::kText);
      rt_.door_refresh_local();
      break;
    case WorkingIndicator::Step::redraw:
      rt_.door_erase(WorkingIndicator::kEraseCount);
      print(WorkingIndicator::kText);
      rt_.door_refresh_local();
      break;
    case WorkingIndicator::Step::none:
      break;
  }
  rt_.door_set_timeouts(5, 10);
}

void VisitRoom::show_match(std::string_view line) {
  if (DoorConfig::yes(cfg_.show_matches)) {
    print(" => ");
    print(line);
    if (line.empty() || line.back() != '\n') nl();
  } else {
    rt_.local_print("Locally display only !\r\n");
    rt_.local_print(line);
    if (line.empty() || line.back() != '\n') rt_.local_print("\r\n");
  }
  rt_.door_delay(2);
}

}  // namespace kestro
