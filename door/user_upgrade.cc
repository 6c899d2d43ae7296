// Record upgrade after a verification, and NODETALY's command line.
#include "door/user_upgrade.h"

#include <cstdio>

namespace kestro {

// Works out what a finished verification leaves behind: the new values in the caller's decoded
// record, and the command line for NODETALY. apply_upgrade() edits the record in place and returns
// the changed fields with their log lines, taking the new expiration date from what_time().
// build_stats_command() only builds strings and runs nothing. Neither writes a file, so acting on
// the results is left to the code that calls them.
int month_number(std::string_view name) {
  static constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (name.substr(0, 3) == kMonths[i]) return i + 1;
  }
  return 0;
}

// Goes through a plain day count, so month ends, leap days and negative offsets need no special
// case: 20 December 1999 plus 20 days gives "000109".
std::string what_time(const DateTime& now, int days) {
  int y = 0, m = 0, d = 0;
  civil_from_days(days_from_civil(now.year, now.month, now.day) + days, y, m, d);
  char text[16];
  // The double remainder keeps the two digits from going negative: a year of -1 gives -1 + 100 =
  // 99.
  std::snprintf(text, sizeof text, "%02d%02d%02d", ((y % 100) + 100) % 100, m, d);
  return text;
}

UpgradeResult apply_upgrade(UserRecord& user, const DoorConfig& cfg,
                            std::string_view entered_number, std::string_view start_date,
                            const DateTime& now, bool zero_days_keeps_date) {
  UpgradeResult r;
  // Only the low byte is kept: a configured 300 becomes 44.
  const int new_level = cfg.upgrade_level & 0xFF;
  r.log_lines.push_back("        =============================================");
  r.log_lines.push_back("        Kestro v4.1  - User Record Update Information");
  r.log_lines.push_back("        =============================================");
  r.log_lines.push_back("        Old Security = " + std::to_string(user.security_level) +
                        "        New Security = " + std::to_string(new_level));
  if (DoorConfig::yes(cfg.store_phone)) {
    // The old value has to be logged before the assignment below overwrites it; comment 2 and the
    // date keep the same order.
    r.log_lines.push_back("        Old Data/Bus Phone # = " + user.business_phone);
    r.log_lines.push_back("        New Data/Bus Phone # = " + std::string(entered_number));
    user.business_phone = std::string(entered_number);
    r.changed.push_back(UserField::business_phone);
  }
  user.security_level = new_level;
  r.changed.push_back(UserField::security_level);
  if (cfg.comment2_mode == 'Y' || cfg.comment2_mode == 'P') {
    r.log_lines.push_back("        Old Comment 2 = " + user.comment2);
    user.comment2 = cfg.comment2_mode == 'Y'
                        ? "Via Kestro v4.1  on " + std::string(start_date)
                        : "Via Kestro at " + std::string(entered_number);
    r.changed.push_back(UserField::comment2);
    r.log_lines.push_back("        New Comment 2 = " + user.comment2);
  }
  if (DoorConfig::yes(cfg.adjust_expiration)) {
    r.log_lines.push_back("        Old Expired Date = " + user.expiration_date);
    // With 0 days the date becomes "000000", unless zero_days_keeps_date is set; then neither the
    // record nor the list of changes is touched. The log line after this block is written in both
    // cases.
    if (cfg.expiration_days != 0 || !zero_days_keeps_date) {
      user.expiration_date =
          cfg.expiration_days != 0 ? what_time(now, cfg.expiration_days) : "000000";
      r.changed.push_back(UserField::expiration_date);
    }
    r.log_lines.push_back("        New Expired Date = " + user.expiration_date);
  }
  r.log_lines.push_back("        =============================================");
  return r;
}

namespace {

// Directory part with its separator, "" when the path has none.
std::string dir_with_separator(std::string_view path) {
  // The colon counts as a separator, so "C:USERS" gives "C:" and "C:\PCB\USERS" gives "C:\PCB\".
  const size_t cut = path.find_last_of("\\/:");
  if (cut == std::string_view::npos) return {};
  return std::string(path.substr(0, cut + 1));
}

std::string cut_at_slash(std::string_view s) {
  // Without a slash, find() returns npos and substr() keeps the whole text.
  return std::string(s.substr(0, s.find('/')));
}

}  // namespace

StatsCommand build_stats_command(std::string_view drop_path, std::string_view users_path,
                                 std::string_view node_number, std::string_view name,
                                 std::string_view city) {
  StatsCommand c;
  // This path is tested first, so when both are empty only the errors about NODETALY.EXE are
  // reported; ok stays false.
  if (drop_path.empty()) {
    c.errors = {"ERROR unable to locate file NODETALY.EXE.", "ERROR NODETALY.DAT not updated."};
    return c;
  }
  if (users_path.empty()) {
    c.errors = {"ERROR unable to locate file NODETALY.DAT.", "ERROR NODETALY.DAT not updated."};
    return c;
  }
  c.program = dir_with_separator(drop_path) + "NODETALY.EXE";
  std::string node(node_number);
  // An empty node must be filled first, since the next line looks at its first character. A blank
  // there becomes a zero: " " gives "0" and " 5" gives "05".
  if (node.empty()) node = "0";
  if (node[0] == ' ') node[0] = '0';
  // NODETALY finds its switches wherever a "/" and a switch word stand in
  // the line, so the directory goes with DOS separators (resolved the same
  // either way): a directory named like a switch cannot become one.
  std::string data_dir = dir_with_separator(users_path);
  for (char& ch : data_dir) {
    if (ch == '/') ch = '\\';
  }
  c.data_file = data_dir + "NODETALY.DAT";
  c.arguments = "/FILE:" + c.data_file + " /NODE:" + node +
                " /NAME:" + cut_at_slash(name) + " /CITY:" + cut_at_slash(city) + " ";
  c.ok = true;
  return c;
}

}  // namespace kestro
