// The flow of a visit of KESTRO: entry, opening questions, the main menu,
// clean-up and the goodbye; kestro_main runs a visit with the surroundings
// handed in. The rooms it leads to are number_entry.h, verified_search.h,
// completion.h and maint_menu.h; the verbs they share are in visit.h.
#include "door/door.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "door/board_upgrade.h"
#include "door/door_texts.h"
#include "door/entry_deletion.h"
#include "door/maint_menu.h"
#include "door/number_entry.h"
#include "door/sms_verify.h"
#include "formats/callers_log.h"
#include "formats/drop_info.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "platform/dos_path.h"
#include "line/line.h"
#include "line/port_select.h"
#include "platform/program_exit.h"
#include "terminal/screen.h"

namespace kestro {

namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

constexpr char kBar = kBoxBar;

// A start-up error's text as one line of the error log.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The words of today's boards, which follow the three files.
bool is_door_word(std::string_view word) {
  return word == "STDIO" || word == "UTF8" || word == "UTF8=AUTO" || word == "WRITEBACK" ||
         word == "DEBUG";
}

std::string centred(std::string_view text, int width) {
  const int pad = (width - static_cast<int>(text.size())) / 2;
  std::string s(pad > 0 ? pad : 0, ' ');
  s.append(text);
  s.resize(width, ' ');
  return s;
}

}  // namespace

// ---- Entry ----------------------------------------------------------------------

int Door::run() {
  // Work files older than this visit are leftovers of a writer that died.
  struct timespec started {};
  ::clock_gettime(CLOCK_REALTIME, &started);
  rt_.exit_messages = door_exit_messages();
  rt_.prompt_messages = door_prompt_messages();
  rt_.door_title = kDoorTitle;
  rt_.read_users = true;
  rt_.hangup_on_loss = true;

  if (v_.args.size() < 2) {
    rt_.door_local_cls();
    rt_.local_print("\r\n");
    startup_error(
        "USAGE: KESTRO C:\\PCB\\PCBOARD.SYS C:\\PCB\\MAIN\\USERS KESTRO.DAT <PORT:AAAA:X>\r\n",
        "ERROR start-up - USAGE: " + std::to_string(v_.args.size()) +
            " argument(s) given; the drop file, USERS and the configuration file are needed");
    return 1;
  }
  const std::string port_option = v_.args.size() > 3 ? v_.args[3] : std::string();
  // The words of today's boards may follow the three files in any order,
  // STDIO also in the port option's place. Where the caller is must be
  // known even when a file is missing before it, or no error would ever
  // reach him.
  for (size_t i = 1; i < v_.args.size(); ++i)
    if (upper(v_.args[i]) == "STDIO") rt_.caller_on_stdio = true;
  for (size_t i = 3; i < v_.args.size(); ++i) {
    const std::string word = upper(v_.args[i]);
    if (word == "UTF8") rt_.utf8_caller = true;
    if (word == "UTF8=AUTO") rt_.utf8_auto = true;
    if (word == "WRITEBACK") v_.writeback = true;
  }
  const StartupError e = rt_.door_startup(v_.args[0], v_.args[1], port_option);
  if (e == StartupError::kOpenLine) {
    line_open_failed();
    return 1;
  }
  if (e != StartupError::kNone) {
    static constexpr const char* kTexts[10] = {
        "",
        "Error opening system file -> ",
        "Error reading system file -> ",
        "Unknown BBS file type -> ",
        "Error opening users file -> ",
        "Invalid User Record in ->",
        "Error reading user record -> ",
        "Port syntax error: USAGE: PORT:AAAA:X AAAA=COMBASE X=IRQ",
        "Fossil driver not installed",
        "Unable to allocate memory",
    };
    const int n = static_cast<int>(e);
    std::string text = kTexts[n >= 1 && n <= 9 ? n : 9];
    if (n >= 1 && n <= 3) text += v_.args[0] + "\r\n";
    if (n >= 4 && n <= 6) text += v_.args[1] + "\r\n";
    // A DOOR32.SYS whose handle the door cannot use says which and why.
    if (n == 2 && !rt_.line_description().empty()) text += rt_.line_description() + "\r\n";
    std::string entry = "ERROR start-up - " + one_line(text);
    if (!rt_.startup_reason().empty()) entry += " - " + rt_.startup_reason();
    startup_error(text, entry);
    return 1;
  }
  v_.runtime_active = true;
  v_.ending.set_cleanup([this] { clean_up(); });

  const std::string config_arg = v_.args.size() > 2 ? upper(v_.args[2]) : std::string();
  // A port option or one of the words in the configuration's place: a file
  // is missing before it.
  if (config_arg.find("PORT:") != std::string::npos || is_door_word(config_arg)) {
    nl();
    print("ERROR - Missing command line parameters - Please notify SysOp");
    nl();
    error_entry("ERROR missing command line parameters");
    error_pause();
    end(1);
  }
  read_config(config_arg);
  // A caller on a board's own line goes back to that board, not to PCBoard.
  if (rt_.door_needs_dialout()) {
    rt_.exit_messages[0] = " Returning to " + board_name() + ", Please wait...";
    rt_.exit_messages[3] = "Sysop has request you back to " + board_name() + "...\n";
  }
  v_.sms = sms_settings_from_env();
  for (const std::string& e : v_.sms.errors) error_entry("ERROR " + e);

  for (size_t i = 3; i < v_.args.size(); ++i) {
    if (upper(v_.args[i]).find("DEBUG") != std::string::npos) error_log_.trace_mode = true;
  }
  rt_.exit_color = 15;
  v_.drop_path = v_.args[0];
  v_.users_path = v_.args[1];
  (void)remove_verify_leftovers(resolve_dos_path(kVerifyFonPath), resolve_dos_path(kVerifyBakPath),
                                started, rt_.clock());
  start_door();
}

void Door::startup_error(const std::string& text, const std::string& entry) {
  rt_.local_print(text);
  // The sysop finds it in the error log with the path and the reason, even
  // when the board runs its doors where nobody sees their screen.
  if (!entry.empty()) error_entry(entry);
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  if (plain.empty() || plain.back() != '\n') plain += '\n';
  if (v_.error_stream != nullptr) {
    // Without a terminal the local screen is seen by nobody: the text goes
    // to standard error too, as plain lines.
    std::fputs(plain.c_str(), v_.error_stream);
    std::fflush(v_.error_stream);
  }
  if (v_.caller_stream != nullptr && !v_.runtime_active) {
    // With the caller on stdio the door has no screen of its own: he reads
    // the text, plain, with CR LF line ends, before anything else.
    std::string lines;
    for (char c : plain) {
      if (c == '\n') lines += '\r';
      lines += c;
    }
    std::fputs(lines.c_str(), v_.caller_stream);
    std::fflush(v_.caller_stream);
  }
}

void Door::line_open_failed() {
  // The line the drop file or the port option names cannot be opened: the
  // caller never sees the door. The sysop reads which line and why, on the
  // screen and in the error log; the callers log says the door closed; the
  // drop file is left as the BBS wrote it.
  const std::string& why = rt_.line_error();
  startup_error("Error opening serial port -> " + why + "\r\n",
                "ERROR opening serial port - " + why);
  const std::string config_arg = v_.args.size() > 2 ? upper(v_.args[2]) : std::string();
  if (config_arg.empty() || config_arg.find("PORT:") != std::string::npos) return;
  DoorConfig cfg;
  if (!read_door_config(resolve_dos_path(config_arg), cfg).ok()) return;
  const std::string com = why.substr(0, why.find_first_of(" :"));
  const CallersLogResult r =
      append_callers_log(resolve_dos_path(cfg.callers_log_path),
                         format_callers_line("      ***** ERROR opening " + com +
                                             " - Kestro Closed ****"),
                         &rt_.clock());
  if (!r.ok()) {
    rt_.local_print("Error opening callers log file\r\n" + cfg.callers_log_path + "\r\n");
    error_entry(r.error == CallersLogError::open ? "ERROR opening CALLERS log - file append error"
                                                 : "ERROR opening CALLERS log - file write error");
  }
}

void Door::read_config(const std::string& path) {
  trace("read_config() starts");
  const ConfigFileResult r =
      path.empty() ? ConfigFileResult{ConfigFileError::open, ENOENT}
                   : read_door_config(resolve_dos_path(path), cfg_);
  if (r.error == ConfigFileError::open) {
    startup_error(
        "Can't open file configuration .DAT file\r\n"
        "USAGE: KESTRO C:\\PCB\\PCBOARD.SYS C:\\PCB\\MAIN\\USERS KESTRO.DAT <port:AAAA:X>\r\n",
        "");
    nl();
    print("ERROR opening CONFIGURATION .DAT file! - Please notify SysOp");
    error_entry("ERROR opening CONFIGURATION .DAT file! - missing from command line");
    error_pause();
    end(1);
  }
  if (!r.ok()) {
    nl();
    print("ERROR reading CONFIGURATION .DAT file! - Please notify SysOp");
    error_pause();
    end(1);
  }
  v_.config_loaded = true;
  trace("read_config() ends");
}

// ---- Opening ---------------------------------------------------------------------

void Door::start_door() {
  trace(std::string(53, '*'));
  trace("start_door() starts");
  if (rt_.utf8_auto) trace(std::string("start_door() UTF8=AUTO: ") + rt_.utf8_probe_result());
  trace("start_door() writes to callers log");
  // From here on the visit closes in the callers log, even when this very
  // line cannot be written (the clean-up tries again).
  v_.opening_logged = true;
  write_log(rt_.local_visit ? "        Kestro Opened in Local TEST Mode"
                            : "        Kestro Door Opened");
  trace("start_door() displays logo");
  show_screen("logo");
  rt_.door_pause();
  trace("start_door() copies user name to kst_fullname");
  visit_.kst_fullname = rt_.drop().full_name.substr(0, 25);
  trace("start_door() jumps to check_security()");
  check_security();
  trace("start_door() returns from check_security()");

  rt_.door_cls();
  color(15);
  print("Welcome.. ");
  print(rt_.drop().first_name);
  nl(2);
  trace("start_door() displays Kestro compile date");
  color(14);
  print(box_line('\xDA', '\xC4', '\xBF'));
  print(std::string(1, kBar));
  color(12);
  print(centred("KESTRO v4.1 - New User Callback Verification Door", 77));
  color(14);
  print(std::string(1, kBar) + "\r\n");
  print(std::string(1, kBar) + centred("Written for PCBoard sysops by the Kestro developers", 77) +
        kBar + "\r\n");
  print(std::string(1, kBar) + centred("[ v4.1 *** COMPILE DATE 01-MAR-1992 07:00AM ]", 77) + kBar +
        "\r\n");
  print(box_line('\xC0', '\xC4', '\xD9'));
  print(std::string(16, ' '));
  nl(2);
  color(10);
  rt_.door_printf("You are connected to => %s", cfg_.bbs_name.c_str());
  nl(2);
  rt_.door_pause();

  if (DoorConfig::yes(cfg_.allow_long_distance) && DoorConfig::no(cfg_.no_ld_info_screen)) {
    trace("start_door() displays ldinfo file");
    nl(2);
    show_screen("ldinfo");
  }
  trace("start_door() asks user if long distance caller");
  rt_.door_ask("Are you a long distance caller [Y/N]? ", false);
  visit_.ld_answer = first_answer();
  if (visit_.ld_answer == 'Y' && DoorConfig::no(cfg_.allow_long_distance)) {
    trace("start_door() displays sorrld file");
    nl(2);
    show_screen("sorryld");
    rt_.door_pause();
    nl();
    write_log("     ** Door closed due to no Long Distance Calls Allowed");
    trace("start_door() closes Kestro and returns back to PCBoard");
    end(0);
  }
  if (visit_.ld_answer == 'Y' && DoorConfig::yes(cfg_.allow_long_distance)) {
    nl(2);
    // The calling window is about the price of a call back; a board that
    // verifies this caller by text message makes none.
    if (verify_way() != VerifyWay::text) NumberEntry(v_).check_ld_time();
    if (DoorConfig::no(cfg_.no_local_area_prompt)) {
      trace("start_door() asks user if within local area code");
      print("Local Area Code is => " + cfg_.local_area_code);
      nl();
      rt_.door_ask("Are you located within the local area code [Y/N]? ", false);
      visit_.within_local_answer = first_answer();
    }
  }
  color(14);
  nl(2);
  trace("start_door() asks user if they need help");
  rt_.door_ask("Do you need help/instructions [Y/N]? ", false);
  visit_.help_answer = first_answer();
  if (visit_.help_answer == 'N' || visit_.help_answer == 0) {
    nl(2);
    rt_.clear_input();
    color(14);
  } else if (visit_.help_answer == 'Y') {
    trace("start_door() displays welcome file");
    rt_.clear_input();
    show_welcome();
  }
  trace("start_door() ends and goes to menu()");
  menu();
}

void Door::show_welcome() {
  rt_.door_cls();
  color(11);
  rt_.door_show_file("text\\welcome.kx");
  nl();
  if (rt_.drop().caller_alarm) print("End Of File Reached! \a");
  rt_.door_pause();
}

void Door::check_security() {
  if (is_sysop()) {
    trace("check_security() level is equal to 110 or higher");
    trace("check_security() returns to start_door()");
    return;
  }
  if (rt_.user().security_level == cfg_.access_level) {
    trace("check_security() user is right secuity level");
    trace("check_security() jumps back to start_door()");
    return;
  }
  trace("check_security() displays security file");
  rt_.door_cls();
  show_screen("security");
  rt_.door_pause();
  error_entry("check_security() closes door and returns back to PCBoard");
  write_log("     ** Door closed due to INCORRECT security level");
  end(0);
}

void Door::menu() {
  trace("menu() starts");
  nl();
  for (;;) {
    if (rt_.exit_pending) lost_carrier();
    if (rt_.input_text().empty()) {
      trace("menu() displays Kestro main menu");
      rt_.door_cls();
      nl();
      color(14);
      nl(2);
      print("[ Kestro version 4.1 Main Menu ******* New Users Verification/Callback System ]\r\n");
      print(box_line('\xDA', '\xC4', '\xBF'));
      if (is_sysop()) {
        for (const char* item : {"  (M)  Maintenance - Access Kestro Maintenance Menu     ",
                                 "  (E)  Exit the Kestro and return to PCBoard.           "}) {
          color(14);
          print(std::string(1, kBar) + "  *");
          color(9);
          print(item);
          color(14);
          print(" *" + std::string(16, ' ') + kBar + "\r\n");
        }
        print(box_line('\xC3', '\xC4', '\xB4'));
      }
      menu_item(11, "   (C)  Continue with Verification Callback", 32);
      menu_item(10, "   (I)  Instructions (On-Line Help)", 40);
      menu_item(12, "   (Q)  Quit/Abort Verification Callback       ", 28);
      print(box_line('\xC0', '\xC4', '\xD9'));
      trace("menu() waits for user input from main menu");
      while (rt_.input_text().empty() && !rt_.exit_pending) {
        time_used_and_left();
        print(" (C), (I), (Q), ");
        if (is_sysop()) {
          color(15);
          print("(M), (E), ");
        }
        color(10);
        print("Command ? ");
        rt_.door_input();
      }
    }
    if (rt_.exit_pending) {
      trace("menu() jumps to lost_carrier()");
      lost_carrier();
    }
    if (!rt_.door_next_param()) {
      rt_.clear_input();
      continue;
    }
    const std::string word(rt_.param_text());
    nl();
    const char cmd = word.empty() ? 0 : word[0];
    const VerifyWay way = cmd == 'C' ? verify_way() : VerifyWay::none;
    if (cmd == 'C' && way == VerifyWay::none) {
      // A caller on telnet or stdio can only be called back on a line of
      // its own, and none is set up; nor is a channel for a text message.
      trace("menu() callback not available - no dial-out line");
      if (const std::string why = resolve_dialout().error; !why.empty())
        error_entry("ERROR dial-out line - " + why);
      if (v_.sms.text_first && !v_.sms.has_channel())
        error_entry("ERROR KESTRO_VERIFY=SMS but no KESTRO_SMS_LINE or KESTRO_SMS_COMMAND");
      nl();
      color(12);
      print(" Callback is not available on this connection.");
      nl();
      color(14);
      write_log("     ** Callback not available on this connection");
      rt_.clear_input();
      rt_.door_pause();
    } else if (cmd == 'C') {
      trace("menu() jumps to verify_user()");
      v_.verify_by_text = way == VerifyWay::text;
      if (!v_.verify_by_text || !TextVerification(v_).code_spent()) NumberEntry(v_).verify_user();
    } else if (cmd == 'I') {
      trace("menu() displays welcome file from main menu");
      show_welcome();
    } else if (cmd == 'Q') {
      trace("menu() user ABORTS from main menu");
      rt_.exit_reason = 0;
      nl();
      print("Kestro ABORTED by " + rt_.drop().full_name);
      nl();
      write_log("     ** Verify ABORTED by " + rt_.drop().full_name);
      rt_.door_cls();
      trace("menu() displays abort file");
      show_screen("abort");
      logoff_pause();
      if (DoorConfig::yes(cfg_.disconnect_on_abort)) {
        trace("menu() auto-log off is set and user is disconnected");
        nl(2);
        color(14);
        print("User ABORTED Verification/Callback ** Preforming Auto LOGOFF");
        nl();
        drop_caller();
        write_log("     ** User ABORTED Verification/Callback");
        log_disconnect();
        rt_.exit_reason = 5;
        run_stats_updater();
      }
      end(0);
    } else if (cmd == 'M' && is_sysop()) {
      trace("menu() jumps to maint_menu()");
      write_log("     ** User Accessing Door Maintenance Menu");
      nl();
      MaintMenu(v_).run();
    } else if (cmd == 'E' && is_sysop()) {
      trace("menu() SysOp selects EXIT and closes Kestro");
      exit_by_sysop("     ** User Exited Kestro", "     ** Kestro EXITED by ");
    } else {
      // M and E are commands only for the sysop.
      trace(cmd == 'M' || cmd == 'E' ? "menu() user enters invalied command"
                                     : "menu() user entered an invalied command");
      not_a_menu_option(word);
    }
  }
}

// How the menu's C proves the caller's number: KESTRO_VERIFY=SMS sends a
// code; otherwise the door calls back where it has a line to call on (the
// caller's own modem line, the local test, KESTRO_DIALOUT), and sends a code
// where it has none but a channel for one.
Door::VerifyWay Door::verify_way() const {
  if (v_.sms.text_first) return v_.sms.has_channel() ? VerifyWay::text : VerifyWay::none;
  if (!rt_.door_needs_dialout() || rt_.door_dialout_configured()) return VerifyWay::callback;
  return v_.sms.has_channel() ? VerifyWay::text : VerifyWay::none;
}

void Door::clean_up() {
  v_.in_cleanup = true;
  trace("clean_up() starts");
  forget_secret(v_.one_time_code);
  forget_secret(v_.text_code);
  if (v_.runtime_active && v_.dialout_used) end_first_session();
  if (v_.runtime_active) {
    const ShutdownReport report = rt_.door_shutdown();
    v_.runtime_active = false;
    if (!report.ok() && !report.detail.empty()) error_entry(report.detail);
  }
  // Every visit that opened in the callers log closes there: the log-off
  // lines hold the closing line, any other end (a return to the BBS, F8, a
  // failure) gets it here.
  if (v_.opening_logged && !v_.closing_logged) {
    v_.closing_logged = true;
    write_log("        Kestro Closed");
  }
  goodbye_msg();
  trace("clean_up() ends Kestro CLOSED");
}

// After a callback on the dial-out line the caller is somewhere the board
// cannot follow: whatever the callback's outcome, he is logged off (once),
// the dial-out line is given back, and his own session is told and ended.
void Door::end_first_session() {
  if (rt_.exit_reason != 5) {
    log_disconnect();
    rt_.exit_reason = 5;
    run_stats_updater();
  }
  rt_.door_release_dialout();
  rt_.remote_off = false;
  rt_.exit_pending = false;
  nl(2);
  // The door shuts a telnet socket down; the board's own terminal (stdio)
  // it cannot hang up, and the board takes its caller back.
  if (rt_.caller_line() == CallerLine::kStdio) {
    print(" The callback is over. Returning to " + board_name() + ", Please wait...");
  } else {
    print(" The callback is over; this session ends now. Goodbye!");
  }
  nl();
  rt_.door_end_caller_session();
}

void Door::goodbye_msg() {
  trace("goodbye_msg() starts");
  rt_.door_local_cls();
  auto part = [&](uint8_t fg, std::string_view text) {
    rt_.set_local_attribute(static_cast<uint8_t>(0x10 | fg));
    rt_.local_print(text);
  };
  part(0x0A, "          Goodbye from ");
  part(0x0F, "Kestro v4.1!      ");
  part(0x0A, "Stay tuned for more in ");
  part(0x0E, "v5.0!          ");
  rt_.set_local_attribute(0x07);
  rt_.local_print("\r\n");
  trace("goodbye_msg() ends");
}

// ---- The program ----------------------------------------------------------------------

int kestro_main(const std::vector<std::string>& args, KestroSurroundings s) {
  ProgramEnd ending;
  std::unique_ptr<DoorRuntime> rt =
      s.inject_line || s.line
          ? std::make_unique<DoorRuntime>(s.clock, s.console, ending, std::move(s.line))
          : std::make_unique<DoorRuntime>(s.clock, s.console, ending);
  if (s.runner) rt->set_program_runner(s.runner);
  Visit visit(*rt, ending, s.clock, args);
  visit.deletion_faults = s.deletion_faults;
  visit.write_steps = s.write_steps;
  rt->set_write_steps(s.write_steps);
  visit.error_stream = s.error_stream;
  visit.caller_stream = s.caller_stream;
  Door door(visit);
  const int code = run_program([&] { return door.run(); });
  // The last screen (the goodbye line, or a usage or start-up error shown
  // before the runtime ran) is drawn before the program lets go of the
  // terminal; main() then repeats it on the terminal's own screen.
  s.console.refresh();
  return code;
}

bool caller_on_stdio(const std::vector<std::string>& args, const EnvLookup& getenv) {
  // After the drop file anywhere: a board whose door entry lacks a file
  // still has its caller there.
  for (size_t i = 1; i < args.size(); ++i)
    if (upper(args[i]) == "STDIO") return true;
  for (int n = 1; n <= 9; ++n) {
    const std::string var = "DOS_COM" + std::to_string(n);
    std::optional<std::string> v;
    if (getenv) {
      v = getenv(var);
    } else if (const char* p = std::getenv(var.c_str())) {
      v = std::string(p);
    }
    if (v && upper(*v) == "STDIO") return true;
  }
  return false;
}

std::string last_screen_text(const TextScreen& screen) {
  return screen_text_to_last_row(screen, kScreenRows - 2);  // the status rows are not the door's
}

}  // namespace kestro
