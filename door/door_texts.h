// The door's fixed texts: the 18 messages it hands the runtime (six exit
// messages by exit reason, twelve prompt texts), its title, the menus' box
// lines, and the clock texts it writes into VERIFY.FON, the error log and
// the calling-window refusal.
#pragma once

#include <array>
#include <string>

#include "platform/clock.h"

namespace kestro {

inline constexpr const char* kDoorTitle = "Kestro v4.1";

// Elements 0-5 are the exit messages (index = exit_reason), 6-17 the prompt
// messages in the runtime's order.
const std::array<std::string, 18>& door_messages();
std::array<std::string, 6> door_exit_messages();
std::array<std::string, 12> door_prompt_messages();

// A line of the menus' boxes, 79 columns: left, 77 x fill, right, CR LF;
// and the box's side bar.
std::string box_line(char left, char fill, char right);
inline constexpr char kBoxBar = '\xB3';

// "Www Mmm dd hh:mm:ss yyyy" (24 characters, English names).
std::string clock_text_24(const DateTime& t);
// "Www Mmm dd hh:mm - " (19 characters): the error-log stamp.
std::string error_log_stamp(const DateTime& t);

}  // namespace kestro
