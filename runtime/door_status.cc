// The two status rows at the bottom of the local screen (caller information,
// key help, port status) and the sysop's function keys: chat, shell, send
// the caller back, screen on/off, the BBS's switches and the sysop flag.
//
// The rows are written straight into the screen's cells, never sent to the
// caller. The scroll window (rows 1-23) with the screen's below-window guard
// keeps everything else, including programs run from the door, off them.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "formats/users_record.h"
#include "terminal/console.h"
#include "platform/dos_path.h"
#include "platform/program_runner.h"
#include "terminal/keys.h"
#include "terminal/screen.h"
#include "runtime/door_runtime.h"

namespace kestro {

namespace {

constexpr uint8_t kStatusAttr = 0x70;
constexpr uint8_t kNodeAttr = 0x0B;
constexpr uint8_t kBlinkAttr = 0xF0;
constexpr int kRow24 = 23, kRow25 = 24;   // zero-based rows of the status rows
constexpr int kSysopFlagCol = 73;          // column 74
constexpr int kWindowBottom = 22;

void pad_to(std::string& s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
}

// Places `text` at zero-based column `col`, padding the row out to it.
void put_at(std::string& row, size_t col, std::string_view text) {
  pad_to(row, col + text.size());
  row.replace(col, text.size(), text);
}

std::string full_row(std::string row) {
  pad_to(row, kScreenCols);
  row.resize(kScreenCols);
  return row;
}

}  // namespace

// ---- Drawing -----------------------------------------------------------------------

void DoorRuntime::door_status_draw() {
  if (!screen_on || drawing_status_) return;
  status_refresh_ = false;
  status_mode_ = 1;
  draw_status(1);
}

void DoorRuntime::door_status_clear() {
  if (!screen_on || drawing_status_) return;
  draw_status(6);
}

void DoorRuntime::draw_status(int mode) {
  if (!screen_on || drawing_status_) return;
  drawing_status_ = true;
  TextScreen& s = screen();
  if (mode == 6) {
    s.write_text(kRow24, 0, std::string(kScreenCols, ' '), kStatusAttr);
    s.write_text(kRow25, 0, std::string(kScreenCols, ' '), kStatusAttr);
  } else {
    // Row 24 starts with the node field and one blank.
    const std::string& node = drop_->node_number;
    std::string row24 = node;
    if (!node.empty()) row24 += ' ';
    std::string row25;
    switch (mode) {
      case 2: draw_key_help(row24, row25); break;
      case 3: draw_port_status(row24, row25); break;
      default:
        status_mode_ = 1;
        draw_caller_info(row24, row25);
        break;
    }
    s.write_text(kRow24, 0, full_row(row24), kStatusAttr);
    s.write_text(kRow25, 0, full_row(row25), kStatusAttr);
    const bool node_highlight = drop_->drop_kind == DropKind::pcboard_new ||
                                drop_->drop_kind == DropKind::doorsys ||
                                drop_->drop_kind == DropKind::callinfo ||
                                drop_->drop_kind == DropKind::dorinfo;
    s.write_text(kRow24, 0, node, node_highlight ? kNodeAttr : kStatusAttr);
    if (mode != 2 && mode != 3) {
      if (is_pcboard()) {
        const char f = drop_->sysop_flag;
        const bool letter = f != ' ' && f != 0;
        s.write_char_attr(kRow24, kSysopFlagCol, letter ? static_cast<uint8_t>(f) : ' ',
                          letter ? kBlinkAttr : kStatusAttr);
      }
    } else if (mode == 3) {
      if (xoff_paused_) s.write_text(kRow25, 66, "FLOW", kBlinkAttr);
      if (queue_full_count_ != 0) s.write_text(kRow24, 66, "TQUEUE FULL", kBlinkAttr);
    }
  }
  if (s.cursor_row() > kWindowBottom) s.set_cursor(kWindowBottom, s.cursor_col());
  s.set_scroll_window(0, kWindowBottom);
  drawing_status_ = false;
}

void DoorRuntime::draw_caller_info(std::string& row24, std::string& row25) {
  const DropInfo& d = *drop_;
  door_minutes_used();  // refreshes the current time
  std::string text;
  if (d.drop_kind != DropKind::generic) {
    text = "(" + d.connect_speed + ((d.error_corrected && !local_visit) ? "E) " : ") ");
  }
  text += d.full_name;
  if (!user_->city.empty()) text += " - " + user_->city;
  const size_t width = static_cast<size_t>(std::max(0, 67 - static_cast<int>(d.node_number.size())));
  if (text.size() > width) text.resize(width);
  pad_to(text, width);
  row24 += text + current_time_.substr(0, 5) + " " + d.logon_time.substr(0, 5) + " ";

  row25 = date_;
  const bool pcb = is_pcboard();
  if (d.drop_kind != DropKind::generic && d.drop_kind != DropKind::pcboard_old &&
      (!pcb || users_read_)) {
    row25 += "  Sec=";
    row25 += pcb ? std::to_string(user_->security_level) : d.security_text;
  }
  row25 += std::string(10, ' ');
  if (pcb || d.drop_kind == DropKind::generic) {
    if (d.caller_alarm) row25 += "(A)";
    if (d.page_bell) row25 += "(B)";
    if (d.printer_on) row25 += "(P)";
  }
  put_at(row25, std::max<size_t>(44, row25.size()), "ALT-H=Help");
  const std::string_view title = std::string_view(door_title).substr(0, 79);
  put_at(row25, std::max(row25.size(), 79 - title.size()), title);
}

void DoorRuntime::draw_key_help(std::string& row24, std::string& row25) {
  row24 += " Alt ->  N=Next X=DOS H=Com port status";
  row25 = "  ";
  row25 += " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat";
}

void DoorRuntime::draw_port_status(std::string& row24, std::string& row25) {
  const DropInfo& d = *drop_;
  door_modem_status();
  row24 += " DTE Baud: " + d.dte_speed;
  put_at(row24, std::max<size_t>(19, row24.size()),
         std::string(" ErrCorr: ") + (d.error_corrected ? "Yes" : "No"));
  std::string lines = " CTS:   DCD:  ";
  lines[6] = cts_blocked_ ? '0' : '1';
  lines[13] = dcd_ ? '1' : '0';
  put_at(row24, std::max<size_t>(49, row24.size()), lines);

  row25 = "  ";
  row25 += " Carrier : " + d.connect_speed;
  // An operating-system line has no UART that could be identified.
  const bool local = !d.connect_speed.empty() && d.connect_speed[0] == 'L';
  put_at(row25, std::max<size_t>(19, row25.size()),
         std::string(" Uart   : ") + (local ? "N/A" : "8250/16450"));
  std::string lines25 = " DSR:   DTR:  ";
  lines25[6] = dsr_ ? '1' : '0';
  lines25[13] = dtr_ ? '1' : '0';
  put_at(row25, std::max<size_t>(49, row25.size()), lines25);
}

void DoorRuntime::door_local_cls() {
  TextScreen& s = screen();
  s.set_scroll_window(0, kScreenRows - 1);
  s.clear(0x07);
  s.set_attribute(0x07);
  status_refresh_ = true;
}

// ---- Sysop keys --------------------------------------------------------------------

void DoorRuntime::toggle_switch(int offset, bool& flag) {
  flag = !flag;
  if (is_pcboard()) pcboard_->data().set_flag(static_cast<size_t>(offset), flag);
  door_status_draw();
}

void DoorRuntime::toggle_sysop_flag(char letter) {
  const uint8_t shown = screen().char_at(kRow24, kSysopFlagCol);
  const char flag = shown == static_cast<uint8_t>(letter) ? ' ' : letter;
  drop_->sysop_flag = flag;
  pcboard_->data().set_sysop_flag(flag);
  screen().write_char_attr(kRow24, kSysopFlagCol, static_cast<uint8_t>(flag),
                           flag == ' ' ? kStatusAttr : kBlinkAttr);
}

bool DoorRuntime::sysop_key(uint8_t scan_value) {
  const DropKind kind = drop_->drop_kind;
  const bool bbs_switches = kind != DropKind::doorsys && kind != DropKind::callinfo;
  in_sysop_function_ = true;
  bool handled = true;
  switch (scan_value) {
    case scan::kAltH:
      if (!screen_on) {
        handled = false;
        break;
      }
      draw_status(6);
      status_mode_ = status_mode_ >= 3 ? 1 : status_mode_ + 1;
      draw_status(status_mode_);
      break;
    case scan::kF5:
      run_shell();
      break;
    case scan::kF8:
      exit_reason = 3;
      exit_pending = true;
      break;
    case scan::kF9:
      screen_on = !screen_on;
      drop_->screen_on = screen_on;
      if (is_pcboard()) pcboard_->data().set_flag(kPcbScreenOn, screen_on);
      if (!screen_on) {
        door_local_cls();
      } else {
        screen().set_cursor(0, 0);
        local_print(prompt_messages[0]);
        door_status_clear();
        door_status_draw();
      }
      break;
    case scan::kF10:
      run_chat();
      break;
    case scan::kAltX:
    case scan::kAltN:
      if (!bbs_switches) {
        handled = false;
      } else if (is_pcboard() && screen_on) {
        toggle_sysop_flag(scan_value == scan::kAltX ? 'X' : 'N');
      }
      break;
    case scan::kF3:
      if (bbs_switches) toggle_switch(kPcbPrinterOn, drop_->printer_on);
      handled = bbs_switches;
      break;
    case scan::kF4:
      if (bbs_switches) toggle_switch(kPcbPageBell, drop_->page_bell);
      handled = bbs_switches;
      break;
    case scan::kF7:
      if (bbs_switches) {
        toggle_switch(kPcbCallerAlarm, drop_->caller_alarm);
        alarm_setting_ = drop_->caller_alarm ? 1 : 0;
      }
      handled = bbs_switches;
      break;
    default:
      handled = false;
      break;
  }
  in_sysop_function_ = false;
  return handled;
}

// ---- Chat and programs ---------------------------------------------------------

void DoorRuntime::run_chat() {
  door_cls();
  door_print(prompt_messages[3]);
  door_newline();
  auto echo = [&](uint8_t c) {
    door_putc(static_cast<char>(c));
    if (c == '\r') door_putc('\n');
  };
  while (!exit_pending) {
    door_poll();
    bool any = false;
    if (DoorKey k = poll_caller()) {
      if ((k & 0xFF) != 0) echo(static_cast<uint8_t>(k & 0xFF));
      any = true;
    }
    if (!local_keys_.empty()) {
      const PcKey key = local_keys_.front();
      local_keys_.pop_front();
      any = true;
      if (key.ch == kEscChar) break;
      if (!key.extended()) echo(key.ch);
    }
    if (!any) clock_.sleep_ms(20);
  }
  door_cls();
  door_print(prompt_messages[4]);
}

void DoorRuntime::run_shell() {
  door_newline();
  door_print(prompt_messages[5]);
  door_newline();
  run_external(command_processor(), {}, true);
  door_newline();
  door_print(prompt_messages[6]);
  door_newline();
}

namespace {

// A bare program name is looked for along the PATH after the working
// directory; a name with a directory part is resolved as a DOS path.
std::optional<std::string> find_program(std::string_view name) {
  if (std::optional<std::string> found = resolve_program(name)) return found;
  if (name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    if (auto found = resolve_program(std::string(dir) + "/" + std::string(name))) return found;
  }
  return std::nullopt;
}

}  // namespace

int DoorRuntime::door_run_program(std::string_view program, std::string_view arguments) {
  door_newline();
  const std::optional<std::string> found = find_program(program);
  // A program that is not there is run as one that fails to start.
  const int result =
      run_external(found ? *found : std::string(program), split_command_tail(arguments), false);
  door_newline();
  return result;
}

int DoorRuntime::run_external(const std::string& program, const std::vector<std::string>& args,
                              bool interactive) {
  // With the caller on our standard descriptors there is no terminal of the
  // sysop's to hand over: no shell, and a program run for the door gets
  // /dev/null for all three, so that nothing of it reaches the caller.
  const bool stdio = caller_line_ == CallerLine::kStdio;
  if (stdio && interactive) return -1;
  // The timer work stops while the program has the terminal; the ticks that
  // pass meanwhile are not made up afterwards.
  const bool was_suspended = timer_suspended_;
  timer_suspended_ = true;
  TextScreen& s = screen();
  s.set_scroll_window(0, kScreenRows - 1);
  s.set_cursor(kWindowBottom, 0);
  const uint8_t attribute = local_attribute();
  console_.refresh();
  console_.suspend();
  int result;
  if (program_runner_) {
    result = program_runner_(program, args, interactive);
  } else {
    RunOptions options;
    options.stdin_null = !interactive;
    options.output_null = stdio;
    // A program run for the door (NODETALY) is waited for a minute at most;
    // the sysop's shell as long as he likes.
    if (!interactive) options.max_wait_ms = kProgramMaxWaitMs;
    const RunResult r = run_program_argv(program, args, options, clock_);
    result = r.started ? r.exit_code : -1;
  }
  console_.resume();
  set_local_attribute(attribute);
  if (line_ && port_active_) uart_init();
  run_ticks_skipping();
  timer_suspended_ = was_suspended;
  door_status_clear();
  door_status_draw();
  return result;
}

}  // namespace kestro
