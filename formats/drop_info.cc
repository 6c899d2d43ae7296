// The text drop files (CALLINFO.BBS, DOOR.SYS, DORINFOn.DEF, GENERIC.SYS,
// DOOR32.SYS), the choice of a drop-file reader from a path, and the
// write-back of DOOR.SYS's security level and expiration date.
//
// Lines are found by their real boundaries: LF ends a line and a CR right
// before it is dropped (CR LF and bare LF files read alike; a CR elsewhere
// stays as text). A line the file lacks is empty. Nothing steps over lines by
// a fixed length, so a longer line ("RIP", "COM0:SOCKET", a four-digit year)
// never shifts the lines after it.
#include "formats/drop_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/replacement_file.h"
#include "platform/file_io.h"
#include "platform/share_mode.h"

namespace kestro {
namespace {

constexpr std::size_t kTextDropBufferSize = 4095;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view last_component(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

class Lines {
 public:
  explicit Lines(std::string_view data) {
    if (data.size() > kTextDropBufferSize) data = data.substr(0, kTextDropBufferSize);
    const std::size_t eof = data.find('\x1A');
    if (eof != std::string_view::npos) data = data.substr(0, eof);
    while (!data.empty()) {
      const std::size_t lf = data.find('\n');
      std::string_view line = data.substr(0, lf);
      if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      // A NUL ends the line's text (the BBS's programs read each line as a
      // C string) but not the line: the next one still starts after the LF.
      line = line.substr(0, line.find('\0'));
      lines_.push_back(line);
      if (lf == std::string_view::npos) break;
      data.remove_prefix(lf + 1);
    }
  }
  // Line n, counted from 1; empty when the file has fewer lines.
  std::string_view operator[](std::size_t n) const {
    return n >= 1 && n <= lines_.size() ? lines_[n - 1] : std::string_view();
  }
  std::size_t count() const { return lines_.size(); }

 private:
  std::vector<std::string_view> lines_;
};

std::string cut(std::string_view s, std::size_t width) {
  return std::string(s.substr(0, width));
}

// The decimal value at the start of the line (blanks and a sign allowed);
// anything else gives 0.
int number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(negative ? -v : v);
}

// Y/N: "Y" (any letter whose code differs from "N" by an odd number) is 1.
bool yes_no(std::string_view s) {
  const int c = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
  return ((c - 'N') & 1) != 0;
}

char first_char(std::string_view s) { return s.empty() ? '\0' : s[0]; }

// COMn (also "COM0:SOCKET..." and the like): the digit at index 3.
void port_from(std::string_view s, DropInfo& d) {
  const char c = s.size() > 3 ? s[3] : '\0';
  if (c >= '0' && c <= '9') {
    d.com_port = c - '0';
    d.com_port_digit = c;
  } else {
    d.com_port = 0;
    d.com_port_digit = '0';
  }
}

// MM-DD-YY (any separators) from the end of the line, as YYMMDD. A line
// ending in a four-digit year (MM-DD-YYYY) gives the year's last two digits.
std::string date_yymmdd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t n = s.size();
  if (n >= 10 && !digit(s[n - 5]) && !digit(s[n - 8]) && digit(s[n - 4]) && digit(s[n - 3])) {
    const std::string_view d = s.substr(n - 10);
    return std::string(d.substr(8, 2)) + std::string(d.substr(0, 2)) +
           std::string(d.substr(3, 2));
  }
  if (n < 8) return std::string();
  const std::string_view d = s.substr(n - 8);
  return std::string(d.substr(6, 2)) + std::string(d.substr(0, 2)) + std::string(d.substr(3, 2));
}

// The name as the runtime holds it, assembled as PCBoard's reader does from
// its 25-character field: the line's first 25 characters, blank-filled,
// give the first word and, while the field has characters left, up to two
// more words, each after one space. A name of one or two words thus ends
// with a space, as every line built from a PCBOARD.SYS name does.
void set_names(std::string_view line, DropInfo& d) {
  std::string field = cut(line, 25);
  field.resize(25, ' ');
  std::size_t pos = field.find(' ');
  d.full_name = field.substr(0, pos);
  for (int word = 0; word < 2 && pos < field.size(); ++word) {
    const std::size_t end = std::min(field.find(' ', pos + 1), field.size());
    d.full_name += field.substr(pos, end - pos);
    pos = end;
  }
  const std::size_t space = d.full_name.find(' ');
  d.first_name = cut(std::string_view(d.full_name).substr(0, space), 14);
}

// The name of a user record: the file's text without the blanks after it.
std::string record_name(std::string_view full_name) {
  while (!full_name.empty() && full_name.back() == ' ') full_name.remove_suffix(1);
  return std::string(full_name);
}

void security(std::string_view line, DropInfo& d, UserRecord& u) {
  u.security_level = number(line);
  d.security_text = cut(line, 5);
}

void decode_callinfo(const Lines& l, DropInfo& d, UserRecord& u) {
  set_names(l[1], d);
  u.name = record_name(d.full_name);
  static constexpr std::array<const char*, 6> kSpeeds = {"2400", "300",   "1200",
                                                         "9600", "19200", "Local"};
  const char code = first_char(l[2]);
  if (code >= '0' && code <= '5') d.connect_speed = kSpeeds[static_cast<std::size_t>(code - '0')];
  u.city = cut(l[3], 24);
  security(l[4], d, u);
  d.minutes_left = number(l[5].substr(0, 5));
  // "COLOR" or "MONO": bit 1 of the first letter minus "M".
  d.caller_ansi = ((static_cast<unsigned>(static_cast<unsigned char>(first_char(l[6]))) -
                    static_cast<unsigned>('M')) >> 1 & 1) != 0;
  d.drop_password = cut(l[7], 12);
  u.password = d.drop_password;
  d.user_record_number = number(l[8]);
  u.home_phone = cut(l[17], 13);
  u.times_on = number(l[22]);
  d.page_length = number(l[23]);
  u.user_page_length = d.page_length;
  // Wildcat writes "8  { Databits }" at line 27 and a long line at 32/33;
  // these are the real line numbers of what follows.
  if (first_char(l[28]) == 'L') d.connect_speed = "Local";
  port_from(l[29], d);
  d.dte_speed = cut(l[31], 5);
  d.error_corrected = yes_no(l[33]);  // "MNP/ARQ Connection" / "Normal Connection"
  d.node_number = cut(l[35], 2);
}

void decode_doorsys(const Lines& l, DropInfo& d, UserRecord& u) {
  port_from(l[1], d);
  if (d.com_port == 0) {
    d.connect_speed = "Local";
  } else {
    d.connect_speed = cut(l[2], 5);
  }
  d.node_number = cut(l[4], 2);
  d.dte_speed = cut(l[5], 5);
  d.screen_on = yes_no(l[6]);
  d.printer_on = yes_no(l[7]);
  d.page_bell = yes_no(l[8]);
  d.caller_alarm = yes_no(l[9]);
  set_names(l[10], d);
  u.name = record_name(d.full_name);
  u.city = cut(l[11], 24);
  u.home_phone = cut(l[12], 13);
  u.business_phone = cut(l[13], 13);
  d.drop_password = cut(l[14], 12);
  u.password = d.drop_password;
  security(l[15], d, u);
  u.times_on = number(l[16]);
  u.last_date_on = date_yymmdd(l[17]);
  d.minutes_left = number(l[19]);
  // "GR", "NG" or "7E": the two characters as a number, minus "NG", bit 0.
  {
    const std::string_view g = l[20];
    const int value = (g.size() > 0 ? static_cast<unsigned char>(g[0]) : 0) * 256 +
                      (g.size() > 1 ? static_cast<unsigned char>(g[1]) : 0);
    d.caller_ansi = ((value - ('N' * 256 + 'G')) & 1) != 0;
  }
  d.page_length = number(l[21]);
  u.user_page_length = d.page_length;
  u.expert_mode = first_char(l[22]);
  u.expiration_date = date_yymmdd(l[25]);
  d.user_record_number = number(l[26]);
  u.protocol = first_char(l[27]);
  d.graphics_on = d.caller_ansi;
  if (l.count() == 31) return;  // the short form ends here
  d.event_time = cut(l[37], 5);
  d.error_corrected = yes_no(l[38]);
  d.graphics_on = d.graphics_on || yes_no(l[39]);
  u.last_time_on = cut(l[45], 5);
  u.comment1 = cut(l[50], 30);
}

void decode_dorinfo(const Lines& l, std::string_view file_name, DropInfo& d, UserRecord& u) {
  const std::string name = upper(last_component(file_name));
  const std::size_t at = name.find("DORINFO");
  const char n = at != std::string::npos && at + 7 < name.size() ? name[at + 7] : '\0';
  d.node_number = std::isalnum(static_cast<unsigned char>(n)) ? std::string(1, n) : " ";
  port_from(l[4], d);
  if (d.com_port == 0) {
    d.connect_speed = "Local";
  } else {
    d.connect_speed = cut(l[5], 5);
  }
  set_names(std::string(l[7]) + " " + std::string(l[8]), d);
  d.first_name = cut(l[7], 15);
  u.city = cut(l[9], 24);
  d.caller_ansi = (number(l[10]) & 2) != 0;  // 2, 3 and -1 are ANSI
  security(l[11], d, u);
  d.minutes_left = number(l[12]);
}

void decode_generic(const Lines& l, DropInfo& d) {
  port_from(l[2], d);
  if (d.com_port == 0) d.connect_speed = "Local";
  d.minutes_left = number(l[3]);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole line of decimal digits (blanks around allowed).
std::optional<long> whole_number(std::string_view s) {
  s = trim(s);
  if (s.empty() || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// DOOR32.SYS: 1 comm type, 2 handle, 3 baud, 4 BBS id, 5 user record,
// 6 real name, 7 alias, 8 security level, 9 minutes left, 10 emulation,
// 11 node. The comm type and the handle say where the caller is, so a file
// that lacks them (or any of its lines) is not a drop file the door can use.
bool decode_door32(const Lines& l, DropInfo& d, UserRecord& u) {
  if (l.count() < 11) return false;
  const std::optional<long> comm = whole_number(l[1]);
  if (!comm || *comm > 2) return false;
  d.door32_comm = static_cast<Door32Comm>(*comm);
  if (d.door32_comm != Door32Comm::local) {
    // Whether the handle can be used is the line's question, not the
    // file's: a board that gives its doors the caller on stdio writes -1
    // (or nothing usable) here, and the handle is then never looked at.
    d.door32_handle_text = cut(trim(l[2]), 20);
    const std::optional<long> handle = whole_number(l[2]);
    d.door32_handle = handle ? static_cast<int>(*handle) : -1;
    d.connect_speed = cut(trim(l[3]), 5);
    // A connect speed is a number here; a letter L in it must not turn a
    // line that is there into a local visit.
    if (d.connect_speed.find('L') != std::string::npos) d.connect_speed.clear();
  } else {
    d.connect_speed = "Local";
  }
  d.dte_speed = cut(trim(l[3]), 5);
  d.bbs_id = std::string(l[4]);
  d.user_record_number = number(l[5]);
  d.alias = cut(l[7], 25);
  set_names(trim(l[6]).empty() ? l[7] : l[6], d);
  u.name = record_name(d.full_name);
  security(l[8], d, u);
  d.minutes_left = number(l[9]);
  d.emulation = number(l[10]);
  d.caller_ansi = d.emulation >= 1 && d.emulation <= 4;  // ANSI, Avatar, RIP, MaxGraphics
  const std::string_view node = trim(l[11]);
  d.node_number = node.empty() ? std::string(" ") : std::string(node.substr(0, 3));
  return true;
}

// The byte range of line n's text (without its CR LF / LF), counted from 1,
// in data up to its first ^Z; nullopt when the file has no such line.
std::optional<std::pair<std::size_t, std::size_t>> line_span(std::string_view data,
                                                            std::size_t n) {
  const std::size_t eof = data.find('\x1A');
  if (eof != std::string_view::npos) data = data.substr(0, eof);
  std::size_t start = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t lf = data.find('\n', start);
    if (lf == std::string_view::npos) return std::nullopt;
    start = lf + 1;
  }
  if (start >= data.size()) return std::nullopt;
  std::size_t end = data.find('\n', start);
  if (end == std::string_view::npos) {
    end = data.size();
  } else if (end > start && data[end - 1] == '\r') {
    --end;
  }
  return std::make_pair(start, end);
}

// The date of `old_line` replaced by YYMMDD in the same form.
std::string dated_line(std::string_view old_line, std::string_view yymmdd) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view body = old_line;
  std::size_t tail = 0;
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) {
    body.remove_suffix(1);
    ++tail;
  }
  const std::string yy(yymmdd.substr(0, 2)), mm(yymmdd.substr(2, 2)), dd(yymmdd.substr(4, 2));
  const std::size_t n = body.size();
  auto date_at = [&](std::size_t width) {
    const std::string_view d = body.substr(n - width);
    return digit(d[0]) && digit(d[1]) && !digit(d[2]) && digit(d[3]) && digit(d[4]) &&
           !digit(d[5]) && digit(d[6]) && digit(d[7]);
  };
  std::string out;
  if (n >= 10 && date_at(10) && digit(body[n - 2]) && digit(body[n - 1])) {
    const std::string_view d = body.substr(n - 10);
    std::string year = "0000";
    if (yymmdd != "000000") year = (yy >= "80" ? "19" : "20") + yy;
    out = std::string(body.substr(0, n - 10)) + mm + d[2] + dd + d[5] + year;
  } else if (n >= 8 && date_at(8)) {
    const std::string_view d = body.substr(n - 8);
    out = std::string(body.substr(0, n - 8)) + mm + d[2] + dd + d[5] + yy;
  } else {
    return mm + "-" + dd + "-" + yy;
  }
  out.append(old_line.substr(old_line.size() - tail));
  return out;
}

}  // namespace

std::optional<std::string> patch_door_sys(std::string_view data, int security_level,
                                          std::string_view expiration_yymmdd) {
  const auto level = line_span(data, kDoorSysSecurityLine);
  const auto expires = line_span(data, kDoorSysExpirationLine);
  if (!level || !expires) return std::nullopt;
  std::string out(data);
  // The later line first, so the earlier span stays where it is.
  if (expiration_yymmdd.size() == 6) {
    const std::string_view old = data.substr(expires->first, expires->second - expires->first);
    out.replace(expires->first, expires->second - expires->first,
                dated_line(old, expiration_yymmdd));
  }
  out.replace(level->first, level->second - level->first, std::to_string(security_level));
  return out;
}

CheckedReplace write_back_door_sys(const std::string& path, const FileSeen& seen,
                                   int security_level, std::string_view expiration_yymmdd,
                                   const WriteFaults& faults) {
  CheckedReplace r;
  if (!seen.known || !seen.whole) {
    r.status = {WriteError::kChanged, 0};
    r.reason = seen.known ? "it is longer than the door reads" : "the door never read it";
    return r;
  }
  const std::optional<std::string> patched =
      patch_door_sys(seen.bytes, security_level, expiration_yymmdd);
  if (!patched) {
    r.status = {WriteError::kRead, 0};
    r.reason = "it has no line " + std::to_string(kDoorSysExpirationLine);
    return r;
  }
  if (*patched == seen.bytes) {
    r.now = seen;
    return r;
  }
  return replace_if_unchanged(path, seen, *patched, faults);
}

std::string describe_write_back(const std::string& path, const CheckedReplace& r) {
  if (r.status.ok()) return "";
  std::string text = "not written " + path + ": ";
  if (!r.reason.empty()) return text + r.reason;
  text += write_error_text(r.status.error);
  if (r.status.err_no != 0) text += std::string(": ") + std::strerror(r.status.err_no);
  return text;
}

DropKindGuess drop_kind_from_path(std::string_view path) {
  const std::string name = upper(last_component(path));
  DropKindGuess g;
  g.known = true;
  if (name.find("PCBOARD") != std::string::npos) {
    g.kind = DropKind::pcboard_new;
  } else if (name.find("CALLINFO.BBS") != std::string::npos) {
    g.kind = DropKind::callinfo;
  } else if (const std::size_t at = name.find("DORINFO"); at != std::string::npos) {
    g.kind = DropKind::dorinfo;
    g.dorinfo_node = at + 7 < name.size() ? name[at + 7] : ' ';
  } else if (name.find("DOOR32.SYS") != std::string::npos) {
    g.kind = DropKind::door32;
  } else if (name.find("DOOR.SYS") != std::string::npos) {
    g.kind = DropKind::doorsys;
  } else if (name.find("GENERIC.SYS") != std::string::npos) {
    g.kind = DropKind::generic;
  } else {
    g.known = false;
  }
  return g;
}

DropError decode_text_drop(DropKind kind, std::string_view data, std::string_view file_name,
                           std::string_view start_hhmm, DropInfo& drop, UserRecord& user) {
  if (data.empty()) return DropError::read;
  const Lines lines(data);
  DropInfo d;
  d.drop_kind = kind;
  d.screen_on = true;
  switch (kind) {
    case DropKind::callinfo: decode_callinfo(lines, d, user); break;
    case DropKind::doorsys: decode_doorsys(lines, d, user); break;
    case DropKind::dorinfo: decode_dorinfo(lines, file_name, d, user); break;
    case DropKind::generic: decode_generic(lines, d); break;
    case DropKind::door32:
      if (!decode_door32(lines, d, user)) return DropError::read;
      break;
    case DropKind::pcboard_new:
    case DropKind::pcboard_old: return DropError::unknown_kind;
  }
  if (kind != DropKind::doorsys) d.graphics_on = d.caller_ansi;
  d.logon_time = std::string(start_hhmm.substr(0, 5));
  d.event_active = false;
  d.event_slide = false;
  drop = std::move(d);
  return DropError::none;
}

DropError read_text_drop_file(DropKind kind, const std::string& path,
                              std::string_view start_hhmm, DropInfo& drop, UserRecord& user,
                              int* error_number, FileSeen* seen) {
  int unused = 0;
  int& err = error_number ? *error_number : unused;
  err = 0;
  const SharedOpen o = dos_open(path, Access::read, Share::deny_none);
  if (!o.ok()) {
    err = o.error;
    return DropError::open;
  }
  const int fd = o.fd;
  // The file as read, for a write-back that must go into this very file.
  if (seen != nullptr && see_open_file(fd, kDoorSysWriteBackLimit, *seen) != 0) *seen = {};
  std::string data(kTextDropBufferSize, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      dos_close(fd);
      return DropError::read;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  dos_close(fd);
  data.resize(got);
  return decode_text_drop(kind, data, path, start_hhmm, drop, user);
}

}  // namespace kestro
