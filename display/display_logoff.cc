// The log-off of a visit that ends early: minutes used, the log-off screen,
// the three callers-log lines and the blanked PCBOARD.SYS.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "display/display_door.h"
#include "display/display_values.h"
#include "formats/bytes.h"
#include "formats/callers_log.h"
#include "formats/pcboard_dat.h"
#include "platform/clock.h"
#include "terminal/console.h"

namespace kestro::macdsp {
namespace {

constexpr std::size_t kLogoffDatLines = 90;

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string without_trailing_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

void DisplayDoor::log_off(bool with_screen) {
  // At most once a visit: a carrier drop while the time-up log-off runs
  // must not log the caller off a second time.
  if (in_log_off_ || log_off_count_ > 0) return;
  in_log_off_ = true;
  ++log_off_count_;

  const DateTime now = clock_.local_now();
  const int now_minute = now.hour * 60 + now.minute;
  int minutes_used = now_minute - start_minute_;
  if (minutes_used < 0) minutes_used += 1440;
  const int credit = get_i16le(Bytes(sys_.buffer()), 78);
  caller_.total_time += minutes_used + (credit < 0 ? -credit : 0);
  caller_.last_date_on = day_number(now.month, now.day, now.year);
  caller_.last_time_on = format_text("%02d:%02d", now.hour, now.minute);
  // The hook that stores the caller record has nothing to do in this door.

  PcboardDat dat;
  const std::string dat_name = dos_name("PCBOARD.DAT");
  const bool dat_ok = dat.load(linux_path(dat_name), kLogoffDatLines) == 0;
  bool exit_to_dos = false;
  if (!dat_ok) {
    dv_printf("Cannot open %s file", dat_name.c_str());
  } else {
    const std::string log_name = without_trailing_blanks(dat.line(30));
    const std::string logoff_screen = without_trailing_blanks(dat.line(47));
    exit_to_dos = dat.line(78) == "-1";
    // A board whose file stops before line 90 is taken as a single node.
    const bool multi_node = dat.has_line(90) && dat.line(90) != "0";

    if (with_screen && !logoff_screen.empty()) {
      logoff_mark_ = true;
      const std::string by_level = logoff_screen + std::to_string(caller_.security_level);
      if (is_regular_file(linux_path(by_level))) {
        show_display_file(by_level);
      } else if (is_regular_file(linux_path(logoff_screen))) {
        show_display_file(logoff_screen);
      }
    }

    const std::string text =
        multi_node ? format_text("%02d-%02d-%02d (%02d:%02d) (%d) %s Off Normally", now.month,
                                 now.day, two_digit_year(now.year), now.hour, now.minute,
                                 settings_.node, caller_.name.c_str())
                   : format_text("%02d-%02d-%02d (%02d:%02d) %s Off Normally", now.month,
                                 now.day, two_digit_year(now.year), now.hour, now.minute,
                                 caller_.name.c_str());
    // Cut at 62 characters, as the BBS reads its 64-byte records backwards.
    const std::string off_line = format_callers_line(text);

    // Each node's PCBOARD.DAT names its own log: the name as given when that
    // file exists; on a multi-node board, else the name with the node number.
    std::string log_dos = log_name;
    std::string log_path = linux_path(log_dos);
    if (!is_regular_file(log_path) && multi_node) {
      const std::string numbered = log_name + std::to_string(settings_.node);
      if (is_regular_file(linux_path(numbered))) {
        log_dos = numbered;
        log_path = linux_path(numbered);
      }
    }
    const CallersLogResult r =
        log_name.empty() ? CallersLogResult{CallersLogError::open, 0, 0}
                         : append_existing_callers_log(
                               log_path, format_callers_line("      Minutes Used: " +
                                                             std::to_string(minutes_used)) +
                                             off_line + format_callers_line(std::string(62, '*')),
                               &clock_);
    if (!r.ok()) {
      // Reported to the sysop only; the caller's visit ends as it would.
      if (r.error == CallersLogError::write) {
        local_write("Cannot write " + log_dos + " file (" + std::strerror(r.errno_value) +
                    "): the log-off lines are not in it\r\n");
      } else {
        local_write("Cannot open " + log_dos + " file\r\n");
      }
    }
  }

  std::vector<PcboardSysPatch> patches;
  if (exit_to_dos) {
    sys_.set_sysop_flag('X');
    patches.push_back({kPcbSysopFlag, "X"});
  }
  patches.push_back({9, std::string(kPcboardSysFileSize - 9, ' ')});
  const std::string sys_name = dos_name("PCBOARD.SYS");
  PatchState state = PatchState::kNotOpened;
  if (const int err = patch_pcboard_sys(linux_path(sys_name), patches, sur_.drop_file_faults, &state);
      err != 0) {
    // What is said is what the file holds: not opened, or opened and left
    // as it was (a failed write undone), or, when even that failed, torn.
    dv_newline();
    dv_printf(state == PatchState::kNotOpened ? "Couldn't Open [%s] File" : "Couldn't Write [%s] File",
              sys_name.c_str());
    dv_newline();
    dv_printf("Please NOTIFY SYSOP IMMEDIATELY!!");
    dv_newline();
    if (state != PatchState::kNotOpened) {
      drop_not_written_ = true;
      local_write(sys_name + " not blanked (" + std::strerror(err) + "): " +
                  (state == PatchState::kTorn ? "it may hold part of the log-off"
                                              : "it is as it was, the caller not logged off") +
                  "\r\n");
    }
    in_log_off_ = false;
    return;
  }
  dv_newline();
  dv_printf("Minutes Used: %d", minutes_used);
  dv_newline();
  in_log_off_ = false;
}

}  // namespace kestro::macdsp
