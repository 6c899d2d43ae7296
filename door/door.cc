// The visit of KESTRO: entry, opening questions, main menu, log-off and
// clean-up, the callers log, the screening searches, the local test
// verification and the completion with the user-record upgrade.
#include "door/door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "door/dialer.h"
#include "door/door_texts.h"
#include "door/user_upgrade.h"
#include "formats/callers_log.h"
#include "formats/drop_info.h"
#include "formats/users_record.h"
#include "formats/verify_fon.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/line.h"
#include "platform/program_exit.h"

namespace kestro {

namespace {

constexpr int kSysopLevel = 110;
constexpr const char* kVerifyFonPath = "fon\\verify.fon";

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && upper(std::string(a)) == upper(std::string(b));
}

// Reads a whole file; 0 or an errno.
int read_whole(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

// Creates the file empty when it is missing; never truncates.
void create_if_missing(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

// A box line 79 columns wide: left, 77 x fill, right, CR LF.
std::string box_line(char left, char fill, char right) {
  std::string s(1, left);
  s.append(77, fill);
  s += right;
  s += "\r\n";
  return s;
}

constexpr char kBar = '\xB3';

std::string centred(std::string_view text, int width) {
  const int pad = (width - static_cast<int>(text.size())) / 2;
  std::string s(pad > 0 ? pad : 0, ' ');
  s.append(text);
  s.resize(width, ' ');
  return s;
}

}  // namespace

Door::Door(DoorRuntime& rt, ProgramEnd& ending, Clock& clock, std::vector<std::string> args)
    : rt_(rt),
      ending_(ending),
      clock_(clock),
      args_(std::move(args)),
      error_log_(resolve_dos_path(kErrorLogName), clock) {}

void Door::nl(int n) {
  for (int i = 0; i < n; ++i) rt_.door_newline();
}

void Door::trace(std::string_view text) {
  if (error_log_.trace_mode) error_entry(text);
}

void Door::error_entry(std::string_view text) {
  if (error_log_.error(text) != 0) rt_.local_print("Error opening error_log file\r\n");
}

void Door::end(int code) { ending_.end(code); }

char Door::first_answer() const {
  const std::string_view t = rt_.input_text();
  return t.empty() ? 0 : t[0];
}

bool Door::is_sysop() const { return rt_.user().security_level >= kSysopLevel; }

// ---- Logs ---------------------------------------------------------------------

void Door::write_log(std::string_view text) {
  // Without a configuration there is no callers log to write to.
  if (!config_loaded_) return;
  trace("write_log() starts");
  const CallersLogResult r =
      append_callers_log(resolve_dos_path(cfg_.callers_log_path), format_callers_line(text));
  if (!r.ok()) {
    callers_log_failed(r.error == CallersLogError::open ? 0 : 1, r.errno_value,
                       static_cast<long>(r.written));
    return;
  }
  trace("write_log() ends");
}

void Door::callers_log_failed(int error_kind, int errno_value, long written) {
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
  if (changing_files_ || in_cleanup_) return;
  nl();
  print("ERROR opening callers log - Please notify SysOp");
  error_pause();
  end(1);
}

void Door::log_disconnect() {
  trace("log_disconnect() starts");
  const DropInfo& d = rt_.drop();
  write_log("        Preforming Auto LOGOFF");
  write_log("        Kestro Closed");
  write_log("      Minutes Used: " + std::to_string(d.prior_minutes_used + rt_.door_minutes_used()));
  write_log(rt_.date_text() + " (" + rt_.start_time_text() + ") (" + d.node_number + ") " +
            visit_.kst_fullname + "Off Via Kestro");
  write_log(std::string(63, '*'));
  trace("log_disconnect() ends");
}

void Door::error_pause() {
  nl(2);
  rt_.door_pause();
}

// ---- Screens ---------------------------------------------------------------------

void Door::show_screen(std::string_view name) {
  const std::string path = "text\\" + std::string(name);
  if (!rt_.drop().caller_ansi) {
    (void)rt_.door_show_file(path + ".kx");
    return;
  }
  page_off();
  (void)rt_.door_show_file(path + ".kxg");
  page_on();
}

void Door::page_off() {
  trace("page_off() starts");
  rt_.page_off();
  trace("page_off() ends");
}

void Door::page_on() {
  trace("page_on() starts");
  rt_.page_on();
  trace("page_on() ends");
}

// ---- Entry ----------------------------------------------------------------------

int Door::run() {
  rt_.exit_messages = door_exit_messages();
  rt_.prompt_messages = door_prompt_messages();
  rt_.door_title = kDoorTitle;
  rt_.read_users = true;
  rt_.hangup_on_loss = true;

  if (args_.size() < 2) {
    rt_.door_local_cls();
    rt_.local_print("\r\n");
    rt_.local_print(
        "USAGE: KESTRO C:\\PCB\\PCBOARD.SYS C:\\PCB\\MAIN\\USERS KESTRO.DAT <PORT:AAAA:X>");
    rt_.local_print("\r\n");
    return 1;
  }
  const std::string port_option = args_.size() > 3 ? args_[3] : std::string();
  const StartupError e = rt_.door_startup(args_[0], args_[1], port_option);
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
    if (n >= 1 && n <= 3) text += args_[0] + "\r\n";
    if (n >= 4 && n <= 6) text += args_[1] + "\r\n";
    rt_.local_print(text);
    return 1;
  }
  runtime_active_ = true;
  ending_.set_cleanup([this] { clean_up(); });

  const std::string config_arg = args_.size() > 2 ? upper(args_[2]) : std::string();
  if (config_arg.find("PORT:") != std::string::npos) {
    nl();
    print("ERROR - Missing command line parameters - Please notify SysOp");
    nl();
    error_entry("ERROR missing command line parameters");
    error_pause();
    end(1);
  }
  read_config(config_arg);

  for (size_t i = 3; i < args_.size() && i < 5; ++i) {
    if (upper(args_[i]).find("DEBUG") != std::string::npos) error_log_.trace_mode = true;
  }
  rt_.exit_color = 15;
  drop_path_ = args_[0];
  users_path_ = args_[1];
  start_door();
}

void Door::read_config(const std::string& path) {
  trace("read_config() starts");
  const ConfigFileResult r =
      path.empty() ? ConfigFileResult{ConfigFileError::open, ENOENT}
                   : read_door_config(resolve_dos_path(path), cfg_);
  if (r.error == ConfigFileError::open) {
    rt_.local_print("Can't open file configuration .DAT file\r\n");
    rt_.local_print(
        "USAGE: KESTRO C:\\PCB\\PCBOARD.SYS C:\\PCB\\MAIN\\USERS KESTRO.DAT <port:AAAA:X>\r\n");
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
  config_loaded_ = true;
  trace("read_config() ends");
}

// ---- Opening ---------------------------------------------------------------------

void Door::start_door() {
  trace(std::string(53, '*'));
  trace("start_door() starts");
  trace("start_door() writes to callers log");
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
    check_ld_time();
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
      struct Item {
        int colour;
        const char* text;
        int pad;
      };
      for (const Item& it : {Item{11, "   (C)  Continue with Verification Callback", 32},
                             Item{10, "   (I)  Instructions (On-Line Help)", 40},
                             Item{12, "   (Q)  Quit/Abort Verification Callback       ", 28}}) {
        color(14);
        print(std::string(1, kBar) + "  ");
        color(it.colour);
        print(it.text);
        color(14);
        print(std::string(it.pad, ' ') + kBar + "\r\n");
      }
      print(box_line('\xC0', '\xC4', '\xD9'));
      trace("menu() waits for user input from main menu");
      while (rt_.input_text().empty() && !rt_.exit_pending) {
        nl();
        print(" ");
        color(10);
        rt_.door_printf("(%d used, %d left) ",
                        rt_.drop().prior_minutes_used + rt_.door_minutes_used(),
                        rt_.door_minutes_left() + rt_.drop().credit_minutes);
        color(14);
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
    if (cmd == 'C') {
      trace("menu() jumps to verify_user()");
      verify_user();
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
      // The maintenance functions are not part of this build of the door.
      color(12);
      print("The Kestro Maintenance Menu is not available in this version of the door.");
      nl();
      color(14);
      rt_.clear_input();
      rt_.door_pause();
    } else if (cmd == 'E' && is_sysop()) {
      trace("menu() SysOp selects EXIT and closes Kestro");
      rt_.exit_reason = 0;
      nl();
      print("Kestro EXITED by " + rt_.drop().full_name);
      nl();
      write_log("     ** User Exited Kestro");
      write_log("     ** Kestro EXITED by " + rt_.drop().full_name);
      rt_.door_cls();
      end(0);
    } else {
      trace("menu() user entered an invalied command");
      nl();
      color(15);
      print("(" + word + ") is not a menu option!  Try again:");
      rt_.clear_input();
      rt_.door_pause();
      color(14);
    }
  }
}

void Door::countdown(std::string_view word, int erase_count) {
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

void Door::force_pause() {
  trace("force_pause() starts");
  countdown("Pausing.... ", 41);
  trace("force_pause() ends");
}

void Door::logoff_pause() {
  trace("logoff_pause() starts");
  countdown("Auto Log-Off in.... ", 49);
  trace("logoff_pause() ends");
}

void Door::drop_caller() {
  if (rt_.local_visit) return;
  rt_.door_delay(2);
  rt_.door_dtr_off();
  rt_.door_delay(5);
  rt_.door_dtr_on();
  rt_.door_delay_ms(5);
}

void Door::lost_carrier() {
  trace("lost_carrier() starts");
  rt_.exit_pending = true;
  // A Ctrl-Break (or the end of a scripted local keyboard) sets only the
  // flag: nobody was lost and nobody is logged off; the visit ends as a
  // return to the BBS. So does the sysop's F8, which sends the caller back
  // to the board with its own exit message: the caller is still on line.
  if (rt_.exit_reason == 0 || rt_.exit_reason == 3) {
    trace("lost_carrier() ends");
    end(0);
  }
  color(12);
  nl(2);
  if (rt_.exit_reason == 1) {
    print(" Carrier Lost!!......");
    write_log("     ** CARRIER-LOST !!!!!!!!!!");
    rt_.door_delay(2);
    rt_.door_dtr_off();
    rt_.door_delay(5);
    rt_.door_hangup();
  }
  log_disconnect();
  rt_.exit_reason = 5;
  run_stats_updater();
  trace("lost_carrier() ends");
  end(0);
}

void Door::clean_up() {
  in_cleanup_ = true;
  trace("clean_up() starts");
  if (runtime_active_) {
    const ShutdownReport report = rt_.door_shutdown();
    runtime_active_ = false;
    if (!report.ok() && !report.detail.empty()) error_entry(report.detail);
  }
  if (rt_.exit_reason == 0) write_log("        Kestro Closed");
  goodbye_msg();
  trace("clean_up() ends Kestro CLOSED");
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

// ---- Verification -------------------------------------------------------------------

void Door::reset_numbers() {
  visit_.entered_number = " ";
  visit_.local_number = " ";
}

int Door::verify_user() {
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
  if (DoorConfig::no(cfg_.mnp_modem)) {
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
    search_file2(area3);
  }
  trace("verify_user() jumps to search_file3()");
  search_file3(prefix);
  if (!ld && ld_allowed) {
    trace("verify_user() jumps to search_file4()");
    search_file4(prefix);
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
  search_file1();
  trace("verify_user() returns from search_file1()");
  nl();
  trace("verify_user() jumps to search_file5()");
  search_file5(rt_.drop().full_name);
  trace("verify_user() returns from search_file5()");
  nl();

  rt_.door_cls();
  print(" " + cfg_.bbs_name + " will now disconnect & call you back.");
  nl();
  trace("verify_user() displays dconnect file");
  show_screen("dconnect");
  print(" ");
  rt_.door_pause();
  nl(2);
  rt_.door_delay(2);

  if (rt_.local_visit) {
    color(15);
    print("  LOCAL TEST MODE..");
    nl(2);
    print(" ");
    rt_.door_pause();
    trace("verify_user() LOCAL TEST MODE jumps to start_door2()");
    end(start_door2());
  }

  rt_.door_cls();
  color(14);
  print(" Hanging Up the Phone and Dropping (DTR) Carrier ..\r\n");
  nl();
  color(15);
  print(" REMEMBER...When your phone RINGS, type ATA and then press your\r\n");
  print("            [ENTER] key to re-connect back to the BBS & Kestro.\r\n");
  nl();
  rt_.door_delay(3);
  DialerLog log;
  log.write_log = [this](std::string_view text) { write_log(text); };
  log.trace = [this](std::string_view text) { trace(text); };
  log.trace_mode = error_log_.trace_mode;
  Dialer dialer(rt_, cfg_, std::move(log));
  switch (dialer.dial_attempts(visit_.dial_string)) {
    case DialOutcome::connected:
      trace("verify_user() jumps to exit(start_door2())");
      end(start_door2());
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

int Door::check_entry() {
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

void Door::show_working() {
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

void Door::show_match(std::string_view line) {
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

bool Door::read_list(const char* dos_path, std::string& content, int& err) {
  visit_.working.reset();
  err = read_whole(resolve_dos_path(dos_path), content);
  return err == 0;
}

std::optional<std::string_view> Door::search_list(std::string_view content,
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

void Door::list_open_failed(int which, int err) {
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

void Door::search_file2(std::string_view area) {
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

void Door::search_file3(std::string_view prefix) {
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
    changing_files_ = true;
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

void Door::search_file4(std::string_view prefix) {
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

void Door::search_file1() {
  trace("search_file1() starts");
  const std::string path = resolve_dos_path(kVerifyFonPath);
  create_if_missing(path);
  visit_.working.reset();
  const VerifySearch found = find_verify_phone(path, visit_.entered_number);
  if (!found.status.ok()) {
    rt_.local_print("Error opening phone file\r\n");
    nl();
    print("ERROR opening phone database - Please notify SysOp");
    error_entry("ERROR opening VERIFY.FON - file read - phone number search");
    nl();
    write_log("      ***** ERROR opening VERIFY.FON ****");
    error_pause();
    // Without the database nothing can be screened: a failure, not a refusal.
    end(1);
  }
  rt_.door_cls();
  color(15);
  print(" [*] Searching Phone List DataBase....... Please Wait.. ");
  if (DoorConfig::yes(cfg_.extended_logging))
    write_log("        Searching for phone number match in database");
  write_log("     ** Phone Number Entered was " + visit_.entered_number);
  for (uint64_t i = 0; i < found.lines; ++i) show_working();
  if (!found.phone) {
    if (DoorConfig::yes(cfg_.extended_logging)) {
      write_log("        Phone NUMBER NOT FOUND in SEARCH");
      write_log("        If Verify SUCCESSFUL Number will be added");
    }
    color(14);
    trace("search_file1() ends");
    return;
  }
  const std::string_view match = found.phone->line;
  visit_.found_line = found_line_text(match);
  color(11);
  nl(2);
  print(" Phone NUMBER FOUND in SEARCH !");
  nl();
  show_match(match);
  rt_.door_delay(2);
  color(14);
  if (cfg_.duplicate_policy == 0) {
    write_log("     ** DUPLICATE Number Found, but ALLOWED => " + visit_.entered_number);
    write_log(visit_.found_line);
    color(14);
    trace("search_file1() ends");
    return;
  }
  force_pause();
  trace("search_file1() displays sorry file");
  show_screen("sorry");
  force_pause();
  write_log("     ** DUPLICATE Number Found, NOT ALLOWED => " + visit_.entered_number);
  write_log(visit_.found_line);
  duplicate_refused(false);
}

void Door::duplicate_refused(bool name_search) {
  if (cfg_.duplicate_policy == 2) {
    trace(name_search ? "search_file5() auto-log off is set and user is disconnected"
                      : "search_file1() auto-log off is set and user is disconnected");
    nl(2);
    color(14);
    print("** Preforming Auto LOGOFF **");
    nl();
    logoff_pause();
    drop_caller();
    write_log("     ** Auto-Log Off is SET - User Disconnected");
    log_disconnect();
    rt_.exit_reason = 5;
    run_stats_updater();
  }
  trace(name_search ? "search_file5() ends Kestro closed" : "search_file1() ends Kestro closed");
  end(0);
}

void Door::search_file5(std::string_view name) {
  trace("search_file5() starts");
  visit_.working.reset();
  const VerifySearch found = find_verify_name(resolve_dos_path(kVerifyFonPath), name);
  if (!found.status.ok()) {
    rt_.local_print("Error opening phone file\r\n");
    rt_.local_print(std::string("error is...\r\n: ") + std::strerror(found.status.err_no) +
                    "\r\n");
    print("ERROR opening name database - Please notify SysOp");
    error_entry("ERROR opening VERIFY.FON - file read  user name search - KST1");
    nl();
    write_log("      ***** ERROR opening VERIFY.FON ****");
    error_pause();
    end(1);
  }
  rt_.door_cls();
  color(14);
  print(" [*] Searching Name List DataBase........ Please Wait..");
  if (DoorConfig::yes(cfg_.extended_logging)) {
    write_log("        Searching for user name match in database");
    write_log("        User Name Entered was " + std::string(name));
  }
  for (uint64_t i = 0; i < found.lines; ++i) show_working();
  if (!found.name) {
    if (DoorConfig::yes(cfg_.extended_logging)) {
      write_log("        User NAME NOT FOUND in SEARCH");
      write_log("        If Verify SUCCESSFUL NAME will be added");
    }
    color(14);
    trace("search_file5() ends");
    return;
  }
  const std::string_view match = found.name->line;
  visit_.found_line = found_line_text(match);
  color(11);
  nl(2);
  print(" USER NAME FOUND in SEARCH !");
  nl();
  show_match(match);
  rt_.door_delay(2);
  color(14);
  nl();
  if (cfg_.duplicate_policy == 0) {
    write_log("     ** DUPLICATE User Name Found, but ALLOWED!");
    write_log(visit_.found_line);
    color(14);
    trace("search_file5() ends");
    return;
  }
  force_pause();
  trace("search_file5() displays sorrynm file");
  show_screen("sorrynm");
  force_pause();
  write_log("     ** DUPLICATE User Name Found, NOT ALLOWED!");
  write_log(visit_.found_line);
  duplicate_refused(true);
}

void Door::check_ld_time() {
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

// ---- Completion -----------------------------------------------------------------------

int Door::start_door2() {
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
  const bool upgraded = upgraded_;
  const char* success = upgraded ? "     ** Verify SUCCESSFUL user UPGRADED"
                                 : "     ** Verify SUCCESSFUL - user record NOT upgraded";
  if (visit_.ld_answer == 'Y' || DoorConfig::yes(cfg_.disconnect_on_success) ||
      visit_.toll_type != 0) {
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

void Door::check_uart_irq() {
  char text[64];
  std::snprintf(text, sizeof text, "** UART ADDRESS in use is: %X", rt_.port_base());
  trace(text);
  std::snprintf(text, sizeof text, "** IRQ in use is: %d", rt_.port_irq());
  trace(text);
}

void Door::password_check() {
  rt_.clear_input();
  nl(2);
  for (int attempt = 0; attempt < 5; ++attempt) {
    trace("password_check() ask for users password");
    rt_.echo_char = '.';
    nl();
    color(10);
    print(std::string(53, ' ') + "(------------)\r\n");
    color(14);
    print(" Enter your PASSWORD to continue (dots will echo) =>  ");
    rt_.clear_input();
    std::array<char, 16> typed{};
    rt_.door_line_input(typed, 12);
    // A drop file without a password gives nothing to check against: no
    // answer can prove the caller, so none is accepted.
    const std::string& stored = rt_.drop().drop_password;
    if (!stored.empty() && equal_ignoring_case(typed.data(), stored)) return;
    if (rt_.exit_pending) {
      // The line went (or time ran out) while the password was typed: what
      // was typed is no attempt of the caller's, and nobody is there to be
      // told it was wrong.
      trace("password_check() jumps to lost_carrier()");
      lost_carrier();
    }
    nl();
    color(12);
    print(" Incorrect password entered !!!");
    color(14);
    write_log("        Incorrect PASSWORD Entered");
    rt_.clear_input();
  }
  rt_.echo_char = 0;
  color(14);
  nl(2);
  print(" Sorry too many Failed Password Attempts ........... goodbye !!");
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

void Door::write_fon() {
  trace("write_fon() starts");
  const std::string entry =
      make_verify_entry(visit_.entered_number, rt_.drop().full_name, clock_.local_now()).line();
  const VerifyWriteStatus r =
      append_verify_entry(resolve_dos_path(kVerifyFonPath), entry, clock_);
  if (!r.ok()) {
    rt_.local_print("Error opening phone log file\r\n\r\n");
    rt_.local_print(std::string("error is..: ") + verify_write_error_text(r.error) + ": " +
                    std::strerror(r.err_no) + "\r\n");
    print("ERROR opening phone log for update - Please notify SysOp");
    error_entry("ERROR opening VERIFY.FON file - file append error");
    write_log("      ***** ERROR opening VERIFY.FON for update *****");
    error_pause();
    end(1);
  }
  // From here on the visit's changes are under way and are carried through.
  changing_files_ = true;
  trace("write_fon() ends");
}

void Door::display_info() {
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
  upgraded_ = stored;
  if (stored) {
    // The sysop's status row shows the new level at once.
    if (rt_.status_mode() == 1) rt_.door_status_draw();
    for (const std::string& line : up.log_lines) write_log(line);
  } else {
    // A text drop file carries no USERS record the door could write back.
    user = before;
    for (UserField f : up.changed) (void)rt_.door_user_update(f);
    // The old PCBOARD.SYS layout has a record, but it is never written
    // back; a text drop file has none.
    if (rt_.drop().drop_kind == DropKind::pcboard_old) {
      rt_.local_print("User record NOT upgraded: the old PCBOARD.SYS layout never writes USERS\r\n");
      error_entry("ERROR user record not upgraded - old PCBOARD.SYS layout");
      write_log("      ***** User record NOT upgraded - old PCBOARD.SYS *****");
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

void Door::run_stats_updater() {
  if (stats_ran_) return;
  stats_ran_ = true;
  const StatsCommand c = build_stats_command(drop_path_, users_path_, rt_.drop().node_number,
                                             visit_.kst_fullname, rt_.user().city);
  if (!c.ok) {
    for (const std::string& e : c.errors) error_entry(e);
    return;
  }
  if (rt_.door_run_program(c.program, c.arguments) < 0) {
    error_entry("ERROR unable to locate file NODETALY.EXE.");
    error_entry("ERROR NODETALY.DAT not updated.");
  }
}

// ---- The program ----------------------------------------------------------------------

int kestro_main(const std::vector<std::string>& args, KestroSurroundings s) {
  ProgramEnd ending;
  std::unique_ptr<DoorRuntime> rt =
      s.inject_line || s.line
          ? std::make_unique<DoorRuntime>(s.clock, s.console, ending, std::move(s.line))
          : std::make_unique<DoorRuntime>(s.clock, s.console, ending);
  if (s.runner) rt->set_program_runner(s.runner);
  Door door(*rt, ending, s.clock, args);
  const int code = run_program([&] { return door.run(); });
  // The last screen (the goodbye line, or a usage or start-up error shown
  // before the runtime ran) is drawn before the program lets go of the
  // terminal; main() then repeats it on the terminal's own screen.
  s.console.refresh();
  return code;
}

std::string last_screen_text(const TextScreen& screen) {
  constexpr int kDoorRows = kScreenRows - 2;
  int last = kDoorRows - 1;
  while (last >= 0 && screen.row_text(last).empty()) --last;
  std::string out;
  for (int r = 0; r <= last; ++r) {
    out += cp437_to_utf8(screen.row_text(r));
    out += '\n';
  }
  return out;
}

}  // namespace kestro
