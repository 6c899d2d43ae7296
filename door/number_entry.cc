// Number entry and screening: the prompts for the number, its check, the
// screening lists and the calling window.
#include "door/number_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "door/board_upgrade.h"
#include "door/completion.h"
#include "door/dialer.h"
#include "door/sms_verify.h"
#include "door/door_texts.h"
#include "door/verified_search.h"
#include "formats/drop_info.h"
#include "formats/users_record.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"

namespace kestro {

void NumberEntry::reset_numbers() {
  visit_.entered_number = " ";
  visit_.local_number = " ";
}

int NumberEntry::verify_user() {
  trace("verify_user() starts");
  const bool ld = visit_.ld_answer == 'Y';
  const bool ld_allowed = DoorConfig::yes(cfg_.allow_long_distance);
  const bool within = visit_.within_local_answer == 'Y';
  visit_.toll_type = 0;
  std::string area;
  std::array<char, 8> field{};

  auto read_field = [&](int max_chars) {
    field.fill(0);
    rt_.clear_input();
    rt_.door_line_input(field, max_chars);
    std::string s(field.data());
    if (s.empty() || s[0] == ' ') return std::string();
    return s;
  };

  if (ld && ld_allowed && !within) {
    trace("verify_user() prompts for AREA CODE number");
    nl(2);
    color(14);
    print("                                            (---)");
    nl();
    print(" Please Enter your AREA Code [ie 813] =====> ");
    area = read_field(3);
    nl();
    // Enter alone takes the board's own area code.
    if (area.empty()) area = cfg_.local_area_code;
  } else {
    area = ld && !ld_allowed ? std::string() : cfg_.local_area_code;
  }
  visit_.entered_number = area + "-";

  trace("verify_user() prompts for PREFIX number");
  nl();
  color(11);
  print("                                            (---)");
  nl();
  print(" Please Enter your phone prefix [ie 555] ==> ");
  std::string prefix = read_field(3);
  const bool prefix_empty = prefix.empty();
  if (prefix_empty) prefix = "   ";
  visit_.entered_number += prefix + "-";
  visit_.local_number = prefix + "-";

  trace("verify_user() prompts for SUFFIX number");
  nl(2);
  color(10);
  print("                                            (----)");
  nl();
  print(" Please Enter your phone suffix [ie 0123] => ");
  std::string suffix = read_field(4);
  const bool suffix_empty = suffix.empty();
  if (suffix_empty) suffix = "   ";
  visit_.entered_number += suffix;
  visit_.local_number += suffix;
  nl(2);

  if (prefix_empty || suffix_empty) {
    trace("verify_user() user errored in number entered");
    nl();
    print(" A Phone number is required to complete the  verfication callback !!");
    nl();
    rt_.door_pause();
    rt_.door_cls();
    reset_numbers();
    rt_.clear_input();
    trace("verify_user() returns back to menu()");
    return 1;
  }
  if (check_entry() != 0) {
    trace("verify_user() returns back to menu()");
    return 1;
  }

  trace("verify_user() displays users number entered");
  color(14);
  nl();
  print(" Phone number you entered was => ( ");
  color(10);
  print(ld && ld_allowed && !within ? visit_.entered_number : visit_.local_number);
  color(14);
  print(" )");
  nl(2);
  rt_.door_ask(" Is the above number correct [Y/N]? ", false);
  const char confirm = first_answer();
  if (confirm == 'N' || confirm == 0) {
    trace("verify_user() user answered NO to prompt for correct number");
    nl();
    print(" Returning to the Main Menu to try again....");
    rt_.door_pause();
    reset_numbers();
    rt_.clear_input();
    rt_.door_cls();
    return 1;
  }

  rt_.door_cls();
  // The caller's modem matters only on a callback.
  if (!v_.verify_by_text && DoorConfig::no(cfg_.mnp_modem)) {
    trace("verify_user() displays non-mnp file");
    show_screen("non-mnp");
    color(14);
    nl(2);
    trace("verify_user() asks user about MNP modem");
    rt_.door_ask(" Are YOU using an ERROR CORRECTING (MNP) Type Modem [Y/N]? ", false);
    visit_.mnp_answer = first_answer();
    if (visit_.mnp_answer == 'Y') {
      nl(2);
      color(12);
      print("There will be an additional 10 seconds delay upon a seccessful connection.");
      nl();
      color(10);
      rt_.door_pause();
      rt_.door_cls();
    }
    rt_.clear_input();
    color(14);
  }

  const std::string area3 = visit_.entered_number.substr(0, 3);
  if (ld && ld_allowed) {
    trace("verify_user() jumps to search_file2()");
    search_area_codes(area3);
  }
  trace("verify_user() jumps to search_file3()");
  search_prefixes(prefix);
  // Toll prefixes are about what a call costs and how it is dialled: a text
  // message is neither, so they are not searched for one.
  if (!ld && ld_allowed && !v_.verify_by_text) {
    trace("verify_user() jumps to search_file4()");
    search_toll_prefixes(prefix);
    if (visit_.toll_type != 0) {
      trace("verify_user() jumps to check_ld_time()");
      check_ld_time();
    }
  }
  DialCase dc;
  dc.long_distance = ld && ld_allowed;
  dc.within_local = within;
  dc.toll_type = visit_.toll_type;
  visit_.dial_string =
      build_dial_string(cfg_.dial_command, dc, area, cfg_.local_area_code, prefix, suffix);

  trace("verify_user() jumps to search_file1()");
  VerifiedSearch(v_).search_verified_number();
  trace("verify_user() returns from search_file1()");
  nl();
  trace("verify_user() jumps to search_file5()");
  VerifiedSearch(v_).search_verified_name(rt_.drop().full_name);
  trace("verify_user() returns from search_file5()");
  nl();
  if (v_.verify_by_text) return TextVerification(v_).run();

  // A caller on a board's line (telnet, stdio) is called back on the
  // dial-out line, which must answer before he is told of any callback: a
  // caller who left as told would be lost to a line that cannot call.
  const bool dialout = rt_.door_needs_dialout();
  if (dialout && !prepare_dialout()) return 1;

  rt_.door_cls();
  if (dialout) {
    // His session stays up: the board's screen about dropping the line is
    // not his.
    print(" " + cfg_.bbs_name + " will call you back on your phone.");
    nl();
  } else {
    print(" " + cfg_.bbs_name + " will now disconnect & call you back.");
    nl();
    trace("verify_user() displays dconnect file");
    show_screen("dconnect");
  }
  print(" ");
  rt_.door_pause();
  nl(2);
  rt_.door_delay(2);

  // A text drop file without the caller's password (DOOR32.SYS has none):
  // he is shown a code of six digits now and asked for it on the new call.
  if (v_.uses_one_time_code()) show_one_time_code();

  if (rt_.local_visit) {
    color(15);
    print("  LOCAL TEST MODE..");
    nl(2);
    print(" ");
    rt_.door_pause();
    trace("verify_user() LOCAL TEST MODE jumps to start_door2()");
    end(Completion(v_).complete());
  }

  if (dialout) {
    // Until the callback is announced the caller's loss is a lost carrier.
    if (rt_.exit_pending) {
      rt_.door_release_dialout();
      lost_carrier();
    }
    // From the announcement on his first line is not needed: its loss, and
    // the board's notice that he left, do not stop the callback (released
    // first, so that a hang-up while the announcement goes out is his too).
    rt_.door_release_caller();
    announce_callback();
    std::string error;
    if (!rt_.door_open_dialout(error)) {
      // (Not with a line made ready above: that one is taken as it is.)
      rt_.door_hold_caller();
      report_dialout_unavailable(error);
      forget_secret(v_.one_time_code);
      rt_.clear_input();
      rt_.door_pause();
      return 1;
    }
    v_.dialout_used = true;
    rt_.door_delay(3);
  } else {
    rt_.door_cls();
    color(14);
    print(" Hanging Up the Phone and Dropping (DTR) Carrier ..\r\n");
    nl();
    color(15);
    print(" REMEMBER...When your phone RINGS, type ATA and then press your\r\n");
    print("            [ENTER] key to re-connect back to the BBS & Kestro.\r\n");
    nl();
    rt_.door_delay(3);
  }
  DialerLog log;
  log.write_log = [this](std::string_view text) { write_log(text); };
  log.trace = [this](std::string_view text) { trace(text); };
  log.trace_mode = error_log_.trace_mode;
  Dialer dialer(rt_, cfg_, std::move(log));
  switch (dialer.dial_attempts(visit_.dial_string)) {
    case DialOutcome::connected:
      trace("verify_user() jumps to exit(start_door2())");
      end(Completion(v_).complete());
    case DialOutcome::failed_twice:
      log_disconnect();
      rt_.exit_reason = 5;
      run_stats_updater();
      end(0);
    case DialOutcome::exit_pending:
      // Stopped by Ctrl-Break or F8 after the line was dropped: the caller
      // has hung up as he was told, so there is nobody to return to the
      // board; he is logged off like after two failed calls.
      if (dialer.line_dropped() && (rt_.exit_reason == 0 || rt_.exit_reason == 3)) {
        log_disconnect();
        rt_.exit_reason = 5;
        run_stats_updater();
        end(0);
      }
      break;
  }
  lost_carrier();
}

// The dial-out line cannot be had: the trace, both logs and the caller's
// line, the same whether it failed while made ready or when opened.
void NumberEntry::report_dialout_unavailable(const std::string& error) {
  trace("verify_user() dial-out line cannot be opened");
  error_entry("ERROR opening dial-out line - " + error);
  write_log("     ** Callback line could not be opened");
  color(12);
  print(" The callback line is not available right now - please try again later.");
  nl(2);
  color(14);
}

bool NumberEntry::prepare_dialout() {
  trace("verify_user() makes the dial-out line ready");
  rt_.door_cls();
  color(14);
  print(" Getting the callback line ready .. Please Wait..");
  nl(2);
  std::string error;
  if (rt_.door_prepare_dialout(error)) return true;
  // The caller left (or the sysop stopped the door) while the line was made
  // ready: nothing was announced, the visit ends as it stands.
  if (rt_.exit_pending) lost_carrier();
  report_dialout_unavailable(error);
  reset_numbers();
  rt_.clear_input();
  rt_.door_pause();
  return false;
}

// What is true for his connection: on the board's terminal (stdio) the
// board may end the door once he hangs up, so he stays until the phone
// rings; on a DOOR32 socket the door can finish without him.
void NumberEntry::announce_callback() {
  trace("verify_user() announces the callback on the dial-out line");
  rt_.door_cls();
  color(14);
  print(" Calling you back on your phone now ..\r\n");
  nl();
  color(15);
  if (rt_.caller_line() == CallerLine::kStdio) {
    print(" Stay connected here until your phone rings: the board may end this\r\n");
    print(" door if you leave first. This session ends once the callback is over.\r\n");
  } else {
    print(" You may stay connected here or hang up: this session ends once the\r\n");
    print(" callback is over, since the board cannot follow you to the new call.\r\n");
  }
  nl();
  print(" REMEMBER...When your phone RINGS, answer it with your modem (type ATA\r\n");
  print("            and press [ENTER]) to connect to the BBS & Kestro.\r\n");
  nl();
}

void NumberEntry::show_one_time_code() {
  v_.one_time_code = make_one_time_code();
  if (v_.one_time_code.empty()) {
    // Without a code there is nothing the new call could prove; the check
    // then accepts no answer, as for a drop file without a password.
    error_entry("ERROR no random source for the one-time code");
    return;
  }
  trace("verify_user() shows the one-time code");
  color(15);
  print(" Your drop file holds no password, so the new call will ask for this code:");
  nl(2);
  print("      ");
  color(14);
  // Only the caller sees it: the sysop's screen shows where it went.
  rt_.door_print_caller_only(v_.one_time_code, "(one-time code sent to the caller)");
  color(15);
  nl(2);
  print(" Write it down now.");
  nl(2);
  print(" ");
  rt_.door_pause();
  nl();
}

int NumberEntry::check_entry() {
  trace("check_entry() starts");
  if (valid_entered_number(visit_.entered_number)) {
    trace("check_entry() ends");
    return 0;
  }
  print(" Invalid phone number entered ==> " + visit_.entered_number.substr(0, 12));
  nl(2);
  reset_numbers();
  rt_.clear_input();
  rt_.door_pause();
  trace("check_entry() ends");
  return 1;
}

bool NumberEntry::read_list(const char* dos_path, std::string& content, int& err) {
  visit_.working.reset();
  // A list that is not a regular file (a FIFO, a device) is a list that
  // cannot be opened, never a wait.
  content.clear();
  err = read_file(resolve_dos_path(dos_path), content);
  return err == 0;
}

std::optional<std::string_view> NumberEntry::search_list(std::string_view content,
                                                  std::string_view code) {
  const std::optional<std::string_view> match = find_code_line(content, code);
  // The indicator counts the lines read, up to the match, under the
  // search's heading.
  for (std::string_view line : split_lines(content)) {
    show_working();
    if (match && line.data() == match->data()) break;
  }
  return match;
}

void NumberEntry::list_open_failed(int which, int err) {
  static constexpr const char* kLocal[3] = {"Error opening areacode file", "Error opening prefix file",
                                            "Error opening prefixld file"};
  static constexpr const char* kCaller[3] = {
      "ERROR opening areacode database - Please notify SysOp",
      "ERROR opening prefix database - Please notify SysOp",
      "ERROR opening prefixld database - Please notify SysOp"};
  static constexpr const char* kError[3] = {"ERROR opening AREACODE.FON - file read error",
                                            "ERROR opening PREFIX.FON - file read error",
                                            "ERROR opening PREFIXLD.FON - file read error"};
  static constexpr const char* kCallers[3] = {"      ***** ERROR opening AREACODE.FON *****",
                                              "      ***** ERROR opening PREFIX.FON *****",
                                              "      ***** ERROR opening PREFIXLD.FON *****"};
  rt_.local_print(std::string(kLocal[which]) + "\r\n");
  if (which == 2) rt_.local_print(std::string("Error is... \r\n: ") + std::strerror(err) + "\r\n");
  print(kCaller[which]);
  error_entry(kError[which]);
  nl();
  write_log(kCallers[which]);
  error_pause();
  end(1);
}

void NumberEntry::search_area_codes(std::string_view area) {
  trace("search_file2() starts");
  if (visit_.within_local_answer == 'Y') {
    trace("search_file2() ends LD caller but local");
    return;
  }
  std::string content;
  int err = 0;
  if (!read_list(kAreaCodeList, content, err)) list_open_failed(0, err);
  rt_.door_cls();
  color(12);
  print(" [*] Searching AreaCode List DataBase.... Please Wait..");
  if (DoorConfig::yes(cfg_.extended_logging)) {
    write_log("        Searching for AreaCode number match in database");
    write_log("        AreaCode Number Entered was " + std::string(area));
  }
  const auto match = search_list(content, area);
  if (!match) {
    if (DoorConfig::yes(cfg_.extended_logging)) write_log("        AreaCode NUMBER NOT FOUND in SEARCH");
    color(14);
    trace("search_file2() ends");
    return;
  }
  visit_.found_line = found_line_text(*match);
  color(11);
  nl(2);
  print(" AreaCode NUMBER FOUND in SEARCH !");
  nl();
  show_match(*match);
  color(14);
  nl();
  rt_.door_pause();
  trace("search_file2() displays sorryac file");
  show_screen("sorryac");
  rt_.door_pause();
  write_log("     ** AREACODE Number Found, NOT ALLOWED => " + std::string(area));
  write_log(visit_.found_line);
  end(0);
}

void NumberEntry::search_prefixes(std::string_view prefix) {
  trace("search_file3() starts");
  std::string content;
  int err = 0;
  if (!read_list(kPrefixList, content, err)) list_open_failed(1, err);
  rt_.door_cls();
  color(10);
  print(" [*] Searching Prefix List DataBase...... Please Wait..");
  if (DoorConfig::yes(cfg_.extended_logging)) {
    write_log("        Searching for Prefix number match in database");
    write_log("        Prefix Number Entered was " + std::string(prefix));
  }
  if (prefix == "911") {
    rt_.door_cls();
    // The lock-out is a change of the record: it is carried through even if
    // the callers log fails from here on.
    v_.changing_files = true;
    rt_.user().security_level = 0;
    if (rt_.door_user_update(UserField::security_level) != 0) {
      rt_.local_print("User record cannot be changed from this drop file type\r\n");
      error_entry("ERROR user record not updated - drop file has no USERS record");
    }
    print("911 is the local emergency number !!!");
    nl();
    print("For that, you just got yourself LOCKED OUT of this SYSTEM Bonehead !");
    nl(2);
    print("CLICK.........");
    rt_.door_delay(2);
    rt_.door_dtr_off();
    rt_.door_delay(5);
    rt_.door_dtr_on();
    write_log("     ** 911 Number MATCH Found, NOT ALLOWED => " + std::string(prefix));
    write_log("     ** Locking OUT user and Dropping CARRIER");
    trace("search_file3() ends [911 routine] and closes Kestro");
    end(0);
  }
  const auto match = search_list(content, prefix);
  if (!match) {
    if (DoorConfig::yes(cfg_.extended_logging)) write_log("        Prefix NUMBER NOT FOUND in SEARCH");
    color(14);
    trace("search_file3() ends");
    return;
  }
  visit_.found_line = found_line_text(*match);
  color(11);
  nl(2);
  print(" Prefix NUMBER FOUND in SEARCH !");
  nl();
  show_match(*match);
  color(14);
  nl();
  rt_.door_pause();
  trace("search_file3() displays sorryfx file");
  show_screen("sorryfx");
  rt_.door_pause();
  write_log("     ** PREFIX Number MATCH Found, NOT ALLOWED => " + std::string(prefix));
  write_log(visit_.found_line);
  trace("search_file3() ends and closes Kestro");
  end(0);
}

void NumberEntry::search_toll_prefixes(std::string_view prefix) {
  trace("search_file4() starts");
  std::string content;
  int err = 0;
  if (!read_list(kTollPrefixList, content, err)) list_open_failed(2, err);
  rt_.door_cls();
  color(9);
  print(" [*] Searching TOLL Prefix List DataBase. Please Wait..");
  if (DoorConfig::yes(cfg_.extended_logging)) {
    write_log("        Searching for TOLL Prefix number match in database");
    write_log("        Prefix Number Entered was " + std::string(prefix));
  }
  const auto match = search_list(content, prefix);
  if (match) {
    visit_.found_line = found_line_text(*match);
    color(11);
    nl(2);
    print(" TOLL Prefix NUMBER FOUND in SEARCH !");
    nl();
    if (DoorConfig::yes(cfg_.show_matches)) {
      print(" => " + std::string(prefix));
      nl(2);
    } else {
      rt_.local_print("Locally display only !\r\n");
      rt_.local_print(*match);
    }
    rt_.door_delay(2);
    color(14);
    nl();
    write_log("     ** TOLL PREFIX Number MATCH Found => " + std::string(prefix));
    write_log(visit_.found_line);
    visit_.toll_type = toll_type_of_line(*match);
  } else {
    if (DoorConfig::yes(cfg_.extended_logging)) write_log("        TOLL Prefix NUMBER NOT FOUND in SEARCH");
    visit_.toll_type = toll_type_unlisted(cfg_.toll_prefix_mode);
  }
  color(14);
  trace("search_file4() ends");
}

void NumberEntry::check_ld_time() {
  trace("check_ld_time() starts");
  const DateTime now = clock_.local_now();
  if (ld_call_allowed(cfg_.ld_time_table, now)) return;
  trace("check_ld_time() displays ldtimes file");
  if (!rt_.drop().caller_ansi) {
    rt_.door_show_file("text\\ldtimes.kx");
    nl();
    print(" The current local DATE and TIME is ==> ");
  } else {
    page_off();
    rt_.door_show_file("text\\ldtimes.kxg");
    page_on();
    nl();
    color(15);
    print(" The current local DATE and TIME is ==> ");
    color(14);
    color(12);
  }
  print(clock_text_24(now) + "\n");
  nl(2);
  rt_.door_pause();
  write_log("     ** Door closed due to LD time limit");
  trace("check_ld_time() ends Kestro closed");
  end(0);
}

}  // namespace kestro
