// Start-up and flow of a visit: the command line, PCBOARD.DAT, PCBOARD.SYS,
// the port, the display file, the normal end.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/display_door.h"
#include "display/display_values.h"
#include "formats/bytes.h"
#include "formats/pcboard_dat.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "platform/dos_path.h"
#include "line/line.h"
#include "platform/program_exit.h"
#include "terminal/screen.h"

namespace kestro::macdsp {
namespace {

constexpr std::size_t kDatLines = 190;

// The decimal number at the start of a text (blanks and a sign allowed, as
// the BBS's programs read numbers); nothing when there are no digits.
std::optional<long> leading_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
    if (v < 1000000) v = v * 10 + (s[i] - '0');
  return negative ? -v : v;
}

// Line 159: hexadecimal digits of either case; other characters are skipped.
uint16_t hex_address(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
    if (d >= 0) v = (v * 16 + static_cast<unsigned>(d)) & 0xFFFF;
  }
  return static_cast<uint16_t>(v);
}

// The BBS directory ready for a file name: a DOS path (a drive letter or a
// "\\" in it) ends with "\\", as the BBS wrote it; a Linux path with "/", so
// that the names in messages are the sysop's own.
std::string with_separator(std::string dir) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir;
  const bool dos = dir.find('\\') != std::string::npos ||
                   (dir.size() >= 2 && dir[1] == ':' && std::isalpha(static_cast<unsigned char>(dir[0])));
  return dir + (dos || dir.empty() ? '\\' : '/');
}

// Text up to a NUL, without trailing blanks.
std::string trimmed(std::string s) {
  s = cut_at_nul(std::move(s));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

DisplayDoor::DisplayDoor(DisplaySurroundings& s, ProgramEnd& ending)
    : clock_(s.clock),
      console_(s.console),
      ending_(ending),
      sur_(s),
      line_(std::move(s.line)),
      local_(s.console.screen()) {}

DisplayDoor::~DisplayDoor() { close_port(); }

std::string DisplayDoor::dos_name(std::string_view name) const {
  return bbs_dir_ + std::string(name);
}

std::string DisplayDoor::linux_path(std::string_view dos_path) const {
  return resolve_dos_path(dos_path);
}

void DisplayDoor::read_settings() {
  settings_ = BbsSettings{};
  PcboardDat dat;
  const std::string name = dos_name("PCBOARD.DAT");
  if (dat.load(linux_path(name), kDatLines) != 0) {
    if (preview_out_ == nullptr) startup_message(name + "\r\n");
    return;
  }
  settings_.loaded = true;
  // A missing or empty line 91 is taken as node 1, as for a file that
  // cannot be read; the node is a full int (node 200 stays 200).
  settings_.node = static_cast<int>(leading_number(dat.line(91)).value_or(1));
  settings_.board_name = dat.value(94, 63);
  settings_.irq_text = dat.value(158, 2);
  settings_.base_text = dat.value(159, 4);
  settings_.sysop_in = dat.value(189, 5);
  settings_.sysop_out = dat.value(190, 5);
}

bool DisplayDoor::read_drop_file() {
  drop_error_ = read_pcboard_sys(linux_path(dos_name("PCBOARD.SYS")), sys_);
  return drop_error_ == 0;
}

void DisplayDoor::take_drop_fields() {
  const Bytes b(sys_.buffer());
  ansi_mode_ = b[11] == 'Y';
  local_mode_ = b[18] == 'L';
  caller_ = CallerRecord{};
  // The caller's name as the BBS prints it; the rest of the record is
  // never loaded.
  caller_.name = trimmed(get_raw(b, 84, 25));
  for (char& c : caller_.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  deadline_ = now_seconds() + static_cast<int64_t>(get_i16le(b, 109)) * 60;
  sysop_adjust_ = 0;
  minutes_remaining_ = get_i16le(b, 109) + get_i16le(b, 78);
}

void DisplayDoor::open_port() {
  const Bytes b(sys_.buffer());
  const char digit = static_cast<char>(b[125]);
  port_ = PortRecord{};
  port_.name = std::string("COM") + digit;
  if (digit == '1') {
    port_.base_address = 0x3F8;
    port_.irq = 4;
  } else if (digit == '2') {
    port_.base_address = 0x2F8;
    port_.irq = 3;
  } else {
    port_.base_address = hex_address(settings_.base_text);
    const long irq = leading_number(settings_.irq_text).value_or(0);
    if (irq < 0 || irq > 15) {
      // The board names an interrupt no PC has: the visit cannot go on, and
      // the BBS gets status 0 as it always has; the sysop is told why.
      startup_message("Sysop-> " + port_.name + ": IRQ " + std::to_string(irq) +
                  " (line 158 of " + dos_name("PCBOARD.DAT") + ") is not 0-15\r\n");
      end(kStatusNormal);
    }
    port_.irq = static_cast<int>(irq);
  }
  port_.vector = port_.irq < 8 ? 0x08 + port_.irq : 0x70 + port_.irq - 8;
  port_.mask_bit = static_cast<uint8_t>(1u << (port_.irq & 7));
  std::string speed = get_raw(b, 13, 5);
  if (speed[3] == ' ') {
    speed.resize(3);
  } else if (speed[4] == ' ') {
    speed.resize(4);
  }
  port_.setting = cut_at_nul(speed) + "N81";

  std::string why;
  if (!line_) {
    PortChoice choice;
    choice.com = (digit >= '1' && digit <= '9') ? digit - '0' : 0;
    choice.base_address = port_.base_address;
    choice.irq = port_.irq;
    OpenedLine opened = open_line(choice, clock_, sur_.line_options);
    line_ = std::move(opened.line);
    why = opened.error;
  }
  if (!line_) {
    startup_message("Can't Open Com Port\n\r");
    if (!why.empty()) startup_message(why + "\r\n");
    end(kStatusPortError);
  }
  port_open_ = true;
  line_->set_dtr(true);
  line_->set_rts(true);
  dtr_ = true;
}

void DisplayDoor::startup_message(const std::string& text) {
  local_write(text);
  if (sur_.error_stream == nullptr) return;
  // The local screen's line ends ("\n\r", "\r\n") as one new line.
  std::string line;
  for (char c : text)
    if (c != '\r') line += c;
  std::fputs(line.c_str(), sur_.error_stream);
  std::fflush(sur_.error_stream);
}

void DisplayDoor::close_port() {
  if (line_ && port_open_) {
    port_open_ = false;
    line_->close();
  }
}

void DisplayDoor::end(int status) {
  // A log-off that left PCBOARD.SYS as it was does not end as a done one.
  if (status == kStatusNormal && drop_not_written_) status = kStatusDropFileNotWritten;
  ending_.end(status);
}

void DisplayDoor::normal_end() {
  local_write("\x1b[0m");
  close_port();
  end(kStatusNormal);
}

int DisplayDoor::run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    startup_message("Usuage is:  MACDSP.EXE PathToPCB Drive\\Path\\FileName\r\n");
    return kStatusNormal;
  }
  ending_.set_cleanup([this] { close_port(); });
  bbs_dir_ = with_separator(args[0]);
  display_name_ = args[1];
  start_minute_ = minute_of_day();
  input_buffer_.clear();

  read_settings();
  if (!read_drop_file()) {
    startup_message("Sysop-> " + dos_name("PCBOARD.SYS") + " file cannot be OPENED or FOUND\n\r");
    startup_message("Or the File cannot be opened.  Check your FILES=? in your CONFIG.SYS\r\n");
    // What Linux said, for the sysop (a torn file is no missing one).
    startup_message("Sysop-> " +
                    std::string(drop_error_ == EINVAL ? "it is shorter than 128 bytes"
                                                      : std::strerror(drop_error_)) +
                    "\r\n");
    end(kStatusNoDropFile);
  }
  take_drop_fields();

  TextScreen& s = console_.screen();
  s.set_scroll_window(0, kWindowRows - 1);
  s.set_guard_below_window(true);
  if (s.cursor_row() >= kWindowRows) s.set_cursor(kWindowRows - 1, 0);
  draw_status();
  if (!local_mode_) open_port();
  draw_status();
  check_time();

  if (ansi_mode_) dv_printf("\x1b[40m\x1b[2J");
  dv_newline();
  show_display_file(display_name_);
  dv_newline();
  normal_end();
}

bool DisplayDoor::preview(const std::string& bbs_dir, const std::string& file, bool plain,
                          std::string& out, std::string& warnings, const OutputSink& sink) {
  preview_out_ = &out;
  preview_sink_ = sink;
  bbs_dir_ = with_separator(bbs_dir);
  display_name_ = file;
  start_minute_ = minute_of_day();
  read_settings();
  if (!settings_.loaded)
    warnings += "macdsp: " + dos_name("PCBOARD.DAT") +
                " cannot be read: no board name, node 1, no sysop times\n";
  const bool drop_read = read_drop_file();
  if (!drop_read) {
    warnings += "macdsp: " + dos_name("PCBOARD.SYS") +
                " cannot be read: the caller's fields are empty\n";
    std::vector<uint8_t> blank(kPcboardSysFileSize, ' ');
    sys_ = PcboardSys(Bytes(blank));
  }
  take_drop_fields();
  // The preview shows a remote caller's view in the form asked for.
  ansi_mode_ = !plain;
  local_mode_ = false;
  check_time();
  if (ansi_mode_) dv_printf("\x1b[40m\x1b[2J");
  dv_newline();
  show_display_file(display_name_);
  dv_newline();
  if (preview_sink_ && !out.empty()) {
    preview_sink_(out);
    out.clear();
  }
  preview_sink_ = nullptr;
  preview_out_ = nullptr;
  if (file_missing_) warnings += "macdsp: " + file + (plain ? "" : " (nor " + file + "G)") + " not found\n";
  // The preview is shown either way; the status says whether it is the
  // node's (as a visit, a missing PCBOARD.SYS is an error).
  return !file_missing_ && drop_read;
}

}  // namespace kestro::macdsp
