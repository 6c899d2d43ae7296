// The door's message table and its clock texts.
#include "door/door_texts.h"

#include <cstdio>

namespace kestro {

namespace {

// Keeps the message texts in one ordered table and hands out two slices of it by position, so
// moving an entry changes what the slices return. The table is built on the first call and then
// shared by reference, while the slices are fresh copies. The clock formatters take their names
// from the fixed English arrays here, whatever the locale.
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Adding 7 before the second remainder brings negative weekdays into range: -1 gives 6, Sat.
const char* day_name(const DateTime& t) { return kDays[(t.weekday % 7 + 7) % 7]; }
// A month outside 1 to 12 falls back to Jan, so 0 or 13 never indexes past the array.
const char* month_name(const DateTime& t) {
  return kMonths[t.month >= 1 && t.month <= 12 ? t.month - 1 : 0];
}

}  // namespace

std::string box_line(char left, char fill, char right) {
  std::string s(1, left);
  s.append(77, fill);
  s += right;
  s += "\r\n";
  return s;
}

const std::array<std::string, 18>& door_messages() {
  static const std::array<std::string, 18> texts = {
      " Returning to PCBoard, Please wait...",
      " Carrier Lost!!......\n",
      "Keyboard Timeout!!...\n",
      "Sysop has request you back to PCBoard...\n",
      "System time expired!!...\n",
      "Goodbye, Thanks for calling...\n",
      "<Screen Display On>",
      "  Time Adjusted due to event Pending",
      "  Press (Enter) to continue: ",
      "Sysop Chat Active",
      "Sysop Chat End",
      "Sysop Exited to DOS...please wait",
      "Sysop Returned from DOS",
      "(Enter=none)?) ",
      "(Enter=yes) ",
      "(Enter=no) ",
      " (Enter) or (Y)es, (N)o, (NS)nonstop? ",
      "More: ",
  };
  return texts;
}

std::array<std::string, 6> door_exit_messages() {
  std::array<std::string, 6> out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = door_messages()[i];
  return out;
}

std::array<std::string, 12> door_prompt_messages() {
  std::array<std::string, 12> out;
  // Prompt 0 is table entry 6 and prompt 11 is entry 17, the last.
  for (size_t i = 0; i < out.size(); ++i) out[i] = door_messages()[6 + i];
  return out;
}

std::string clock_text_24(const DateTime& t) {
  char text[40];
  // The remainders hold non-negative fields to their printed widths, which keeps the text at 24
  // characters.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", day_name(t), month_name(t),
                t.day % 100, t.hour % 100, t.minute % 100, t.second % 100, t.year % 10000);
  return text;
}

std::string error_log_stamp(const DateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d - ", day_name(t), month_name(t),
                t.day % 100, t.hour % 100, t.minute % 100);
  return text;
}

}  // namespace kestro
