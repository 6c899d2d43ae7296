// The configuration record's field table and the codec it drives.
#include "formats/door_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "formats/bytes.h"
#include "platform/share_mode.h"

namespace kestro {
namespace {

using K = ConfigFieldKind;
using C = DoorConfig;
using I = InputClass;

// Every field in file order: the record layout, the default, and what a
// value may hold (the characters and how many of them).
constexpr ConfigFieldDef kFields[] = {
    {"bbs_name", 0, 26, K::text, &C::bbs_name, "The Lantern Hall BBS", 0, I::printable, 24, false},
    {"dial_command", 26, 20, K::text, &C::dial_command, "ATX4Q0DT", 0, I::printable, 19, true},
    {"reset_before_dial", 46, 2, K::switch_field, &C::reset_before_dial, "N", 0, I::yes_no, 1,
     true},
    {"allow_long_distance", 48, 2, K::switch_field, &C::allow_long_distance, "Y", 0, I::yes_no, 1,
     true},
    {"callers_log_path", 50, 56, K::text, &C::callers_log_path, "C:\\PCB\\MAIN\\CALLER", 0, I::path,
     40, true},
    {"duplicate_policy", 106, 2, K::number, &C::duplicate_policy, "", 0, I::digit, 1, false},
    {"local_area_code", 108, 4, K::text, &C::local_area_code, "813", 0, I::digit, 3, false},
    {"comment2_mode", 112, 2, K::switch_field, &C::comment2_mode, "Y", 0, I::file_name, 1, true},
    {"show_matches", 114, 2, K::switch_field, &C::show_matches, "Y", 0, I::yes_no, 1, true},
    {"store_phone", 116, 2, K::switch_field, &C::store_phone, "Y", 0, I::yes_no, 1, true},
    {"adjust_expiration", 118, 2, K::switch_field, &C::adjust_expiration, "Y", 0, I::yes_no, 1,
     true},
    {"expiration_days", 120, 2, K::number, &C::expiration_days, "", 0, I::digit, 3, false},
    {"access_level", 122, 2, K::number, &C::access_level, "", 10, I::digit, 2, false},
    {"upgrade_level", 124, 2, K::number, &C::upgrade_level, "", 50, I::digit, 2, false},
    {"extra_minutes", 126, 2, K::number, &C::extra_minutes, "", 10, I::digit, 3, false},
    {"connect_wait_seconds", 128, 2, K::number, &C::connect_wait_seconds, "", 30, I::digit, 2,
     false},
    {"disconnect_on_success", 130, 2, K::switch_field, &C::disconnect_on_success, "N", 0, I::yes_no,
     1, true},
    {"disconnect_on_abort", 132, 2, K::switch_field, &C::disconnect_on_abort, "N", 0, I::yes_no, 1,
     true},
    {"extended_logging", 134, 2, K::switch_field, &C::extended_logging, "Y", 0, I::yes_no, 1, true},
    {"ld_time_table", 136, 84, K::time_table, &C::ld_time_table, "", 0, I::none, 0, false},
    {"line_clear_seconds", 220, 2, K::number, &C::line_clear_seconds, "", 5, I::digit, 1, false},
    {"mnp_modem", 222, 2, K::switch_field, &C::mnp_modem, "N", 0, I::yes_no, 1, true},
    {"flush_on_connect", 224, 2, K::switch_field, &C::flush_on_connect, "N", 0, I::yes_no, 1, true},
    {"force_off_hook", 226, 2, K::switch_field, &C::force_off_hook, "N", 0, I::yes_no, 1, true},
    {"no_local_area_prompt", 228, 2, K::switch_field, &C::no_local_area_prompt, "N", 0, I::yes_no,
     1, true},
    {"no_ld_info_screen", 230, 2, K::switch_field, &C::no_ld_info_screen, "N", 0, I::yes_no, 1,
     true},
    {"toll_prefix_mode", 232, 2, K::number, &C::toll_prefix_mode, "", 0, I::digit, 1, false},
};

// Walks the rows with a running offset, so a gap, an overlap or a swapped pair of rows stops the
// build. bbs_name ends at 0 + 26 = 26, where dial_command must begin, and the last row has to end
// at 232 + 2 = 234.
constexpr bool table_is_contiguous() {
  std::size_t at = 0;
  for (const auto& f : kFields) {
    if (f.offset != at) return false;
    at += f.size;
  }
  return at == kDoorConfigSize;
}
static_assert(table_is_contiguous(), "the field table must cover the 234 bytes in order");
// 7 days of 3 periods of two 16-bit numbers fill the 84 bytes of the ld_time_table row. Other day
// or period counts would also need new strides in period_offset.
static_assert(kLdDays * kLdPeriods * 4 == 84);

// A day takes 3 * 4 = 12 bytes and a period 4, start before end. Day 6, period 2 begins at 136 +
// 72 + 8 = 216, so its end number fills bytes 218 and 219, right before line_clear_seconds. The
// 136 repeats the offset in the ld_time_table row and has to move with it; day and period are not
// range-checked.
std::size_t period_offset(int day, int period) {
  return 136 + 12 * static_cast<std::size_t>(day) + 4 * static_cast<std::size_t>(period);
}

LdTimeTable get_table(Bytes b) {
  LdTimeTable t{};
  for (int d = 0; d < kLdDays; ++d)
    for (int p = 0; p < kLdPeriods; ++p) {
      auto& e = t[static_cast<std::size_t>(d)][static_cast<std::size_t>(p)];
      e.start = get_i16le(b, period_offset(d, p));
      e.end = get_i16le(b, period_offset(d, p) + 2);
    }
  return t;
}

void put_table(MutableBytes b, const LdTimeTable& t) {
  for (int d = 0; d < kLdDays; ++d)
    for (int p = 0; p < kLdPeriods; ++p) {
      const auto& e = t[static_cast<std::size_t>(d)][static_cast<std::size_t>(p)];
      put_i16le(b, period_offset(d, p), e.start);
      put_i16le(b, period_offset(d, p) + 2, e.end);
    }
}

// Decodes one field of `b` into `cfg`.
void decode_field(const ConfigFieldDef& f, Bytes b, DoorConfig& cfg) {
  // The row's kind picks the alternative taken out of its member variant, so the two must agree:
  // std::get throws std::bad_variant_access on a mismatch, and the compiler does not catch it.
  switch (f.kind) {
    case K::text: cfg.*std::get<std::string C::*>(f.member) = get_text(b, f.offset, f.size); break;
    case K::switch_field:
      // Only the letter is decoded; the second byte of a switch stays in raw alone.
      cfg.*std::get<char C::*>(f.member) = static_cast<char>(b[f.offset]);
      break;
    case K::number: cfg.*std::get<std::int16_t C::*>(f.member) = get_i16le(b, f.offset); break;
    case K::time_table: cfg.*std::get<LdTimeTable C::*>(f.member) = get_table(b); break;
  }
}

bool same_value(const ConfigFieldDef& f, const DoorConfig& a, const DoorConfig& b) {
  // The visitor compares with the member's own type, so one line serves all four kinds; the time
  // table goes through the defaulted operator== of LdPeriod.
  return std::visit([&](auto m) { return a.*m == b.*m; }, f.member);
}

// Writes one field of `cfg` into `b` in its form.
void encode_field(const ConfigFieldDef& f, const DoorConfig& cfg, MutableBytes b) {
  switch (f.kind) {
    case K::text:
      // The field's last byte keeps what it holds (zero in every file the
      // editor wrote), unless the text fills the usable length.
      put_text(b, f.offset, f.size, cfg.*std::get<std::string C::*>(f.member), false);
      break;
    case K::switch_field:
      // One byte of the two is written, so the byte after the letter keeps what raw held.
      b[f.offset] = static_cast<std::uint8_t>(cfg.*std::get<char C::*>(f.member));
      break;
    case K::number: put_i16le(b, f.offset, cfg.*std::get<std::int16_t C::*>(f.member)); break;
    case K::time_table: put_table(b, cfg.*std::get<LdTimeTable C::*>(f.member)); break;
  }
}

}  // namespace

// The span refers to the static table, so it and the pointers from find_config_field stay valid
// for the whole run.
std::span<const ConfigFieldDef> door_config_fields() { return kFields; }

bool input_class_accepts(InputClass c, char ch) {
  // As an unsigned char, a byte such as 0xC9 is 201 on every platform, whether char is signed or
  // not, and fails the upper bound of 126.
  const auto u = static_cast<unsigned char>(ch);
  const bool printable = u >= 32 && u <= 126;
  switch (c) {
    case I::none: return false;
    case I::printable: return printable;
    case I::digit: return ch >= '0' && ch <= '9';
    case I::file_name:
    case I::path:
      // The slash is settled before the list below, which does not contain it. Backslash and colon
      // are not in the list either, so both classes take them, as a path like C:\PCB needs.
      if (ch == '/') return c == I::path;
      return printable && std::string_view("*?;,=+<>|[]\"").find(ch) == std::string_view::npos;
    case I::yes_no: return ch == 'Y' || ch == 'N';
  }
  return false;
}

std::string_view input_class_rule(InputClass c) {
  switch (c) {
    case I::none: break;
    case I::printable: return "printable characters";
    case I::digit: return "digits";
    case I::file_name: return "file-name characters (not * ? ; , = + < > | / [ ] \")";
    case I::path: return "path characters (not * ? ; , = + < > | [ ] \")";
    case I::yes_no: return "Y or N";
  }
  // Class none ends here, as would a value outside the enum.
  return "not edited";
}

const ConfigFieldDef* find_config_field(std::string_view name) {
  for (const auto& f : kFields)
    if (f.name == name) return &f;
  return nullptr;
}

DoorConfig decode_door_config(std::span<const std::uint8_t> bytes) {
  DoorConfig cfg;
  // Bytes past 234 are ignored. The fields are then decoded from raw, which starts as zeros, so a
  // short input is never read past its end: with 100 bytes, duplicate_policy at offset 106 becomes
  // 0.
  const std::size_t n = std::min(bytes.size(), kDoorConfigSize);
  std::memcpy(cfg.raw.data(), bytes.data(), n);
  for (const auto& f : kFields) decode_field(f, cfg.raw, cfg);
  return cfg;
}

std::array<std::uint8_t, kDoorConfigSize> encode_door_config(const DoorConfig& cfg) {
  std::array<std::uint8_t, kDoorConfigSize> out = cfg.raw;
  // Decoding raw again gives the values to compare with, so a change is judged by value and not by
  // bytes. If access_level was 10 and is now 20, only bytes 122 and 123 change, to 14 00 in hex.
  // raw itself is not updated, so a later encode still compares with the bytes first decoded.
  DoorConfig stored;
  for (const auto& f : kFields) decode_field(f, cfg.raw, stored);
  for (const auto& f : kFields)
    if (!same_value(f, cfg, stored)) encode_field(f, cfg, out);
  return out;
}

DoorConfig default_door_config() {
  DoorConfig cfg;  // raw all zero, table 0000-0000
  for (const auto& f : kFields) {
    switch (f.kind) {
      case K::text: cfg.*std::get<std::string C::*>(f.member) = std::string(f.default_text); break;
      // Each switch row needs a non-empty default_text, since its first character is taken
      // unchecked.
      case K::switch_field: cfg.*std::get<char C::*>(f.member) = f.default_text[0]; break;
      case K::number: cfg.*std::get<std::int16_t C::*>(f.member) = f.default_number; break;
      case K::time_table: break;
    }
  }
  return cfg;
}

std::string config_field_text(const DoorConfig& cfg, const ConfigFieldDef& f) {
  switch (f.kind) {
    case K::text: return cfg.*std::get<std::string C::*>(f.member);
    case K::switch_field: {
      const char c = cfg.*std::get<char C::*>(f.member);
      // An empty switch gives an empty string, not a string holding a NUL; set_config_field_text
      // turns that back into NUL.
      return c ? std::string(1, c) : std::string();
    }
    case K::number: return std::to_string(cfg.*std::get<std::int16_t C::*>(f.member));
    case K::time_table: break;
  }
  return std::string();
}

// Neither the input class nor the width of the row is applied here, and letters are not
// upper-cased; the caller does that. Only the field size limits a text: callers_log_path can take
// 55 characters although its width is 40.
void set_config_field_text(DoorConfig& cfg, const ConfigFieldDef& f, std::string_view text) {
  switch (f.kind) {
    case K::text:
      cfg.*std::get<std::string C::*>(f.member) = std::string(text.substr(0, f.size - 1));
      break;
    case K::switch_field: cfg.*std::get<char C::*>(f.member) = text.empty() ? '\0' : text[0]; break;
    case K::number: {
      // Decimal digits (a leading "-" allowed); an empty text is 0; the value
      // is kept in 16 bits as the field stores it.
      std::size_t i = 0;
      while (i < text.size() && text[i] == ' ') ++i;
      bool negative = false;
      if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
      }
      // Unsigned arithmetic wraps without undefined behaviour, and the low 16 bits stay right
      // however many digits come. "70000" is stored as 4464, "40000" as -25536 and "-1" as -1.
      std::uint32_t v = 0;
      // The first character that is not a digit ends the number: "12a" gives 12, and "abc" gives
      // 0.
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
      if (negative) v = 0u - v;
      cfg.*std::get<std::int16_t C::*>(f.member) = static_cast<std::int16_t>(v & 0xFFFF);
      break;
    }
    case K::time_table: break;
  }
}

ConfigFileResult read_door_config(const std::string& path, DoorConfig& cfg) {
  ConfigFileResult r;
  // Several nodes may read one file at the same time.
  const SharedOpen o = dos_open(path, Access::read, Share::deny_none);
  if (!o.ok()) {
    r.error = ConfigFileError::open;
    r.errno_value = o.error;
    return r;
  }
  const int fd = o.fd;
  std::array<std::uint8_t, kDoorConfigSize> buf{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the record is full or
  // the file ends; anything beyond 234 bytes is not read.
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = ConfigFileError::read;
      // errno is saved before dos_close, which could change it.
      r.errno_value = errno;
      dos_close(fd);
      return r;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  dos_close(fd);
  if (got == 0) {
    // errno_value stays 0 here, which tells an empty file from a failed read.
    r.error = ConfigFileError::read;  // an empty file is no configuration
    return r;
  }
  // cfg is assigned only on success, so after an error the caller still has its old values. The
  // span covers just the bytes read.
  cfg = decode_door_config(std::span<const std::uint8_t>(buf.data(), got));
  return r;
}

ConfigFileResult write_door_config(const std::string& path, const DoorConfig& cfg) {
  ConfigFileResult r;
  // The record is built before the open below, whose O_TRUNC empties the old file.
  const auto bytes = encode_door_config(cfg);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    r.error = ConfigFileError::open;
    r.errno_value = errno;
    return r;
  }
  ssize_t n;
  do {
    // A write interrupted before it took any bytes returns -1 with EINTR, so repeating it cannot
    // store bytes twice.
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) {
    r.error = ConfigFileError::write;
    // A short write sets no errno, so it is reported as a write error with errno_value 0.
    r.errno_value = n < 0 ? errno : 0;
  }
  // close can be the first call to report a failed write, so its result counts too. It runs in
  // every case, but an error already recorded is kept.
  if (::close(fd) != 0 && r.ok()) {
    r.error = ConfigFileError::write;
    r.errno_value = errno;
  }
  return r;
}

}  // namespace kestro
