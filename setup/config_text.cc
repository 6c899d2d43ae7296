// --print and --set: the record as "name = value" lines.
#include "setup/config_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>
#include <variant>

namespace kestro {
namespace {

std::string hex_byte(unsigned char u) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", u);
  return buf;
}

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u <= 126) {
      out.push_back(c);
    } else {
      out += hex_byte(u);
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A refused value as the message shows it: a long one (a pasted file, a
// runaway script) by its first 60 characters and its length.
std::string quoted(std::string_view v) {
  constexpr std::size_t kShown = 60;
  if (v.size() <= kShown) return "\"" + shown(v) + "\"";
  return "\"" + shown(v.substr(0, kShown)) + "...\" (" + std::to_string(v.size()) +
         " characters)";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "\xHH" at `at`: the byte, or -1.
int escape_at(std::string_view v, std::size_t at) {
  if (at + 4 > v.size() || v[at] != '\\' || v[at + 1] != 'x') return -1;
  const int hi = hex_digit(v[at + 2]), lo = hex_digit(v[at + 3]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A value's characters: typed ones, and bytes written as \xHH.
struct ValueChar {
  char c;
  bool escaped;
};
std::vector<ValueChar> value_chars(std::string_view v) {
  std::vector<ValueChar> out;
  for (std::size_t i = 0; i < v.size();) {
    if (const int b = escape_at(v, i); b >= 0) {
      out.push_back({static_cast<char>(b), true});
      i += 4;
    } else {
      out.push_back({v[i], false});
      ++i;
    }
  }
  return out;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// A byte the field's typed form gives back as it stands.
bool typed_as_is(const ConfigFieldDef& f, char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 32 && u <= 126 && !(f.upper && is_lower(c)) && input_class_accepts(f.input, c);
}

// A number as --print shows it: decimal while the form could have typed it,
// otherwise its two bytes in file order.
std::string number_value(std::int16_t v, int width) {
  const std::string digits = std::to_string(v);
  if (v >= 0 && static_cast<int>(digits.size()) <= width) return digits;
  const auto u = static_cast<std::uint16_t>(v);
  return hex_byte(static_cast<unsigned char>(u & 0xFF)) + hex_byte(static_cast<unsigned char>(u >> 8));
}

std::string table_value(std::int16_t t) {
  const std::string four = table_time_text(t);
  if (t >= 0 && valid_table_time(four)) return four;
  return number_value(t, 0);
}

// A field's value as --print shows it, from the field's bytes: what the
// form would take typed stands as it is, every other byte is \xHH (also a
// "\" before an "x", which would read as an escape), and the bytes that
// --set would not make by itself follow: a text's bytes after its NUL, a
// switch's second byte.
std::string field_value(const ConfigFieldDef& f, std::span<const std::uint8_t> b) {
  std::string out;
  switch (f.kind) {
    case ConfigFieldKind::text: {
      std::size_t n = 0;
      while (n < b.size() && b[n] != 0) ++n;
      int typed = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(b[i]);
        const bool before_x = c == '\\' && i + 1 < n && b[i + 1] == 'x';
        if (typed < f.width && typed_as_is(f, c) && !before_x) {
          out.push_back(c);
          ++typed;
        } else {
          out += hex_byte(b[i]);
        }
      }
      std::size_t last = b.size();
      for (std::size_t i = n + 1; i < b.size(); ++i)
        if (b[i] != 0) last = i;
      if (last != b.size())
        for (std::size_t i = n; i <= last; ++i) out += hex_byte(b[i]);
      return out;
    }
    case ConfigFieldKind::switch_field:
      if (b[0] != 0 && typed_as_is(f, static_cast<char>(b[0]))) {
        out.push_back(static_cast<char>(b[0]));
      } else if (b[0] != 0 || b[1] != 0) {
        out += hex_byte(b[0]);
      }
      if (b[1] != 0) out += hex_byte(b[1]);
      return out;
    case ConfigFieldKind::number:
      return number_value(static_cast<std::int16_t>(b[0] | (b[1] << 8)), f.width);
    case ConfigFieldKind::time_table: break;
  }
  return out;
}

// The rule a value broke, in the message's words.
std::string refusal(const ConfigFieldDef& f, std::string_view value, const std::string& why) {
  return std::string(f.name) + ": " + quoted(value) + " " + why;
}

std::string typed_rule(const ConfigFieldDef& f) {
  if (f.kind == ConfigFieldKind::number)
    return "is not a number: digits only, at most " + std::to_string(f.width);
  return "is refused: only " + std::string(input_class_rule(f.input)) + ", at most " +
         std::to_string(f.width);
}

// A value typed as the form takes it; "" or the refusal. Characters are
// checked before the length, so that the broken rule is the one named.
std::string check_typed_value(const ConfigFieldDef& f, std::string_view original,
                              std::string& value) {
  for (char& c : value) {
    if (f.upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!input_class_accepts(f.input, c)) return refusal(f, original, typed_rule(f));
  }
  if (static_cast<int>(value.size()) > f.width)
    return refusal(f, original, "is too long: at most " + std::to_string(f.width) + " " +
                                    std::string(input_class_rule(f.input)));
  return "";
}

// Writes a field's bytes as they are given (the rest of the field zero).
void set_field_bytes(DoorConfig& cfg, const ConfigFieldDef& f, const std::string& bytes) {
  for (std::size_t i = 0; i < f.size; ++i)
    cfg.raw[f.offset + i] = i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
  const DoorConfig stored = decode_door_config(cfg.raw);
  std::visit([&](auto m) { cfg.*m = stored.*m; }, f.member);
}

// A value that holds \xHH bytes: its typed characters follow the form's
// rules, the escaped ones are stored as they are.
std::string set_escaped_value(DoorConfig& cfg, const ConfigFieldDef& f, std::string_view original,
                              const std::vector<ValueChar>& chars) {
  std::string bytes;
  int typed = 0;
  for (ValueChar vc : chars) {
    char c = vc.c;
    if (!vc.escaped) {
      if (f.kind == ConfigFieldKind::number)
        return refusal(f, original, "is refused: digits, or the field's two bytes as \\xHH\\xHH");
      if (f.upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!input_class_accepts(f.input, c)) return refusal(f, original, typed_rule(f));
      if (++typed > f.width)
        return refusal(f, original, "is too long: at most " + std::to_string(f.width) + " " +
                                        std::string(input_class_rule(f.input)) + " typed");
    }
    bytes.push_back(c);
  }
  if (f.kind == ConfigFieldKind::number && bytes.size() != 2)
    return refusal(f, original, "is refused: digits, or the field's two bytes as \\xHH\\xHH");
  if (bytes.size() > f.size)
    return refusal(f, original, "is too long: the field holds " + std::to_string(f.size) +
                                    " bytes");
  if (f.kind == ConfigFieldKind::number) {
    set_field_bytes(cfg, f, bytes);
    return "";
  }
  // What the plain form could not carry goes into the field as bytes: a
  // text with a NUL in it or none at its end, a switch's second byte.
  const bool whole_field = bytes.find('\0') != std::string::npos || bytes.size() == f.size;
  if (whole_field) {
    set_field_bytes(cfg, f, bytes);
  } else {
    set_config_field_text(cfg, f, bytes);
  }
  return "";
}

// One time of the table at `at`: four digits of a valid time, or the
// stored number's two bytes as \xHH\xHH. Moves `at` past it.
bool table_time_at(std::string_view v, std::size_t& at, std::int16_t& t) {
  if (at < v.size() && v[at] == '\\') {
    const int lo = escape_at(v, at), hi = escape_at(v, at + 4);
    if (lo < 0 || hi < 0) return false;
    t = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    at += 8;
    return true;
  }
  if (v.size() - at < 4 || !valid_table_time(v.substr(at, 4))) return false;
  t = static_cast<std::int16_t>(std::stoi(std::string(v.substr(at, 4))));
  at += 4;
  return true;
}

std::string set_table_day(DoorConfig& cfg, int day, std::string_view value) {
  const std::string name = "ld_time_table." + lower(kLdDayNames[static_cast<size_t>(day)]);
  const std::string rule = name + ": " + quoted(value) +
                           " is refused: three periods HHMM-HHMM separated by blanks, each time "
                           "0000 to 2359";
  std::array<LdPeriod, kLdPeriods> periods{};
  size_t at = 0;
  for (int p = 0; p < kLdPeriods; ++p) {
    if (p > 0) {
      if (at >= value.size() || value[at] != ' ') return rule;
      while (at < value.size() && value[at] == ' ') ++at;
    }
    LdPeriod& period = periods[static_cast<size_t>(p)];
    if (!table_time_at(value, at, period.start)) return rule;
    if (at >= value.size() || value[at] != '-') return rule;
    ++at;
    if (!table_time_at(value, at, period.end)) return rule;
  }
  if (at != value.size()) return rule;
  cfg.ld_time_table[static_cast<size_t>(day)] = periods;
  return "";
}

}  // namespace

bool valid_table_time(std::string_view t) {
  if (t.size() != 4) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  if (t[0] > '2') return false;
  if (t[0] == '2' && t[1] > '3') return false;
  return t[2] <= '5';
}

std::string table_time_text(std::int16_t t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(t));
  return buf;
}

std::vector<std::string> config_text_lines(const DoorConfig& cfg) {
  std::vector<std::string> out;
  const auto bytes = encode_door_config(cfg);
  for (const auto& f : door_config_fields()) {
    if (f.kind == ConfigFieldKind::time_table) {
      for (int d = 0; d < kLdDays; ++d) {
        std::string line = std::string(f.name) + "." + lower(kLdDayNames[static_cast<size_t>(d)]) + " =";
        for (const LdPeriod& p : cfg.ld_time_table[static_cast<size_t>(d)])
          line += " " + table_value(p.start) + "-" + table_value(p.end);
        out.push_back(std::move(line));
      }
      continue;
    }
    out.push_back(std::string(f.name) + " = " +
                  field_value(f, std::span<const std::uint8_t>(bytes).subspan(f.offset, f.size)));
  }
  return out;
}

std::string apply_config_setting(DoorConfig& cfg, std::string_view setting) {
  const size_t eq = setting.find('=');
  if (eq == std::string_view::npos || eq == 0)
    return quoted(setting) + " is not name=value";
  std::string_view name = setting.substr(0, eq);
  std::string_view value = setting.substr(eq + 1);
  // A printed line "name = value" comes back as it was printed: one blank
  // each side of the "=" belongs to the layout, not to the value.
  if (name.back() == ' ') {
    name.remove_suffix(1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  const std::string key = lower(name);
  const std::string table_prefix = "ld_time_table.";
  if (key.rfind(table_prefix, 0) == 0) {
    for (int d = 0; d < kLdDays; ++d)
      if (key.substr(table_prefix.size()) == lower(kLdDayNames[static_cast<size_t>(d)]))
        return set_table_day(cfg, d, value);
    return quoted(name) + " is not a day of ld_time_table (sunday ... saturday)";
  }
  const ConfigFieldDef* f = find_config_field(key);
  if (f == nullptr || f->kind == ConfigFieldKind::time_table)
    return quoted(name) + " is not a field of the configuration (see kstsetup --print)";
  const std::vector<ValueChar> chars = value_chars(value);
  if (std::any_of(chars.begin(), chars.end(), [](ValueChar c) { return c.escaped; }))
    return set_escaped_value(cfg, *f, value, chars);
  std::string v(value);
  if (std::string why = check_typed_value(*f, value, v); !why.empty()) return why;
  set_config_field_text(cfg, *f, v);
  return "";
}

}  // namespace kestro
