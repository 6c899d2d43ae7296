// The text message that proves a caller's number: which channel the board
// has, the number and the text, sending it, and the count of codes per
// number.
//
// The board's environment says how:
//   KESTRO_SMS_LINE     a GSM modem, in the forms of DOS_COMn (a device path,
//                       ip232:HOST:PORT, fd:N), spoken to in text mode
//   KESTRO_SMS_COMMAND  a gateway command, split into words and never given
//                       to a shell; the words {number} and {text} are
//                       replaced by the number and the message; its exit
//                       status is the result (gammu-smsd-inject TEXT {number}
//                       -text {text})
//   KESTRO_SMS_COUNTRY  the country code put before the ten digits (default 1)
//   KESTRO_VERIFY=SMS   the menu's C sends a code even where the door could
//                       call back
// With both channels set the modem is used.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "door/board_upgrade.h"
#include "line/port_select.h"
#include "line/sms_text_mode.h"

namespace kestro {

class Clock;

constexpr const char* kVerifyVariable = "KESTRO_VERIFY";
constexpr const char* kSmsLineVariable = "KESTRO_SMS_LINE";
constexpr const char* kSmsCommandVariable = "KESTRO_SMS_COMMAND";
constexpr const char* kSmsCountryVariable = "KESTRO_SMS_COUNTRY";
// VERIFY.SMS, beside VERIFY.FON, relative to the door's directory.
constexpr const char* kSmsCountPath = "fon\\VERIFY.SMS";
constexpr int kSmsCodesPerDay = 3;        // to one number, from every node
constexpr int kSmsCodeMinutes = 10;       // a code is good this long after it was sent
constexpr int kSmsCodeTries = 5;
constexpr std::size_t kSmsMaxLength = 160;  // one GSM message

struct SmsSettings {
  bool text_first = false;          // KESTRO_VERIFY=SMS
  std::optional<LineTarget> line;   // KESTRO_SMS_LINE
  UpgradeCommand command;           // KESTRO_SMS_COMMAND
  std::string country = "1";        // KESTRO_SMS_COUNTRY
  // What is wrong with the variables, one line each (empty: nothing); a bad
  // channel or country leaves no channel.
  std::vector<std::string> errors;
  bool has_channel() const { return line.has_value() || command.set; }
};
SmsSettings sms_settings_from_env(const EnvLookup& getenv = {});

// "+" the country code and the ten digits of AAA-PPP-SSSS.
std::string sms_number(std::string_view country, std::string_view entered_number);

// The board's name as it can go into a GSM message: characters outside the
// GSM 7-bit alphabet that plain ASCII spells the same become blanks.
std::string gsm_text(std::string_view text);
// The message: names the board, holds the code and how long it is good;
// never longer than one GSM message.
std::string sms_message_text(std::string_view bbs_name, std::string_view code);

// How a sending went: ok, or why not (for the callers log and error log;
// it never holds the message).
struct SmsDelivery {
  bool ok = false;
  std::string describe;
};

// Sends the message on the board's channel. `wait` lets time pass while the
// door keeps its caller's line and timers going (false: stop).
SmsDelivery send_sms(const SmsSettings& settings, const std::string& number,
                     const std::string& text, Clock& clock, const SmsWait& wait);

}  // namespace kestro
