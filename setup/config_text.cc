// --print and --set: the record as "name = value" lines.
#include "setup/config_text.h"

#include <cctype>
#include <cstdio>

namespace kestro {
namespace {

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u <= 126) {
      out.push_back(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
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

// A form field's value under the form's rules; "" or the refusal.
std::string check_field_value(const ConfigFieldDef& f, std::string& value) {
  if (static_cast<int>(value.size()) > f.width) {
    return std::string(f.name) + ": " + quoted(value) + " is too long: at most " +
           std::to_string(f.width) + " " + std::string(input_class_rule(f.input));
  }
  for (char& c : value) {
    if (f.upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!input_class_accepts(f.input, c)) {
      return std::string(f.name) + ": " + quoted(value) + " is refused: only " +
             std::string(input_class_rule(f.input)) + ", at most " + std::to_string(f.width);
    }
  }
  return "";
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
    if (value.size() - at < 9 || value[at + 4] != '-') return rule;
    const std::string_view start = value.substr(at, 4), end = value.substr(at + 5, 4);
    if (!valid_table_time(start) || !valid_table_time(end)) return rule;
    periods[static_cast<size_t>(p)] = {static_cast<std::int16_t>(std::stoi(std::string(start))),
                                       static_cast<std::int16_t>(std::stoi(std::string(end)))};
    at += 9;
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
  for (const auto& f : door_config_fields()) {
    if (f.kind == ConfigFieldKind::time_table) {
      for (int d = 0; d < kLdDays; ++d) {
        std::string line = std::string(f.name) + "." + lower(kLdDayNames[static_cast<size_t>(d)]) + " =";
        for (const LdPeriod& p : cfg.ld_time_table[static_cast<size_t>(d)])
          line += " " + table_time_text(p.start) + "-" + table_time_text(p.end);
        out.push_back(std::move(line));
      }
      continue;
    }
    out.push_back(std::string(f.name) + " = " + shown(config_field_text(cfg, f)));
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
  std::string v(value);
  if (std::string why = check_field_value(*f, v); !why.empty()) return why;
  set_config_field_text(cfg, *f, v);
  return "";
}

}  // namespace kestro
