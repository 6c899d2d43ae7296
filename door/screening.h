// The pieces of a verification that need no runtime: the sysop's screening
// lists (area codes, prefixes, toll prefixes), the long-distance calling
// window, the dial string, the Working indicator's counter, and the check
// of a typed number.
//
// A list is plain text, one entry per line. Lines are whole lines of any
// length ended by LF (CR LF in practice); a last line without LF is examined
// too. Only the first three characters of a line are compared, as text,
// with the code looked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "formats/door_config.h"

namespace kestro {

inline constexpr const char* kAreaCodeList = "fon\\areacode.fon";
inline constexpr const char* kPrefixList = "fon\\prefix.fon";
inline constexpr const char* kTollPrefixList = "fon\\prefixld.fon";

// The lines of a file's content, each with its line end as stored (a last
// line without LF is its own line).
std::vector<std::string_view> split_lines(std::string_view content);

// The first line whose first three characters equal `code` (three
// characters), with its line end.
std::optional<std::string_view> find_code_line(std::string_view content, std::string_view code);

// "        Found => " and the line without its LF, cut to 39 characters.
std::string found_line_text(std::string_view line);

// Toll type of a matching toll-prefix line: column 4 when it is 1, 2 or 3,
// else 0.
int toll_type_of_line(std::string_view line);
// Toll type of a prefix that is not in the toll list: toll_prefix_mode when
// 1-3, else 0.
int toll_type_unlisted(int toll_prefix_mode);

// 0 Sunday ... 6 Saturday for an English three-letter day name, decided on
// its first two letters; 9 for any other first letter.
int day_index(std::string_view day_name);
// True when now (HHMM) lies within one of today's three periods, both ends
// included, signed comparison. The day is the clock's local weekday.
bool ld_call_allowed(const LdTimeTable& table, const DateTime& now);

// Who is being called back, for the dial string.
struct DialCase {
  bool long_distance = false;   // ld_answer "Y" (and long distance allowed)
  bool within_local = false;    // within_local_answer "Y"
  int toll_type = 0;
};
// dial_command followed by "1-" and the digits, as the case needs. Only the
// digits of area code, prefix and suffix ever reach the string.
std::string build_dial_string(std::string_view dial_command, const DialCase& c,
                              std::string_view area_code, std::string_view local_area_code,
                              std::string_view prefix, std::string_view suffix);

// "AAA-PPP-SSSS": digits at 0-2, 4-6, 8-11.
bool valid_entered_number(std::string_view number);

// The Working indicator of long searches: what to print at one more line
// read. The indicator first appears at line 100; afterwards it is redrawn
// at most once a second.
class WorkingIndicator {
 public:
  static constexpr int kFirstLine = 100;
  static constexpr const char* kText = "     Working....";  // 16 characters
  static constexpr int kEraseCount = 16;
  enum class Step { none, show, redraw };
  void reset() { count_ = 1; shown_ = false; }
  Step next_line(std::int64_t now_ms);
  // `lines` lines read at the same moment, as as many next_line() calls
  // would take them: at most one step to draw.
  Step advance(std::uint64_t lines, std::int64_t now_ms);
  std::int64_t count() const { return count_; }

 private:
  std::int64_t count_ = 1;
  bool shown_ = false;
  std::int64_t last_ms_ = 0;
};

}  // namespace kestro
