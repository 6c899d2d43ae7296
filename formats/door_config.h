// DoorConfig: the door's 234-byte configuration record, KESTRO.DAT, and the
// one field table that drives its decode, encode, defaults and what each
// field may hold. The setup program places these fields on its forms by
// name.
//
// The file is the record's bytes and nothing else: no header, no version.
// Field forms:
//   text    NUL-terminated, usable length size - 1 (a field without its NUL
//           is cut at the field's end)
//   switch  one upper-case letter and a NUL; NUL first means "empty"
//   number  signed 16-bit, little-endian
//   table   7 days (Sunday first) x 3 periods x (start, end) as numbers HHMM
//   off size field                 off size field
//     0  26 bbs_name               118   2 adjust_expiration
//    26  20 dial_command           120   2 expiration_days
//    46   2 reset_before_dial      122   2 access_level
//    48   2 allow_long_distance    124   2 upgrade_level
//    50  56 callers_log_path       126   2 extra_minutes
//   106   2 duplicate_policy       128   2 connect_wait_seconds
//   108   4 local_area_code        130   2 disconnect_on_success
//   112   2 comment2_mode          132   2 disconnect_on_abort
//   114   2 show_matches           134   2 extended_logging
//   116   2 store_phone            136  84 ld_time_table
//   220   2 line_clear_seconds     228   2 no_local_area_prompt
//   222   2 mnp_modem              230   2 no_ld_info_screen
//   224   2 flush_on_connect       232   2 toll_prefix_mode
//   226   2 force_off_hook
//
// DoorConfig keeps the bytes it was decoded from; encoding starts from them
// and rewrites only the fields whose value changed, so bytes nobody
// interprets (after a text's NUL, a switch's second byte) survive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestro {

constexpr std::size_t kDoorConfigSize = 234;
constexpr int kLdDays = 7;
constexpr int kLdPeriods = 3;

struct LdPeriod {
  std::int16_t start = 0;  // HHMM
  std::int16_t end = 0;
  bool operator==(const LdPeriod&) const = default;
};
using LdTimeTable = std::array<std::array<LdPeriod, kLdPeriods>, kLdDays>;

struct DoorConfig {
  std::string bbs_name;
  std::string dial_command;
  char reset_before_dial = 0;  // switches: the letter, 0 when empty
  char allow_long_distance = 0;
  std::string callers_log_path;
  std::int16_t duplicate_policy = 0;
  std::string local_area_code;
  char comment2_mode = 0;
  char show_matches = 0;
  char store_phone = 0;
  char adjust_expiration = 0;
  std::int16_t expiration_days = 0;
  std::int16_t access_level = 0;
  std::int16_t upgrade_level = 0;
  std::int16_t extra_minutes = 0;
  std::int16_t connect_wait_seconds = 0;
  char disconnect_on_success = 0;
  char disconnect_on_abort = 0;
  char extended_logging = 0;
  LdTimeTable ld_time_table{};
  std::int16_t line_clear_seconds = 0;
  char mnp_modem = 0;
  char flush_on_connect = 0;
  char force_off_hook = 0;
  char no_local_area_prompt = 0;
  char no_ld_info_screen = 0;
  std::int16_t toll_prefix_mode = 0;

  // The bytes this record was decoded from (all zero for a new record).
  std::array<std::uint8_t, kDoorConfigSize> raw{};

  // A switch compared the way the door compares it: exactly "Y" / "N".
  static bool yes(char sw) { return sw == 'Y'; }
  static bool no(char sw) { return sw == 'N'; }
};

enum class ConfigFieldKind : std::uint8_t { text, switch_field, number, time_table };

using ConfigMember = std::variant<std::string DoorConfig::*, char DoorConfig::*,
                                  std::int16_t DoorConfig::*, LdTimeTable DoorConfig::*>;

// What a form's field takes, one character at a time: printable is codes
// 32-126; digit 0-9; a file-name character is any printable but
// * ? ; , = + < > | / [ ] and the double quote; a path character is a
// file-name character or "/" (a Linux path); Y/N the letters Y and N.
enum class InputClass : std::uint8_t { none, printable, digit, file_name, path, yes_no };
bool input_class_accepts(InputClass c, char ch);
// The rule in words, for messages ("digits", "Y or N").
std::string_view input_class_rule(InputClass c);

struct ConfigFieldDef {
  std::string_view name;
  std::size_t offset;
  std::size_t size;
  ConfigFieldKind kind;
  ConfigMember member;
  std::string_view default_text;  // text fields, and the switch letter
  std::int16_t default_number;    // number fields
  // What a value may hold (none for the time table, which is edited on a
  // screen of its own): the characters, how many of them, and whether
  // letters are upper-cased as they are typed.
  InputClass input = InputClass::none;
  int width = 0;
  bool upper = false;
};

// Every field in file order; the sizes add up to 234.
std::span<const ConfigFieldDef> door_config_fields();
// The field of that name, or nullptr.
const ConfigFieldDef* find_config_field(std::string_view name);

// The editor's defaults; the time table is all 0000-0000 and raw is zero.
DoorConfig default_door_config();

// Decodes up to 234 bytes; missing bytes count as zero.
DoorConfig decode_door_config(std::span<const std::uint8_t> bytes);
// The 234 bytes: `raw` with every field whose value differs from what raw
// holds written in the field's form.
std::array<std::uint8_t, kDoorConfigSize> encode_door_config(const DoorConfig& cfg);

// A field as the setup form shows it: texts as they stand, a switch as its
// letter ("" when empty), a number in decimal. Not for the time table.
std::string config_field_text(const DoorConfig& cfg, const ConfigFieldDef& f);
// Stores an edited text: a text cut to the field's usable length, a switch
// its first character (empty: NUL), a number the decimal value of its digits
// (empty: 0) in 16 bits.
void set_config_field_text(DoorConfig& cfg, const ConfigFieldDef& f, std::string_view text);

enum class ConfigFileError : std::uint8_t {
  none,
  open,   // cannot be opened / created
  read,   // read failed, or the file is empty
  write,  // write failed or was short
};

struct ConfigFileResult {
  ConfigFileError error = ConfigFileError::none;
  int errno_value = 0;
  bool ok() const { return error == ConfigFileError::none; }
};

// Reads the file (read-only, shared): up to 234 bytes into a zeroed record.
// A file of 0 bytes is a read error; a shorter one leaves the rest zero.
[[nodiscard]] ConfigFileResult read_door_config(const std::string& path, DoorConfig& cfg);
// Creates or truncates the file and writes the 234 bytes in one write.
[[nodiscard]] ConfigFileResult write_door_config(const std::string& path, const DoorConfig& cfg);

}  // namespace kestro
