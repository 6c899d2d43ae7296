// What a completed verification changes in the caller's USERS record, and
// the command line of the statistics updater NODETALY.
//
// apply_upgrade changes the decoded record and reports which fields changed
// (for door_user_update) and the callers-log lines with the old and new
// values; the door prints nothing of it itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/users_record.h"
#include "platform/clock.h"
#include "formats/door_config.h"

namespace kestro {

// Month number 1-12 of an English three-letter month name, 0 otherwise.
int month_number(std::string_view name);
// The local date `days` days after `now`, as YYMMDD.
std::string what_time(const DateTime& now, int days);

struct UpgradeResult {
  std::vector<UserField> changed;        // in the order they were changed
  std::vector<std::string> log_lines;    // callers-log texts, in order
};

// security level = upgrade_level (its low byte), data phone (store_phone
// "Y"), comment 2 ("Y": "Via Kestro v4.1  on " + start date; "P": "Via
// Kestro at " + number), expiration date (adjust_expiration "Y": today plus
// expiration_days, or "000000" for 0 days). With `zero_days_keeps_date`, 0
// days leaves the date as it was (a board that reads 00/00/00 as "never
// expires" would take it as one the door gave): the log lines then show it
// unchanged and the field is not among the changed ones.
UpgradeResult apply_upgrade(UserRecord& user, const DoorConfig& cfg,
                            std::string_view entered_number, std::string_view start_date,
                            const DateTime& now, bool zero_days_keeps_date = false);

// The NODETALY run after a log-off.
struct StatsCommand {
  bool ok = false;
  std::string program;        // DOS path of NODETALY.EXE
  std::string arguments;      // the command tail ("/FILE:... /NODE:... /NAME:... /CITY:... ")
  std::string data_file;      // DOS path of NODETALY.DAT, as /FILE: names it
  std::vector<std::string> errors;  // error-log texts when !ok (without LF CR)
};
// The program is NODETALY.EXE in the drop file's directory, the statistics
// file NODETALY.DAT in the user file's directory (either separator; the
// working directory when a path has none). The name and the city are cut at
// their first "/", so that they can never become switches of their own.
StatsCommand build_stats_command(std::string_view drop_path, std::string_view users_path,
                                 std::string_view node_number, std::string_view name,
                                 std::string_view city);

}  // namespace kestro
