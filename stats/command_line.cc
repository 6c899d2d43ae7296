// The NODETALY command-line reader.
#include "stats/command_line.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace kestro {
namespace {

// Turns the argument list into a NodetalyRequest and a status telling the caller whether to act on
// it. parse_nodetaly_command_line joins the arguments and searches an upper-cased copy of the same
// length, so an offset found in the copy also holds in the line as typed. value_start gives the
// offset behind a switch; file_value, caller_value and read_decimal then cut out their kind of
// value from there. The table below serves file_value: a switch missing from it would be swallowed
// into a file name typed in front of it.
constexpr std::array<std::string_view, 13> kSwitches = {
    "/FILE:",     "/NODE:",      "/MSGS:",    "/UP:",      "/DOWN:",
    "/NAME:",     "/CITY:",      "/RESETALL", "/RESETNODE", "/KEEPCALLER",
    "/SHOWSYS",   "/SHOWNODE",   "/SHOWALL"};

// Changes a to z and nothing else, one byte for one byte, so positions in the result match the
// input.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void strip_trailing_blanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Where the value of a switch begins, or npos when the switch is not there.
std::size_t value_start(const std::string& upper, std::string_view sw) {
  const std::size_t at = upper.find(sw);
  return at == std::string::npos ? at : at + sw.size();
}

// The /FILE: value: up to the next known switch or the end of the line.
std::string file_value(const std::string& line, const std::string& upper, std::size_t start) {
  std::size_t end = upper.size();
  // For an absent switch find returns npos, the largest size_t, so min leaves end alone. Searching
  // from start ignores switches in front of the value.
  for (std::string_view sw : kSwitches) end = std::min(end, upper.find(sw, start));
  std::string value = line.substr(start, end - start);
  strip_trailing_blanks(value);
  return value;
}

// A /NAME: or /CITY: value: up to the next "/", cut to 25 characters, then
// stripped of trailing blanks.
std::string caller_value(const std::string& upper, std::size_t start) {
  const std::size_t slash = upper.find('/', start);
  std::string value =
      upper.substr(start, (slash == std::string::npos ? upper.size() : slash) - start);
  // Cutting before stripping matters: 24 letters, a blank and YZ are cut to 25 characters that end
  // in the blank, and stripping then leaves 24.
  if (value.size() > kCallerTextMax) value.resize(kCallerTextMax);
  strip_trailing_blanks(value);
  return value;
}

}  // namespace

DecimalNumber read_decimal(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::string digits;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (digits.empty() && s[i] == '0') continue;  // leading zeros
    digits.push_back(s[i]);
  }
  // abc, -0 and 000 all end here with value 0 and text "0", so a sign without a significant digit
  // is dropped.
  if (digits.empty()) return DecimalNumber{0, std::string(1, '0')};
  DecimalNumber n;
  if (negative) n.text.push_back('-');
  n.text.append(digits);
  // Accumulate towards the negative side, which holds one value more.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    // The division truncates towards zero, which makes the limit exact. With v at
    // -922337203685477580 a digit 8 passes and gives the minimum itself; a digit 9 returns with
    // value empty but text complete.
    if (v < (kMin + d) / 10) return n;  // would pass the 64-bit range
    v = v * 10 - d;
  }
  if (!negative) {
    // 9223372036854775808 without a minus arrives here as kMin, which has no positive counterpart,
    // so negating it would overflow.
    if (v == kMin) return n;
    v = -v;
  }
  n.value = v;
  return n;
}

ParsedCommandLine parse_nodetaly_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  if (args.empty()) {
    parsed.status = ParseStatus::no_arguments;
    return parsed;
  }
  std::string line;
  for (const std::string& arg : args) line.append(arg).push_back(' ');
  if (line.size() > kCommandLineMax) line.resize(kCommandLineMax);
  const std::string upper = upper_ascii(line);
  NodetalyRequest& req = parsed.request;

  const std::size_t file_at = value_start(upper, "/FILE:");
  const std::size_t node_at = value_start(upper, "/NODE:");
  if (file_at == std::string::npos || node_at == std::string::npos) {
    parsed.status = ParseStatus::nothing_to_do;
    return parsed;
  }
  req.file = file_value(line, upper, file_at);
  const DecimalNumber node = read_decimal(std::string_view(upper).substr(node_at));
  req.node = node.value;
  req.node_text = node.text;

  struct Amount {
    std::string_view sw;
    std::int32_t* target;
  };
  // Checked in this order whatever order was typed, so the first misfit here is the one reported.
  // A refusal returns before the show switches are looked at.
  for (const Amount& a : {Amount{"/MSGS:", &req.messages}, Amount{"/UP:", &req.uploads},
                          Amount{"/DOWN:", &req.downloads}}) {
    const std::size_t at = value_start(upper, a.sw);
    if (at == std::string::npos) continue;
    const DecimalNumber n = read_decimal(std::string_view(upper).substr(at));
    if (!n.value || *n.value < std::numeric_limits<std::int32_t>::min() ||
        *n.value > std::numeric_limits<std::int32_t>::max()) {
      parsed.status = ParseStatus::amount_refused;
      parsed.refused_switch = std::string(a.sw);
      parsed.refused_text = n.text;
      return parsed;
    }
    *a.target = static_cast<std::int32_t>(*n.value);
    // Set even for an amount of 0, so /MSGS:0 alone parses as ok.
    req.work = true;
  }

  const std::size_t name_at = value_start(upper, "/NAME:");
  const std::size_t city_at = value_start(upper, "/CITY:");
  if (name_at != std::string::npos && city_at != std::string::npos) {
    req.name = caller_value(upper, name_at);
    req.city = caller_value(upper, city_at);
    req.work = true;
  }

  req.reset_all = upper.find("/RESETALL") != std::string::npos;
  req.reset_one = upper.find("/RESETNODE") != std::string::npos;
  req.keep_caller = upper.find("/KEEPCALLER") != std::string::npos;
  if (req.reset_all || req.reset_one) req.work = true;

  if (upper.find("/SHOWSYS") != std::string::npos) {
    req.show = ShowKind::system;
  } else if (upper.find("/SHOWNODE") != std::string::npos) {
    req.show = ShowKind::node;
  } else if (upper.find("/SHOWALL") != std::string::npos) {
    req.show = ShowKind::all;
  }
  // /KEEPCALLER sets no work flag, so alone it ends here.
  if (req.show == ShowKind::none && !req.work) parsed.status = ParseStatus::nothing_to_do;
  return parsed;
}

}  // namespace kestro
