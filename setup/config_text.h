// The configuration record as text, for scripts and version control:
// `kstsetup --print` writes every field as "name = value" in file order and
// `kstsetup --set name=value` takes the same lines back, under the same
// rules as the setup forms (one field table drives both).
//
// Values are the field as the door reads it: a text as it stands, a switch
// as its letter (nothing when empty), a number in decimal, and the time
// table one line a day:
//   ld_time_table.sunday = 0000-2359 0000-0000 0000-0000
// Whatever the form could not have typed is written as bytes \xHH, so that
// every file's lines give its bytes back: control bytes, a blank or a
// lower-case letter in a switch, lower case in an upper-case field, a text's
// characters beyond the form's width and its bytes after the NUL, a switch's
// second byte, a number or time out of the form's range (its two bytes in
// file order: -1 is \xFF\xFF), and a "\" before an "x". --set stores an
// escaped byte as it is and holds the typed characters to the form's rules.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "formats/door_config.h"

namespace kestro {

inline constexpr std::array<std::string_view, kLdDays> kLdDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A time of the table as the editor takes it: four digits HHMM, the first
// 0-2, the second 0-3 after a 2, the third 0-5.
bool valid_table_time(std::string_view four_digits);
// "%04d" of a stored time.
std::string table_time_text(std::int16_t t);

// Every line of --print, in file order.
std::vector<std::string> config_text_lines(const DoorConfig& cfg);

// Applies one "name=value" (or a printed "name = value" line) to `cfg`.
// Returns "" or why it was refused, naming the field and its rule.
std::string apply_config_setting(DoorConfig& cfg, std::string_view setting);

}  // namespace kestro
