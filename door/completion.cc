// The completion: password, VERIFY.FON entry, user-record upgrade, logs.
#include "door/completion.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "door/board_upgrade.h"
#include "door/user_upgrade.h"
#include "formats/drop_info.h"
#include "formats/users_record.h"
#include "formats/replacement_file.h"
#include "formats/verify_append.h"
#include "formats/verify_fon.h"
#include "platform/clock.h"
#include "platform/dos_path.h"

namespace kestro {

namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The name a board's own tools look a user up by: without the blanks that
// end a name of one or two words as the runtime holds it.
std::string without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && upper(std::string(a)) == upper(std::string(b));
}

}  // namespace

int Completion::complete() {
  trace("start_door2() starts");
  rt_.door_cls();
  if (error_log_.trace_mode) {
    trace("start_door2() jumps to check_uart_irq()");
    check_uart_irq();
  }
  if (rt_.exit_pending) {
    trace("start_door2() jumps to lost_carrier()");
    lost_carrier();
  }
  if (visit_.mnp_answer == 'Y') {
    rt_.local_print(" User is using an MNP Modem - waiting an additional 10 seconds....\n");
    rt_.door_delay(10);
    rt_.door_cls();
  }
  rt_.door_purge_output();
  if (DoorConfig::yes(cfg_.flush_on_connect)) (void)rt_.door_purge_input();
  color(15);
  nl(2);
  print(" This is ");
  color(14);
  print(cfg_.bbs_name);
  color(15);
  print(" calling for ");
  color(10);
  print(rt_.drop().full_name);
  if (rt_.drop().caller_alarm) print("\a\a");
  password_check();
  return finish();
}

int Completion::finish() {
  rt_.echo_char = 0;
  if (rt_.exit_pending) {
    nl();
    if (rt_.door_carrier()) {
      rt_.door_dtr_off();
      rt_.door_delay(2);
    }
    color(12);
    nl();
    print("Connection failed - Possible LINE NOISE - Hanging up.");
    nl(2);
    write_log("     ** Verify ABORTED due to possible LINE NOISE or");
    write_log("        no keyboard input - TIME-OUT limit passed");
    trace("start_door2() ends and Kestro closes - keyboard time-out?");
    return 1;
  }
  write_fon();
  rt_.door_add_minutes(cfg_.extra_minutes);
  nl(2);
  force_pause();
  trace("start_door2() jumps to display_info()");
  display_info();
  const bool upgraded = v_.upgraded;
  const char* success = upgraded ? "     ** Verify SUCCESSFUL user UPGRADED"
                                 : "     ** Verify SUCCESSFUL - user record NOT upgraded";
  // A callback on the dial-out line cannot go back to the board: the board
  // knows only the caller's first session. A long-distance or toll caller
  // is dropped after the callback the board paid for; a text message cost
  // no call, so it does not drop him.
  const bool paid_call = !v_.proven_by_text && (visit_.ld_answer == 'Y' || visit_.toll_type != 0);
  if (paid_call || DoorConfig::yes(cfg_.disconnect_on_success) || v_.dialout_used) {
    trace("start_door2() displays logoff file");
    nl(2);
    if (!rt_.drop().caller_ansi) {
      rt_.door_show_file("text\\logoff.kx");
      nl(2);
      logoff_pause();
    } else {
      page_off();
      rt_.door_show_file("text\\logoff.kxg");
      page_on();
      nl(2);
      color(15);
      logoff_pause();
    }
    drop_caller();
    write_log(success);
    trace("start_door2() jumps to log_disconnect()");
    log_disconnect();
    rt_.exit_reason = 5;
    run_stats_updater();
    trace("start_door2() ends completed verification!");
    end(60);
  }
  trace("start_door2() displays goodbye file");
  show_screen("goodbye");
  force_pause();
  write_log(success);
  rt_.exit_reason = 0;
  trace("start_door2() ends completed verification!");
  return 60;
}

void Completion::check_uart_irq() {
  char text[64];
  std::snprintf(text, sizeof text, "** UART ADDRESS in use is: %X", rt_.port_base());
  trace(text);
  std::snprintf(text, sizeof text, "** IRQ in use is: %d", rt_.port_irq());
  trace(text);
}

void Completion::password_check() {
  rt_.clear_input();
  nl(2);
  for (int attempt = 0; attempt < 5; ++attempt) {
    trace("password_check() ask for users password");
    rt_.echo_char = '.';
    nl();
    color(10);
    // A drop file without a password: the one-time code shown before the
    // callback stands for it, read in a field as wide as the code, under a
    // guide line as wide as the field.
    const bool by_code = v_.uses_one_time_code();
    const std::string_view prompt =
        by_code ? " Enter your one-time CODE to continue (dots will echo) =>  "
                : " Enter your PASSWORD to continue (dots will echo) =>  ";
    const int field = by_code ? kOneTimeCodeDigits : 12;
    print(std::string(prompt.size() - 1, ' ') + "(" + std::string(field, '-') + ")\r\n");
    color(14);
    print(prompt);
    rt_.clear_input();
    std::array<char, 16> typed{};
    rt_.door_line_input(typed, field);
    // Without either there is nothing to check against: no answer can
    // prove the caller, so none is accepted.
    const std::string& stored = by_code ? v_.one_time_code : rt_.drop().drop_password;
    const bool right = !stored.empty() && equal_ignoring_case(typed.data(), stored);
    explicit_bzero(typed.data(), typed.size());
    if (right) {
      forget_secret(v_.one_time_code);
      return;
    }
    nl();
    color(12);
    print(by_code ? " Incorrect code entered !!!" : " Incorrect password entered !!!");
    color(14);
    write_log("        Incorrect PASSWORD Entered");
    rt_.clear_input();
    // The line went (or time ran out) while the password was typed: the
    // wrong try is on record first, then the caller is logged off.
    if (rt_.exit_pending) {
      trace("password_check() jumps to lost_carrier()");
      lost_carrier();
    }
  }
  rt_.echo_char = 0;
  color(14);
  nl(2);
  print(v_.uses_one_time_code() ? " Sorry too many Failed Code Attempts ............... goodbye !!"
                                 : " Sorry too many Failed Password Attempts ........... goodbye !!");
  rt_.door_delay(2);
  rt_.door_dtr_off();
  rt_.door_delay(5);
  rt_.door_dtr_on();
  write_log("     ** Verify ABORTED due to PASSWORD FAILURE");
  log_disconnect();
  rt_.exit_reason = 5;
  run_stats_updater();
  trace("password_check() ends and Kestro closes - password failure");
  end(0);
}

void Completion::write_fon() {
  trace("write_fon() starts");
  const std::string entry =
      make_verify_entry(visit_.entered_number, rt_.drop().full_name, clock_.local_now()).line();
  const WriteStatus r =
      append_verify_entry(resolve_dos_path(kVerifyFonPath), entry, clock_);
  if (!r.ok()) {
    rt_.local_print("Error opening phone log file\r\n\r\n");
    rt_.local_print(std::string("error is..: ") + write_error_text(r.error) + ": " +
                    std::strerror(r.err_no) + "\r\n");
    print("ERROR opening phone log for update - Please notify SysOp");
    error_entry("ERROR opening VERIFY.FON file - file append error");
    write_log("      ***** ERROR opening VERIFY.FON for update *****");
    error_pause();
    end(1);
  }
  // From here on the visit's changes are under way and are carried through.
  v_.changing_files = true;
  trace("write_fon() ends");
}

void Completion::display_info() {
  trace("display_info() starts");
  rt_.door_cls();
  color(15);
  print("Updating User Record - Writing Logs - Please wait...");
  nl(2);
  trace("display_info() accessing USER RECORD");
  UserRecord& user = rt_.user();
  const UserRecord before = user;
  UpgradeResult up =
      apply_upgrade(user, cfg_, visit_.entered_number, rt_.date_text(), clock_.local_now());
  if (DoorConfig::yes(cfg_.adjust_expiration)) {
    trace("adj_expire_date() starts");
    if (cfg_.expiration_days != 0) {
      trace("what_time() starts");
      trace("what_time() ends");
    }
    trace("adj_expire_date() ends");
  }
  bool stored = rt_.users_read();
  for (UserField f : up.changed) {
    if (rt_.door_user_update(f) != 0) stored = false;
  }
  if (stored) {
    // The upgrade is on disk before it is reported; a record that cannot be
    // written ends the visit instead of claiming it.
    std::string error;
    if (!rt_.door_user_write(error)) {
      error_entry("ERROR writing user record - " + error);
      write_log("      ***** ERROR writing USERS record - NOT upgraded *****");
      end(1);
    }
  }
  // A text drop file: with WRITEBACK, DOOR.SYS takes the new level and
  // expiration date, the lines its board reads back.
  const DropKind kind = rt_.drop().drop_kind;
  std::string not_upgraded;  // why not, for the log and the local screen
  if (!stored && kind == DropKind::doorsys && v_.writeback) {
    trace("display_info() writes the upgrade back into DOOR.SYS");
    const std::string error = write_back_door_sys(
        resolve_dos_path(v_.drop_path), user.security_level,
        DoorConfig::yes(cfg_.adjust_expiration) ? user.expiration_date : std::string());
    if (error.empty()) {
      stored = true;
      write_log("        DOOR.SYS written back: security level, expiration");
    } else {
      error_entry("ERROR writing DOOR.SYS back - " + error);
      not_upgraded = "      ***** ERROR writing DOOR.SYS - NOT upgraded *****";
    }
  }
  // The board's own hook, for users that live elsewhere.
  bool command_ok = false, command_failed = false;
  if (const UpgradeCommand command = upgrade_command_from_env(); command.set) {
    trace("display_info() runs the upgrade command");
    const UpgradeCommandRun r =
        run_upgrade_command(command, rt_.drop().user_record_number,
                            without_trailing_blanks(rt_.drop().full_name),
                            user.security_level, user.expiration_date, clock_);
    write_log("        Upgrade command: " + r.describe());
    command_ok = r.ok();
    command_failed = !command_ok;
    if (command_failed) {
      rt_.local_print("User record NOT upgraded: the upgrade command failed (" + r.describe() +
                      ")\r\n");
      error_entry("ERROR upgrade command " + command.text + " - " + r.describe());
    }
  }
  v_.upgraded = (stored || command_ok) && !command_failed;
  if (stored || command_ok) {
    // The sysop's status row shows the new level at once.
    if (rt_.status_mode() == 1) rt_.door_status_draw();
    for (const std::string& line : up.log_lines) write_log(line);
  }
  if (command_failed) write_log("      ***** Upgrade command FAILED - NOT upgraded *****");
  if (!stored && !command_ok) {
    // Nothing took the upgrade: the record shown is the one the board has.
    user = before;
    for (UserField f : up.changed) (void)rt_.door_user_update(f);
    // The old PCBOARD.SYS layout has a record, but it is never written
    // back; a text drop file has none.
    if (!not_upgraded.empty()) {
      rt_.local_print("User record NOT upgraded: DOOR.SYS could not be written back\r\n");
      write_log(not_upgraded);
    } else if (command_failed) {
      // Said above.
    } else if (kind == DropKind::pcboard_old) {
      rt_.local_print("User record NOT upgraded: the old PCBOARD.SYS layout never writes USERS\r\n");
      error_entry("ERROR user record not upgraded - old PCBOARD.SYS layout");
      write_log("      ***** User record NOT upgraded - old PCBOARD.SYS *****");
    } else if (kind == DropKind::door32 && v_.writeback) {
      rt_.local_print("User record NOT upgraded: DOOR32.SYS has no lines the board reads back\r\n");
      error_entry("ERROR user record not upgraded - DOOR32.SYS is never read back");
      write_log("      ***** User record NOT upgraded - DOOR32.SYS *****");
    } else {
      rt_.local_print("User record NOT upgraded: this drop file type has no USERS record\r\n");
      error_entry("ERROR user record not upgraded - text drop file has no USERS record");
      write_log("      ***** User record NOT upgraded - text drop file *****");
    }
  }
  trace("display_info() completed accessing USER RECORD");
  if (!rt_.exit_pending) {
    nl();
    color(15);
    rt_.door_printf("%s Here is your User information:", rt_.drop().first_name.c_str());
    color(10);
    nl();
    rt_.door_printf("  Fullname                 = %s\r\n", rt_.drop().full_name.c_str());
    rt_.door_printf("  City, State              = %s\r\n", user.city.c_str());
    rt_.door_printf("  Data/Business Phone      = %s\r\n", user.business_phone.c_str());
    rt_.door_printf("  Home Phone               = %s\r\n", user.home_phone.c_str());
    rt_.door_printf("  Security Level           = %d\r\n", user.security_level);
    rt_.door_printf("  Expiration Date          = %s\r\n", user.expiration_date.c_str());
    print(std::string("  Graphic                  = ") + (rt_.drop().caller_ansi ? "ON" : "OFF"));
    nl();
    rt_.door_printf("  Connected to port        = %c", rt_.drop().com_port_digit);
    nl();
    print(std::string("  Error correction         = ") +
          (rt_.drop().error_corrected ? "YES" : "NO"));
    nl();
    rt_.door_printf("  Page length              = %d\r\n", rt_.drop().page_length);
    rt_.door_printf("  Maintenance Scheduled at = %s\r\n", rt_.drop().event_time.c_str());
    color(14);
    nl();
    force_pause();
  }
  trace("display_info() ends");
}

}  // namespace kestro
