// The record upgrade after a verification and NODETALY's command line.
#include "door/user_upgrade.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/program_runner.h"

namespace kestro {
namespace {

// Checks the record upgrade and the NODETALY command line against fixed inputs, with no files and
// no system clock. The upgrade tests start from sample_user(), switch single options of a default
// configuration and compare the record, the changed fields and the log lines. The command-line
// test runs a table of paths and names through build_stats_command() and splits the result into
// words with split_command_tail().
TEST(WhatTime, CalendarArithmetic) {
  const DateTime april1{1992, 4, 1, 12, 0, 0, 0, 3};
  // 29 February 1992 is already past on 1 April, so 365 days land on the same day of the next
  // year.
  EXPECT_EQ(what_time(april1, 365), "930401");
  EXPECT_EQ(what_time(april1, 0), "920401");
  EXPECT_EQ(what_time(DateTime{1992, 2, 28, 0, 0, 0, 0, 5}, 1), "920229");
  // The change of century must give "00" for the year, not three digits.
  EXPECT_EQ(what_time(DateTime{1999, 12, 31, 23, 0, 0, 0, 5}, 1), "000101");
  EXPECT_EQ(what_time(DateTime{1992, 3, 1, 0, 0, 0, 0, 0}, -1), "920229");
  // Only the first three characters are compared, so a day after the month name does no harm.
  EXPECT_EQ(month_number("Apr 01"), 4);
  EXPECT_EQ(month_number("Dec"), 12);
  EXPECT_EQ(month_number("Foo"), 0);
}

// The values differ from those the upgrades write, so a field that was wrongly changed or wrongly
// left alone shows up.
UserRecord sample_user() {
  UserRecord u;
  u.security_level = 10;
  u.business_phone = "             ";
  u.comment2 = "old comment";
  u.expiration_date = "920101";
  return u;
}

TEST(Upgrade, FieldsAndLogLinesFollowTheSwitches) {
  DoorConfig cfg = default_door_config();
  // 0x132 is 306, and 306 - 256 = 50, which is the 0x32 expected in the record and the "50" in the
  // log line.
  cfg.upgrade_level = 0x132;  // only the low byte goes into the record
  // With the phone switch off, the blank number must survive, and the expected log has no phone
  // lines at all.
  cfg.store_phone = 'N';
  cfg.comment2_mode = 'P';
  cfg.adjust_expiration = 'Y';
  cfg.expiration_days = 365;
  UserRecord u = sample_user();
  const UpgradeResult r =
      apply_upgrade(u, cfg, "813-555-0123", "04/01/92", DateTime{1992, 4, 1, 9, 0, 0, 0, 3});
  EXPECT_EQ(u.security_level, 0x32);
  EXPECT_EQ(u.business_phone, "             ");
  EXPECT_EQ(u.comment2, "Via Kestro at 813-555-0123");
  EXPECT_EQ(u.expiration_date, "930401");
  // Vectors compare element by element, so the order of the changes is checked as well: level,
  // comment, date.
  EXPECT_EQ(r.changed, (std::vector<UserField>{UserField::security_level, UserField::comment2,
                                               UserField::expiration_date}));
  EXPECT_EQ(r.log_lines, (std::vector<std::string>{
                             "        =============================================",
                             "        Kestro v4.1  - User Record Update Information",
                             "        =============================================",
                             "        Old Security = 10        New Security = 50",
                             "        Old Comment 2 = old comment",
                             "        New Comment 2 = Via Kestro at 813-555-0123",
                             "        Old Expired Date = 920101",
                             "        New Expired Date = 930401",
                             "        =============================================",
                         }));
}

TEST(Upgrade, CommentModeNLeavesCommentAndZeroDaysClearExpiry) {
  DoorConfig cfg = default_door_config();
  // With a mode other than 'Y' or 'P' the comment stays, and the loop below makes sure that
  // neither an old nor a new comment line is logged.
  cfg.comment2_mode = 'N';
  cfg.store_phone = 'Y';
  cfg.adjust_expiration = 'Y';
  cfg.expiration_days = 0;
  UserRecord u = sample_user();
  const UpgradeResult r =
      apply_upgrade(u, cfg, "813-555-0123", "04/01/92", DateTime{1992, 4, 1, 9, 0, 0, 0, 3});
  EXPECT_EQ(u.comment2, "old comment");
  EXPECT_EQ(u.business_phone, "813-555-0123");
  // Here zero_days_keeps_date has its default of false, so 0 days clear the date.
  EXPECT_EQ(u.expiration_date, "000000");
  for (const std::string& line : r.log_lines) EXPECT_EQ(line.find("Comment 2"), std::string::npos);

  // A board that reads 00/00/00 as "never expires" keeps its date.
  UserRecord kept = sample_user();
  // Copied beforehand, because apply_upgrade() changes the record in place.
  const std::string date = kept.expiration_date;
  const UpgradeResult k = apply_upgrade(kept, cfg, "813-555-0123", "04/01/92",
                                        DateTime{1992, 4, 1, 9, 0, 0, 0, 3}, true);
  EXPECT_EQ(kept.expiration_date, date);
  // The field must not be reported as changed, although the expiration switch is on.
  EXPECT_EQ(std::count(k.changed.begin(), k.changed.end(), UserField::expiration_date), 0);
  EXPECT_NE(std::find(k.log_lines.begin(), k.log_lines.end(), "        New Expired Date = " + date),
            k.log_lines.end());
}

TEST(StatsCommand, ProgramAndFileFromTheTwoPathsAndSafeWords) {
  struct Case {
    const char* name;
    const char* drop;
    const char* users;
    const char* node;
    const char* user_name;
    const char* city;
    const char* program;
    std::vector<std::string> argv;
  };
  // The rows cover both kinds of separator, paths without a directory, a blank node number that
  // becomes 0, and slashes inside the name and the city. In the Linux row the program path keeps
  // its slashes while the /FILE: path is turned to backslashes.
  const Case cases[] = {
      {"DOS paths", "C:\\PCB\\PCBOARD.SYS", "C:\\PCB\\MAIN\\USERS", "1", "NEW CALLER ",
       "TAMPA, FL", "C:\\PCB\\NODETALY.EXE",
       {"/FILE:C:\\PCB\\MAIN\\NODETALY.DAT", "/NODE:1", "/NAME:NEW", "CALLER", "/CITY:TAMPA,",
        "FL"}},
      {"Linux paths", "/srv/bbs/pcboard.sys", "/srv/bbs/main/users", " ", "A B", "X",
       "/srv/bbs/NODETALY.EXE",
       {"/FILE:\\srv\\bbs\\main\\NODETALY.DAT", "/NODE:0", "/NAME:A", "B", "/CITY:X"}},
      {"bare names", "PCBOARD.SYS", "USERS", "12", "A", "B", "NODETALY.EXE",
       {"/FILE:NODETALY.DAT", "/NODE:12", "/NAME:A", "/CITY:B"}},
      {"slash in name and city", "PCBOARD.SYS", "USERS", "1", "X /RESETALL", "Y/SHOWALL",
       "NODETALY.EXE", {"/FILE:NODETALY.DAT", "/NODE:1", "/NAME:X", "/CITY:Y"}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    const StatsCommand cmd = build_stats_command(c.drop, c.users, c.node, c.user_name, c.city);
    ASSERT_TRUE(cmd.ok);
    EXPECT_EQ(cmd.program, c.program);
    // Compared as split words, because that shows what counts as a switch: "NEW CALLER " gives
    // "/NAME:NEW" and "CALLER", while "X /RESETALL" is cut to "X " and leaves no second switch.
    EXPECT_EQ(split_command_tail(cmd.arguments), c.argv);
    EXPECT_EQ(cmd.arguments.back(), ' ');
  }
  // An empty drop path gives no command, just the two error texts in this order; the user file's
  // path does not matter then.
  const StatsCommand none = build_stats_command("", "USERS", "1", "A", "B");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.errors, (std::vector<std::string>{"ERROR unable to locate file NODETALY.EXE.",
                                                   "ERROR NODETALY.DAT not updated."}));
}

}  // namespace
}  // namespace kestro
