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
#include "formats/verify_append.h"
#include "formats/verify_fon.h"
#include "platform/break_signal.h"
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
  store_verification();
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

void Completion::store_verification() {
  // From here on the visit's changes are under way and are carried through.
  v_.changing_files = true;
  UserRecord& user = rt_.user();
  before_ = user;
  const DropKind kind = rt_.drop().drop_kind;
  const bool door_sys_back = !rt_.users_read() && kind == DropKind::doorsys && v_.writeback;
  // DOOR.SYS's boards read 00/00/00 as "never expires": without days to
  // add, its date stays as it is.
  up_ = apply_upgrade(user, cfg_, visit_.entered_number, rt_.date_text(), clock_.local_now(),
                      door_sys_back);
  bool users = rt_.users_read();
  for (UserField f : up_.changed) {
    if (rt_.door_user_update(f) != 0) users = false;
  }
  if (users) {
    std::string error;
    if (!rt_.door_user_write(error)) {
      error_entry("ERROR writing user record - " + error);
      not_upgraded(rt_.user_write_torn()
                       ? "      ***** ERROR writing USERS record - CHECK record *****"
                       : "      ***** ERROR writing USERS record - NOT upgraded *****");
    }
    users_written_ = true;
  }
  if (door_sys_back) write_back_door_sys();
  run_upgrade_command();
  write_fon();
  v_.upgraded = users_written_ || door_sys_written_ || (command_ran_ && command_.ok());
  if (!v_.upgraded) {
    // Nothing took the upgrade: the record shown is the one the board has.
    user = before_;
    for (UserField f : up_.changed) (void)rt_.door_user_update(f);
  }
}

void Completion::write_back_door_sys() {
  trace("display_info() writes the upgrade back into DOOR.SYS");
  const std::string path = resolve_dos_path(v_.drop_path);
  // Work files of a write-back that was killed before it could remove them.
  (void)remove_stale_replacements(path, v_.started);
  const UserRecord& user = rt_.user();
  expiration_written_ = DoorConfig::yes(cfg_.adjust_expiration) &&
                        user.expiration_date != before_.expiration_date;
  WriteFaults faults;
  faults.steps = v_.write_steps;
  door_sys_ = kestro::write_back_door_sys(path, rt_.drop_file_seen(), user.security_level,
                                          expiration_written_ ? user.expiration_date : "",
                                          faults);
  if (!door_sys_.status.ok()) {
    const std::string why = describe_write_back(path, door_sys_);
    rt_.local_print("User record NOT upgraded: DOOR.SYS " + why + "\r\n");
    error_entry("ERROR writing DOOR.SYS back - " + why);
    not_upgraded("      ***** ERROR writing DOOR.SYS - NOT upgraded *****");
  }
  door_sys_written_ = true;
}

void Completion::run_upgrade_command() {
  // The board's own hook, for users that live elsewhere.
  const UpgradeCommand command = upgrade_command_from_env();
  if (!command.set) return;
  trace("display_info() runs the upgrade command");
  const UserRecord& user = rt_.user();
  // A stop signal (the sysop's Ctrl-C, the board's SIGTERM) kills a command
  // that is still running and the upgrade is taken back, as after its
  // minute; a caller who hangs up meanwhile stops nothing.
  command_ = kestro::run_upgrade_command(
      command, rt_.drop().user_record_number, without_trailing_blanks(rt_.drop().full_name),
      user.security_level, user.expiration_date, clock_, [this](int ms) {
        if (ms > 0) clock_.sleep_ms(ms);
        return !break_requested();
      });
  command_ran_ = true;
  if (command_.ok()) return;
  rt_.local_print("User record NOT upgraded: the upgrade command failed (" + command_.describe() +
                  ")\r\n");
  error_entry("ERROR upgrade command " + command.text + " - " + command_.describe());
  take_back_upgrade();
  write_log("        Upgrade command: " + command_.describe());
  not_upgraded("      ***** Upgrade command FAILED - NOT upgraded *****");
}

void Completion::write_fon() {
  trace("write_fon() starts");
  const std::string entry =
      make_verify_entry(visit_.entered_number, rt_.drop().full_name, clock_.local_now()).line();
  WriteFaults faults;
  faults.steps = v_.write_steps;
  const WriteStatus r =
      append_verify_entry(resolve_dos_path(kVerifyFonPath), entry, clock_, kVerifyLockWaitMs,
                          faults);
  if (!r.ok()) {
    rt_.local_print("Error opening phone log file\r\n\r\n");
    rt_.local_print(std::string("error is..: ") + write_error_text(r.error) + ": " +
                    std::strerror(r.err_no) + "\r\n");
    if (r.error == WriteError::kUndoFailed) {
      // The entry may stand: the upgrade stays with it, so that the caller
      // is never left with his number recorded and his old level.
      error_entry("ERROR VERIFY.FON could not be cut back - the entry may stand, the upgrade is kept");
      write_log("      ***** VERIFY.FON entry may stand - CHECK user *****");
    } else {
      take_back_upgrade();
    }
    print("ERROR opening phone log for update - Please notify SysOp");
    error_entry("ERROR opening VERIFY.FON file - file append error");
    write_log("      ***** ERROR opening VERIFY.FON for update *****");
    error_pause();
    end(1);
  }
  trace("write_fon() ends");
}

void Completion::take_back_upgrade() {
  if (users_written_) {
    std::string error;
    if (rt_.door_user_restore(error)) {
      users_written_ = false;
    } else {
      error_entry("ERROR putting user record back - " + error);
      write_log("      ***** ERROR putting USERS record back - CHECK record *****");
    }
  }
  if (door_sys_written_ && door_sys_.replaced) {
    const std::string path = resolve_dos_path(v_.drop_path);
    WriteFaults faults;
    faults.steps = v_.write_steps;
    const CheckedReplace back =
        replace_if_unchanged(path, door_sys_.now, rt_.drop_file_seen().bytes, faults);
    if (back.status.ok()) {
      door_sys_written_ = false;
    } else {
      error_entry("ERROR putting DOOR.SYS back - " + describe_write_back(path, back));
      write_log("      ***** ERROR putting DOOR.SYS back - CHECK DOOR.SYS *****");
    }
  }
  if (command_ran_ && command_.ok()) {
    // A command cannot be taken back: the board has the upgrade.
    error_entry("ERROR the upgrade command has upgraded the user, but the verification failed");
    write_log("      ***** Upgrade command ran - user UPGRADED by it *****");
  }
}

void Completion::not_upgraded(const std::string& log_line) {
  rt_.user() = before_;
  write_log(log_line);
  nl();
  color(12);
  print(" ERROR upgrading your user record - Please notify SysOp");
  error_pause();
  end(1);
}

void Completion::display_info() {
  trace("display_info() starts");
  rt_.door_cls();
  color(15);
  print("Updating User Record - Writing Logs - Please wait...");
  nl(2);
  // The upgrade is already on the disk (store_verification): what follows
  // shows and logs what was written.
  trace("display_info() accessing USER RECORD");
  UserRecord& user = rt_.user();
  if (DoorConfig::yes(cfg_.adjust_expiration)) {
    trace("adj_expire_date() starts");
    if (cfg_.expiration_days != 0) {
      trace("what_time() starts");
      trace("what_time() ends");
    }
    trace("adj_expire_date() ends");
  }
  if (door_sys_written_) {
    write_log(expiration_written_ ? "        DOOR.SYS written back: security level, expiration"
                                  : "        DOOR.SYS written back: security level");
  }
  if (command_ran_) write_log("        Upgrade command: " + command_.describe());
  if (v_.upgraded) {
    // The sysop's status row shows the new level at once.
    if (rt_.status_mode() == 1) rt_.door_status_draw();
    for (const std::string& line : up_.log_lines) write_log(line);
  } else {
    // The old PCBOARD.SYS layout has a record, but it is never written
    // back; a text drop file has none.
    const DropKind kind = rt_.drop().drop_kind;
    if (kind == DropKind::pcboard_old) {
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
