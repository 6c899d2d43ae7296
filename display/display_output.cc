// The one formatting path: dv_print to the local screen and the caller,
// macro expansion, @X colours, the display file and the more prompt.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/colour_codes.h"
#include "display/display_door.h"
#include "display/display_values.h"
#include "display/macro_table.h"
#include "formats/bytes.h"
#include "platform/clock.h"
#include "terminal/console.h"
#include "platform/file_io.h"
#include "line/line.h"
#include "terminal/screen.h"

namespace kestro::macdsp {
namespace {

constexpr std::string_view kMorePrompt = "(Help), More? ";
constexpr int kMoreTimer = 4;
constexpr int32_t kMoreTicks = 182;  // about ten seconds
constexpr int64_t kSendStallMs = 30000;  // a line that takes nothing this long is gone

// "HH:MM" (or any two numbers around a ":") as minutes of the day.
int hhmm_minutes(std::string_view t) {
  const int h = std::atoi(std::string(t.substr(0, 2)).c_str());
  const int m = t.size() > 3 ? std::atoi(std::string(t.substr(3, 2)).c_str()) : 0;
  return h * 60 + m;
}

constexpr std::size_t kDisplayReadBlock = 64 * 1024;
constexpr std::size_t kPreviewFlushBytes = 64 * 1024;

// A display file read as DOS's text mode read it -- the data ends at a ^Z,
// and CR LF is one line feed -- and handed out in the pieces one read of at
// most 249 characters got: up to and including a line feed, or 249
// characters of a longer line. The file is read a block at a time, so that
// memory does not grow with it.
class DisplayFile {
 public:
  // Opens it read-only without blocking; only a regular file.
  bool open(const std::string& path) {
    fd_ = open_regular_file(path, O_RDONLY);
    return fd_ >= 0;
  }
  ~DisplayFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  DisplayFile() = default;
  DisplayFile(const DisplayFile&) = delete;
  DisplayFile& operator=(const DisplayFile&) = delete;

  // The next piece, valid until the next call; false at the end (or at a
  // read error: what was read has been shown).
  bool next(std::string_view& piece) {
    while (true) {
      const std::string_view rest = std::string_view(text_).substr(at_);
      const std::size_t lf = rest.substr(0, kPieceSize).find('\n');
      if (lf != std::string_view::npos || rest.size() >= kPieceSize || (ended_ && !rest.empty())) {
        const std::size_t len = lf != std::string_view::npos ? lf + 1 : std::min(kPieceSize, rest.size());
        piece = rest.substr(0, len);
        at_ += len;
        return true;
      }
      if (ended_) return false;
      read_more();
    }
  }

 private:
  void read_more() {
    text_.erase(0, at_);
    at_ = 0;
    char block[kDisplayReadBlock];
    ssize_t n;
    do {
      n = ::read(fd_, block, sizeof block);
    } while (n < 0 && errno == EINTR);
    std::string_view raw(block, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n <= 0) ended_ = true;
    if (const std::size_t eof = raw.find('\x1a'); eof != std::string_view::npos) {
      raw = raw.substr(0, eof);
      ended_ = true;
    }
    for (const char c : raw) {
      if (cr_held_) {
        cr_held_ = false;
        if (c != '\n') text_ += '\r';
      }
      if (c == '\r') {
        cr_held_ = true;
        continue;
      }
      text_ += c;
    }
    // A CR at the very end has no LF after it.
    if (ended_ && cr_held_) {
      cr_held_ = false;
      text_ += '\r';
    }
  }

  int fd_ = -1;
  std::string text_;     // text-mode bytes read and not yet handed out, from at_
  std::size_t at_ = 0;
  bool cr_held_ = false;  // the last byte read was a CR; the next one decides
  bool ended_ = false;
};

}  // namespace

// ---- output --------------------------------------------------------------------

void DisplayDoor::local_write(std::string_view text) {
  local_.feed(text);
}

void DisplayDoor::send(std::string_view text) {
  if (!line_ || !port_open_ || line_gone_) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  int64_t stalled_since = clock_.monotonic_ms();
  while (left > 0) {
    const IoResult r = line_->write_some(p, left);
    if (r.status == IoStatus::ok) {
      p += r.count;
      left -= r.count;
      stalled_since = clock_.monotonic_ms();
      continue;
    }
    if (r.status != IoStatus::would_block ||
        clock_.monotonic_ms() - stalled_since > kSendStallMs) {
      line_gone_ = true;
      return;
    }
    if (!line_->modem_status().dcd) return;  // the carrier watch takes it from here
    if (stop_requested()) return;           // Ctrl-Break does not wait on the line
    clock_.sleep_ms(1);
  }
}

void DisplayDoor::drain() {
  if (!line_ || !port_open_ || line_gone_) return;
  int64_t stalled_since = clock_.monotonic_ms();
  size_t last = line_->output_pending();
  while (last > 0) {
    if (!line_->modem_status().dcd || stop_requested()) return;
    clock_.sleep_ms(1);
    const size_t now = line_->output_pending();
    if (now < last) stalled_since = clock_.monotonic_ms();
    if (clock_.monotonic_ms() - stalled_since > kSendStallMs) {
      line_gone_ = true;
      return;
    }
    last = now;
  }
}

void DisplayDoor::dv_print(std::string_view text) {
  if (!output_on_ || text.empty()) return;
  if (preview_out_ != nullptr) {
    preview_out_->append(text);
    if (preview_sink_ && preview_out_->size() >= kPreviewFlushBytes) {
      preview_sink_(*preview_out_);
      preview_out_->clear();
    }
    return;
  }
  // Ctrl-Break is obeyed at the next output too: a long file printed
  // without prompts, or a line that takes nothing, does not keep it waiting.
  obey_stop();
  local_write(text);
  if (!local_mode_) {
    send(text);
    obey_stop();
    check_time();
    check_carrier();
    drain();
    obey_stop();
  }
  refresh_screen(false);
}

void DisplayDoor::dv_newline() { dv_print("\r\n"); }

void DisplayDoor::dv_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  expand_macros(text);
}

// ---- macros --------------------------------------------------------------------

void DisplayDoor::expand_macros(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const MacroMatch m = find_macro(text, pos);
    if (m.index == kNoMacro) {
      dv_print(text.substr(pos));
      return;
    }
    dv_print(text.substr(pos, m.start - pos));
    macro(m.index, m.colour);
    pos = m.end;
  }
}

void DisplayDoor::dv_set_colour(uint8_t attribute) {
  if (!ansi_mode_) return;
  const std::string seq = colour_change(colour_, attribute);
  colour_ = attribute;
  if (seq.empty()) return;
  dv_print(seq);
  // The local screen takes the attribute itself: its driver reads "[7m"
  // as a swap of whatever it had.
  if (preview_out_ == nullptr) console_.screen().set_attribute(attribute);
}

void DisplayDoor::beep() {
  if (preview_out_ != nullptr) {
    preview_out_->push_back('\a');
    return;
  }
  if (!local_mode_ && output_on_) send("\a");
  const Bytes b(sys_.buffer());
  if (std::atoi(get_raw(b, 6, 2).c_str()) != 0) console_.screen().teletype('\a');
}

void DisplayDoor::macro(int index, uint8_t colour) {
  switch (index) {
    case kBeep:
      beep();
      return;
    case kMore:
      more_prompt(false);
      return;
    case kPause:
      more_prompt(true);
      return;
    case kWait:
      dv_print("Press (Enter) to continue? ");
      dv_input(0);
      return;
    case kColourCode:
      if (colour == 0x00) {
        saved_colour_ = colour_;
      } else if (colour == 0xFF) {
        dv_set_colour(saved_colour_);
      } else {
        dv_set_colour(colour);
      }
      return;
    default:
      dv_print(macro_text(index));
  }
}

std::string DisplayDoor::macro_text(int index) const {
  const Bytes b(sys_.buffer());
  const DateTime now = clock_.local_now();
  const int allowance = get_i16le(b, 63);  // K-bytes; 32767 is no limit
  const bool unlimited = allowance == 32767;
  const int today = day_number(now.month, now.day, now.year);
  const CallerRecord& c = caller_;
  auto time_used = [&] {
    const int now_min = now.hour * 60 + now.minute;
    const int logon = hhmm_minutes(get_raw(b, 56, 5));
    int used = now_min - logon;
    if (logon > now_min) used += 1440;
    return used;
  };
  switch (index) {
    case kBoardName: return settings_.board_name;
    case kBps: return cut_at_nul(get_raw(b, 18, 5));
    case kByteLimit:
    case kBytesLeft:
    case kDayBytes:
      return unlimited ? "UNLIMITED" : with_commas(static_cast<int64_t>(allowance) * 1024);
    case kKbLeft:
    case kKbLimit:
      return unlimited ? "UNLIMITED" : with_commas(allowance);
    case kByteRatio: return ratio_text(c.total_uploaded, c.total_downloaded);
    case kFileRatio: return ratio_text(c.uploads, c.downloads);
    case kCity: return c.city;
    case kClrEol: return ansi_mode_ ? "\x1b[K" : "";
    case kCls: return ansi_mode_ ? "\x1b[2J" : "";
    case kConfNum: return with_commas(c.conference);
    case kDataPhone: return c.business_phone;
    case kDlBytes: return with_commas(c.total_downloaded);
    case kDlFiles: return with_commas(c.downloads);
    case kEvent: return cut_at_nul(get_raw(b, 112, 5));
    case kExpDate: return day_number_text(c.expiration_date);
    case kExpDays:
      if (c.expiration_date != 0 && today <= c.expiration_date)
        return with_commas(c.expiration_date - today);
      return "";
    case kFirst:
    case kFirstU: {
      std::string first = cut_at_nul(get_raw(b, 25, 15));
      while (!first.empty() && first.back() == ' ') first.pop_back();
      if (index == kFirstU)
        for (char& ch : first) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return first;
    }
    case kHomePhone: return c.home_phone;
    case kLastDateOn: return day_number_text(c.last_date_on);
    case kLastTimeOn: return c.last_time_on;
    case kMinLeft:
    case kTimeLeft: return std::to_string(minutes_remaining_);
    case kMsgLeft: return with_commas(c.msgs_left);
    case kMsgRead: return with_commas(c.msgs_read);
    case kNode: return std::to_string(settings_.node);
    case kNumTimesOn: return with_commas(c.times_on);
    case kOffHours: return "@OFFHOURS";
    case kOpText: return input_buffer_;
    case kProLtr: return c.protocol == 0 ? "" : std::string(1, c.protocol);
    case kSecurity: return std::to_string(c.security_level);
    case kSysDate:
      return format_text("%02d-%02d-%02d", now.month, now.day, two_digit_year(now.year));
    case kSysopIn: return settings_.sysop_in;
    case kSysopOut: return settings_.sysop_out;
    case kSysTime: return format_text("%02d:%02d", now.hour, now.minute);
    case kTimeLimit: return std::to_string(get_i16le(b, 61));
    case kTimeUsed: return std::to_string(time_used());
    case kTotalTime: return std::to_string(time_used() + c.total_time);
    case kUpBytes: return with_commas(c.total_uploaded);
    case kUpFiles: return with_commas(c.uploads);
    case kUser: return c.name;
    case kWho: return "@WHO@";
    default:
      // The BBS's words this door has nothing for are removed.
      return "";
  }
}

// ---- the display file ------------------------------------------------------------

void DisplayDoor::show_display_file(const std::string& name) {
  dv_newline();
  dv_newline();
  DisplayFile file;
  bool found = ansi_mode_ && file.open(linux_path(name + "G"));
  if (!found) found = file.open(linux_path(name));
  if (!found) {
    file_missing_ = true;
    dv_printf("@X0FNotify Sysop @X0E[%s] @X0FFile is Missing?", name.c_str());
    dv_newline();
    return;
  }
  std::string_view piece;
  while (file.next(piece)) {
    bool line_end = false;
    if (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) {
      piece.remove_suffix(1);
      line_end = true;
    }
    if (logoff_mark_ && !piece.empty() && piece.front() == ';') piece.remove_prefix(1);
    expand_macros(piece);
    if (line_end) dv_newline();
  }
}

// ---- the more prompt -----------------------------------------------------------

void DisplayDoor::more_prompt(bool with_timer) {
  if (with_timer) start_timer(kMoreTimer, kMoreTicks);
  dv_print(kMorePrompt);
  std::size_t typed = 0;
  while (true) {
    dv_input(2);
    typed = input_buffer_.size();
    if (with_timer && timer_left(kMoreTimer) <= 0) break;
    const char first = typed == 0 ? 0 : input_buffer_[0];
    if (first == 0 || first == 'Y' || first == 'G' || first == 'N') break;
    for (std::size_t i = 0; i < typed; ++i) dv_print("\b \b");
  }
  for (std::size_t i = 0; i < typed + kMorePrompt.size(); ++i) dv_print("\b \b");
}

}  // namespace kestro::macdsp
