// The sysop's status rows (24-25) with their four pages, and the sysop's
// keys: time and security, the drop file's switches, chat, shell, on-line
// registration, hang-up and lock-out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/display_door.h"
#include "display/display_values.h"
#include "formats/bytes.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "terminal/keys.h"
#include "line/line.h"
#include "platform/program_runner.h"
#include "terminal/screen.h"

namespace kestro::macdsp {
namespace {

// These rows sit below the text window and count from 0, so the sysop's rows 24 and 25 are 23 and
// 24 here.
constexpr int kRow24 = 23, kRow25 = 24;  // 0-based
// The Alt-function keys have consecutive scan codes, so Alt-F2 is one past Alt-F1 and Alt-F9 is
// eight past it.
constexpr uint8_t kAltF2 = scan::kAltF1 + 1;
constexpr uint8_t kAltF9 = scan::kAltF1 + 8;

// Reads a fixed-width field of the drop file: the text stops at the first NUL, then trailing
// blanks go, so a field of blanks alone comes back empty.
std::string trimmed_field(Bytes b, std::size_t off, std::size_t size) {
  std::string s = cut_at_nul(get_raw(b, off, size));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The password is the caller's secret: the sysop's screens show only how
// long it is.
std::string masked(const std::string& secret) { return std::string(secret.size(), '*'); }

}  // namespace

// ---- status rows -----------------------------------------------------------------

void DisplayDoor::draw_page0(std::string& row24, std::string& row25) {
  // Works on the drop file's image in memory, not on the file, so a switch changed there shows at
  // the next draw.
  const Bytes b(sys_.buffer());
  const std::string connect = local_mode_ ? std::string("Local") : trimmed_field(b, 18, 5);
  row24 += format_text("(%s) - %s - %s ", connect.c_str(), trimmed_field(b, 84, 25).c_str(),
                  reg_.city.c_str());
  // resize() pads a short row and cuts a long one, so a long name or city can't push the time out
  // of column 69.
  row24.resize(69, ' ');
  row24 += format_text("%4d%c", caller_.total_time, static_cast<char>(b[8]));
  // Four digits and the byte at offset 8 fill columns 69 to 73; a total time of five digits would
  // lose that byte here, but the field after it still starts at column 74.
  row24.resize(74, ' ');
  row24 += cut_at_nul(get_raw(b, 56, 5));

  const DateTime now = clock_.local_now();
  row25 = ansi_mode_ ? "G  " : "N  ";
  row25 += format_text("(%02d-%02d-%02d)", now.month, now.day, two_digit_year(now.year));
  row25 += format_text("    Times On=%-4u Sec=(%-5u)=%-3d  ALT-H=Help", reg_.counter1, reg_.counter2,
                  reg_.security);
  row25 += format_text(" [Dorvan]  %4d ", minutes_remaining_);
  row25 += format_text("%02d:%02d", now.hour, now.minute);
}

// Row 24 arrives with the node number already in it, so each page appends to it, while row 25 is
// set afresh.
void DisplayDoor::draw_page(int page, std::string& row24, std::string& row25) {
  const CallerRecord& c = caller_;
  switch (page) {
    case 1:
      row24 += "Alt->            N=Next X=Dos                    F1/F2=Time F9/F10=Security     ";
      row25 = "         2=LkOut        4=Bell 5=Shell 6=Reg 7=Alarm 8=HngUp          10=Chat";
      break;
    case 2:
      row24 += format_text(" %-13s / %-13s  E/D: %-8s  P/W: %-12s", c.business_phone.c_str(),
                      c.home_phone.c_str(), day_number_text(c.expiration_date).c_str(),
                      masked(reg_.password).c_str());
      row25 = format_text("  C1: %-30s  C2: %-30s", c.comment1.c_str(), c.comment2.c_str());
      break;
    case 3:
      row24 += format_text("Msgs Left: %6ld  Files U/L: %6u  Bytes U/L: %13ld",
                      static_cast<long>(c.msgs_left), static_cast<unsigned>(c.uploads),
                      static_cast<long>(c.total_uploaded));
      row25 = format_text("  Msgs Read: %6ld  Files D/L: %6u  Bytes D/L: %13ld",
                     static_cast<long>(c.msgs_read), static_cast<unsigned>(c.downloads),
                     static_cast<long>(c.total_downloaded));
      break;
    // Page 0, and any number without a page of its own, gets the main page.
    default:
      draw_page0(row24, row25);
  }
}

void DisplayDoor::draw_status() {
  // A preview has no status rows, and its output must hold nothing but the caller's text.
  if (preview_out_ != nullptr) return;
  // Records the minute and the remaining time that the rows are about to show.
  last_status_minute_ = minute_of_day();
  last_status_remaining_ = minutes_remaining_;
  const int node = settings_.node;
  // Node numbers below 100 take two columns, left-aligned: 3 gives "3 " and 120 gives "120".
  const std::string node_text = node < 100 ? format_text("%-2d", node) : format_text("%3d", node);
  std::string row24 = node_text, row25;
  draw_page(status_page_, row24, row25);
  TextScreen& s = console_.screen();
  // Both rows are blanked first, because a page may be shorter than the one it replaces and the
  // old tail would stay.
  s.clear_region(kRow24, 0, kRow25, kScreenCols - 1, kStatusAttr);
  s.write_text(kRow24, 0, row24, kStatusAttr);
  s.write_text(kRow25, 0, row25, kStatusAttr);
  // The number is already part of row 24; writing it again at column 0 only gives it its own
  // colour.
  s.write_text(kRow24, 0, node_text, kNodeAttr);
  refresh_screen(false);
}

// ---- the drop file's switches ------------------------------------------------------

void DisplayDoor::rewrite_drop(std::size_t offset, std::size_t size) {
  // Copies the bytes from the image in memory into the same place in the file, so callers must
  // change sys_ before they call this. Only the given range is patched.
  const Bytes b(sys_.buffer());
  const std::string bytes = get_raw(b, offset, size);
  if (patch_pcboard_sys(linux_path(dos_name("PCBOARD.SYS")), {{offset, bytes}},
                        sur_.drop_file_faults) != 0) {
    // When the patch fails the visit can't go on: the sysop is told on the local screen, and the
    // port is closed before the program ends.
    local_write("Sysop --> PCBoard.SYS file missing!!\n\n");
    refresh_screen(true);
    close_port();
    end(kStatusNormal);
  }
}

void DisplayDoor::toggle_flag(std::size_t offset) {
  const Bytes b(sys_.buffer());
  // A switch is on only when its two bytes read "-1"; anything else counts as off, so the key then
  // turns it on.
  const bool on = b[offset] == '-' && b[offset + 1] == '1';
  sys_.set_flag(offset, !on);
  // Follows set_flag(), since rewrite_drop() takes the new bytes from the buffer.
  rewrite_drop(offset, 2);
  draw_status();
}

void DisplayDoor::toggle_sysop_flag(char letter) {
  const Bytes b(sys_.buffer());
  // One byte holds the letter, so N and X exclude each other: with N set, Alt-X makes it X, and a
  // second Alt-X makes it blank.
  sys_.set_sysop_flag(b[kPcbSysopFlag] == letter ? ' ' : letter);
  rewrite_drop(kPcbSysopFlag, 1);
  draw_status();
}

// ---- sysop keys --------------------------------------------------------------------

void DisplayDoor::sysop_key(uint8_t scan_code) {
  switch (scan_code) {
    case scan::kAltH:
      // Steps through pages 0 to 3 and back to 0.
      status_page_ = (status_page_ + 1) % 4;
      draw_status();
      break;
    case scan::kAltN:
      toggle_sysop_flag('N');
      break;
    case scan::kAltX:
      toggle_sysop_flag('X');
      break;
    case scan::kAltF1:
      if (minutes_remaining_ > 0) {
        const int r = minutes_remaining_;
        // Ten minutes or more lose 5, 9 lose 4, 8 lose 3 and 7 lose 2, so a step from 7 to 10 aims
        // at 5; from 6 down it takes one minute at a time.
        sysop_adjust_ -= r >= 10 ? 5 : r == 9 ? 4 : r == 8 ? 3 : r == 7 ? 2 : 1;
        // The adjustment goes in before check_time(), and the rows are drawn last, so that they
        // show the time after the change.
        check_time();
        draw_status();
      }
      break;
    case kAltF2:
      // The last step up starts at 994 and aims at 999, which keeps the time within three digits.
      if (minutes_remaining_ < 995) {
        sysop_adjust_ += 5;
        check_time();
        draw_status();
      }
      break;
    case kAltF9:
      if (reg_.security >= 0) {
        // Levels of 10 and more drop by 5 and lower ones by 1: 12 becomes 7, then 6. The level
        // stays at 0 once there.
        reg_.security = std::max(0, reg_.security - (reg_.security < 10 ? 1 : 5));
        draw_status();
      }
      break;
    case scan::kAltF10:
      if (reg_.security < 995) {
        // Goes up by 1, unlike the way down, and stops at 995.
        ++reg_.security;
        draw_status();
      }
      break;
    case scan::kF2:
      lock_out();
      break;
    case scan::kF4:
      toggle_flag(kPcbPageBell);
      break;
    case scan::kF5:
      shell();
      break;
    case scan::kF6:
      registration();
      break;
    case scan::kF7:
      toggle_flag(kPcbCallerAlarm);
      break;
    case scan::kF8:
      dv_printf("@X0FAutomatic Disconnect....");
      disconnect();
      break;
    case scan::kF10:
      // While chat runs, its own loop takes F10 to leave; the test keeps a second chat from
      // starting inside the first.
      if (!chat_on_) chat();
      break;
    default:
      break;
  }
}

// ---- chat --------------------------------------------------------------------------

void DisplayDoor::chat() {
  // Set before the loop, which runs for as long as it holds; sysop_key() looks at it too.
  chat_on_ = true;
  local_write("\n\rSYSOP   F10 to Exit Chat Mode..\n\r");
  dv_printf("@X0D\n\rSysop Breaking In To Chat... ");
  // Drops what the caller typed before the chat began, so that it doesn't turn up as the first
  // words of it.
  if (!local_mode_ && line_ && port_open_ && !line_gone_) line_->purge_input();
  while (chat_on_) {
    // Leaves the chat when there is no one left to read from or write to, with chat_on_ still set.
    if (input_gone() || !output_on_) break;
    // The sysop's keys come first; a byte from the line is read only in a pass where no key is
    // waiting.
    if (std::optional<PcKey> key = console_.poll_key()) {
      if (key->extended()) {
        if (key->scan == scan::kF10) {
          chat_on_ = false;
        } else {
          // The other sysop keys keep working during chat, so time, security and hang-up can be
          // used without leaving it.
          sysop_key(key->scan);
        }
      } else if (key->ch == '\r' || key->ch == '\n') {
        dv_newline();
      } else {
        dv_print(std::string(1, static_cast<char>(key->ch)));
      }
    } else if (const int c = local_mode_ ? -1 : read_line_byte(); c >= 0) {
      if (c == '\r' || c == '\n') {
        dv_newline();
      } else {
        dv_print(std::string(1, static_cast<char>(c)));
      }
    } else {
      idle();
    }
    // Runs on every pass, also after a typed character, so that steady typing can't hide a lost
    // carrier.
    check_carrier();
  }
  // The loop can also end by its break, with the flag still set; F10 could then never open a chat
  // again.
  chat_on_ = false;
  dv_print("\n\r Ending Chat Mode...\n\r");
}

// ---- shell -------------------------------------------------------------------------

void DisplayDoor::shell() {
  dv_printf("@X0E\n\rOne Moment While Sysop Shells to Dos....\n\r");
  TextScreen& s = console_.screen();
  // The snapshot must come before the window change and the clearing, which destroy what the sysop
  // had on screen.
  const ScreenSnapshot saved = s.save();
  s.set_scroll_window(0, kScreenRows - 1);
  s.clear();
  local_write("Type EXIT to return to Door...\r\n");
  // Brings the hint to the terminal before suspend() hands the terminal over to the command
  // processor.
  console_.refresh();
  console_.suspend();
  // The command processor gets argv only, never a command line for a shell
  // to parse.
  const std::string program = command_processor();
  // A runner supplied by the surroundings takes the place of the real program.
  if (sur_.shell_runner) {
    (void)sur_.shell_runner(program, {});
  } else {
    RunOptions options;
    // The sysop types into the command processor, so its standard input must stay connected.
    options.stdin_null = false;
    (void)run_program_argv(program, {}, options, clock_);
  }
  // Undoes suspend() first; only then are the saved screen put back and the display refreshed over
  // what the program left.
  console_.resume();
  s.restore(saved);
  refresh_screen(true);
  dv_printf("@X0E\n\rSysop is back from DOS\n\r");
}

// ---- on-line registration ----------------------------------------------------------

void DisplayDoor::read_field(std::string& value, int width) {
  dv_print(std::string(30, ' '));
  // Enter alone keeps the old value, so a field can't be emptied here.
  if (dv_input(width) > 0 && !input_buffer_.empty()) value = input_buffer_;
}

void DisplayDoor::read_number(int& value, int width) {
  dv_print(std::string(30, ' '));
  // As in read_field(), Enter keeps the value. atoi() reads the leading digits: "12a" gives 12,
  // and text without any gives 0.
  if (dv_input(width) > 0 && !input_buffer_.empty()) value = std::atoi(input_buffer_.c_str());
}

void DisplayDoor::registration() {
  if (ansi_mode_) dv_print("\x1b[40m\x1b[2J");
  dv_printf("@X0FOn-Line Registration Being Performed - Please Wait ");
  dv_printf("@X0B(Do Not Touch Keyboard)");
  struct Text {
    const char* prompt;
    const char* shown;
    // Points into reg_, so each answer goes straight to the caller's registration and the next
    // draw of the rows shows it.
    std::string* value;
    int width;
  };
  // The prompts follow one another without line ends; the 30 blanks after
  // each value and the screen's wrap at column 80 lay them out.
  const std::string hidden = masked(reg_.password);
  // Asked outside the table below, because what is shown here is the mask and not the value
  // itself.
  dv_printf("@X0FPassword (One Word Please!)? ");
  dv_printf("@X0B(%-12s)", hidden.c_str());
  read_field(reg_.password, 12);
  const Text texts[] = {
      {"@X0BCity and State Calling From? ", "@X0C(%-24s)", &reg_.city, 24},
      {"@X0ABusiness or Data Phone # Is? ", "@X0A(%-13s)", &reg_.data_phone, 13},
      {"@X0F            Home Phone # Is? ", "@X0D(%-13s)", &reg_.home_phone, 13},
      {"@X0F              Users Comment? ", "@X0E(%-30s)", &reg_.user_comment, 30},
      {"@X0F              Sysop Comment? ", "@X09(%-30s)", &reg_.sysop_comment, 30},
  };
  for (const Text& t : texts) {
    dv_printf("%s", t.prompt);
    // The table's text serves as the printf format, so each entry needs exactly one %s.
    dv_printf(t.shown, t.value->c_str());
    read_field(*t.value, t.width);
  }
  dv_printf("@X0FEnter User's Security Level? ");
  dv_printf("@X0B(%-3d)", reg_.security);
  read_number(reg_.security, 3);
  dv_printf("@X0F   Exp. Reg. Security Level? ");
  dv_printf("@X0C(%-3d)", reg_.expired_security);
  read_number(reg_.expired_security, 3);
  // The registration hook stores nothing in this door.
  if (ansi_mode_) dv_print("\x1b[40m\x1b[2J");
  // Returns to page 0, where the city and security level just entered can be seen.
  status_page_ = 0;
  draw_status();
}

// ---- hang-up and lock-out ------------------------------------------------------------

void DisplayDoor::disconnect() {
  // A local visit has no line to log off from or hang up, so it goes straight to the end.
  if (!local_mode_) {
    // The log-off runs while the line is still up, before hang_up() drops it.
    log_off(false);
    hang_up();
  }
  normal_end();
}

void DisplayDoor::lock_out() {
  // Changes the level for this visit only; what gets the caller off the system is the disconnect()
  // at the end.
  reg_.security = 0;
  // The registration hook stores nothing in this door.
  dv_printf("@X0FYou Have Been @X0ELocked @X0FOut Of This System");
  dv_newline();
  dv_newline();
  disconnect();
}

}  // namespace kestro::macdsp
