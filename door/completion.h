// The completion of a callback (or of a local test verification): the
// password, the user-record upgrade and the entry added to VERIFY.FON, the
// record shown (`display_info`), the logs and NODETALY.
//
// The upgrade and the entry are written one right after the other as soon
// as the password is right, each on the disk before the next step, the
// upgrade first: the board's copy (USERS, or DOOR.SYS with WRITEBACK), then
// the upgrade command, then VERIFY.FON. A door killed at any moment leaves
// the caller either upgraded or free to verify again, never with his number
// recorded and his old level. A step that fails takes back the steps before
// it that can be taken back (USERS, DOOR.SYS; not a command that ran), and
// the visit ends with 1, no entry written, the caller told.
#pragma once

#include <string>

#include "door/board_upgrade.h"
#include "door/user_upgrade.h"
#include "door/visit.h"
#include "formats/replacement_file.h"
#include "formats/users_record.h"

namespace kestro {

class Completion : private VisitRoom {
 public:
  explicit Completion(Visit& v) : VisitRoom(v) {}

  // Returns the exit code of a visit that goes back to the board, or ends
  // the visit itself.
  int complete();
  // What follows a proof of the number (the right password on the new call,
  // or the code of a text message): the VERIFY.FON entry, the minutes, the
  // record, the logs, and the way out. Same results as complete().
  int finish();

 private:
  void check_uart_irq();
  void password_check();
  // The upgrade and the entry, or the end of the visit.
  void store_verification();
  void write_back_door_sys();
  void run_upgrade_command();
  void write_fon();
  // Takes back the board's copy of the upgrade after a later step failed.
  void take_back_upgrade();
  // The upgrade failed: the log line, the caller told, exit code 1.
  [[noreturn]] void not_upgraded(const std::string& log_line);
  void display_info();

  // What store_verification did, for display_info to show and log.
  UserRecord before_;
  UpgradeResult up_;
  bool users_written_ = false;
  bool door_sys_written_ = false;
  bool expiration_written_ = false;  // DOOR.SYS line 25 was changed
  CheckedReplace door_sys_;
  bool command_ran_ = false;
  UpgradeCommandRun command_;
};

}  // namespace kestro
