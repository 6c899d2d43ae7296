// Screening lists, calling window, dial strings, number check, indicator.
#include "door/screening.h"

namespace kestro {

// The lines are views into the content and own nothing, so the content must outlive them. Empty
// content gives no lines, and "a\nb" gives "a\n" and "b".
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t lf = content.find('\n', pos);
    // One past the LF, so every line holds at least one character and pos always moves on.
    const size_t end = lf == std::string_view::npos ? content.size() : lf + 1;
    lines.push_back(content.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

std::optional<std::string_view> find_code_line(std::string_view content, std::string_view code) {
  if (code.size() != 3) return std::nullopt;
  for (std::string_view line : split_lines(content)) {
    if (line.size() >= 3 && line.substr(0, 3) == code) return line;
  }
  return std::nullopt;
}

std::string found_line_text(std::string_view line) {
  // Only the LF goes. The CR of a CR LF line stays and counts towards the 39 characters.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string out = "        Found => ";
  out.append(line.substr(0, 39));
  return out;
}

int toll_type_of_line(std::string_view line) {
  // Index 4 is the character after the code and one separator: "555 2 Plant City" gives '2' and so
  // 2.
  if (line.size() > 4 && line[4] >= '1' && line[4] <= '3') return line[4] - '0';
  return 0;
}

int toll_type_unlisted(int toll_prefix_mode) {
  return toll_prefix_mode >= 1 && toll_prefix_mode <= 3 ? toll_prefix_mode : 0;
}

int day_index(std::string_view d) {
  if (d.empty()) return 9;
  const char second = d.size() > 1 ? d[1] : 0;
  switch (d[0]) {
    // Any second letter but 'u' means Saturday, even a missing one, and 'T' falls to Thursday the
    // same way.
    case 'S': return second == 'u' ? 0 : 6;
    case 'M': return 1;
    case 'T': return second == 'u' ? 2 : 4;
    case 'W': return 3;
    case 'F': return 5;
    default: return 9;
  }
}

bool ld_call_allowed(const LdTimeTable& table, const DateTime& now) {
  // The second remainder brings a negative weekday into 0 to 6: -1 becomes 6.
  const int d = ((now.weekday % 7) + 7) % 7;
  const int hhmm = now.hour * 100 + now.minute;
  for (const LdPeriod& p : table[d]) {
    // A period does not run past midnight: with its start above its end it matches no time. A
    // period of 0 to 0 matches the minute 0:00.
    if (p.start <= hhmm && hhmm <= p.end) return true;
  }
  return false;
}

namespace {

std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

}  // namespace

std::string build_dial_string(std::string_view dial_command, const DialCase& c,
                              std::string_view area_code, std::string_view local_area_code,
                              std::string_view prefix, std::string_view suffix) {
  std::string out(dial_command);
  const std::string local = digits_of(prefix) + digits_of(suffix);
  // Long distance is settled first, and toll_type then plays no part.
  if (c.long_distance) {
    out += "1-";
    if (!c.within_local) out += digits_of(area_code);
    out += local;
    return out;
  }
  switch (c.toll_type) {
    case 2: out += "1-"; break;
    case 3: out += "1-" + digits_of(local_area_code); break;
    default: break;
  }
  out += local;
  return out;
}

bool valid_entered_number(std::string_view n) {
  if (n.size() < 12) return false;
  // Indexes 3 and 7, the separators, are skipped. The length test above keeps index 11 in range.
  for (size_t i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 11}) {
    if (n[i] < '0' || n[i] > '9') return false;
  }
  return true;
}

WorkingIndicator::Step WorkingIndicator::next_line(std::int64_t now_ms) { return advance(1, now_ms); }

WorkingIndicator::Step WorkingIndicator::advance(std::uint64_t lines, std::int64_t now_ms) {
  if (lines == 0) return Step::none;
  count_ += static_cast<std::int64_t>(lines);
  if (!shown_) {
    // The count starts at 1, so the 99th line read brings it to 100.
    if (count_ < kFirstLine) return Step::none;
    // The line that made it 100 shows it; the others of the same moment
    // are within the second.
    shown_ = true;
    // The first redraw is timed from the moment of showing.
    last_ms_ = now_ms;
    return Step::show;
  }
  if (now_ms - last_ms_ < 1000) return Step::none;
  last_ms_ = now_ms;
  return Step::redraw;
}

}  // namespace kestro
