// The text message's channel, number, text and sending.
#include "door/sms_channel.h"

#include <fcntl.h>

#include <cstdlib>

#include "line/line.h"
#include "platform/clock.h"

namespace kestro {

namespace {

std::optional<std::string> process_getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

}  // namespace

SmsSettings sms_settings_from_env(const EnvLookup& getenv_in) {
  const EnvLookup getenv = getenv_in ? getenv_in : EnvLookup(process_getenv);
  SmsSettings s;
  if (const auto v = getenv(kVerifyVariable); v && !v->empty()) {
    const std::string word = upper(*v);
    if (word == "SMS") {
      s.text_first = true;
    } else if (word != "CALLBACK") {
      s.errors.push_back(std::string(kVerifyVariable) + "=" + *v + ": not SMS or CALLBACK");
    }
  }
  bool country_ok = true;
  if (const auto v = getenv(kSmsCountryVariable); v && !v->empty()) {
    if (all_digits(*v) && v->size() <= 3 && (*v)[0] != '0') {
      s.country = *v;
    } else {
      country_ok = false;
      s.errors.push_back(std::string(kSmsCountryVariable) + "=" + *v +
                         ": not a country code (1 to 3 digits)");
    }
  }
  if (const auto v = getenv(kSmsLineVariable); v && !v->empty()) {
    LineTarget t;
    if (std::string error = parse_line_value(kSmsLineVariable, *v, t); !error.empty()) {
      s.errors.push_back(error);
    } else if (t.kind == LineTarget::Kind::stdio ||
               (t.kind == LineTarget::Kind::fd && t.fd >= 0 && t.fd <= 2)) {
      // The door's standard descriptors are its caller's terminal or the
      // board's: the AT commands (and the code) would go there.
      s.errors.push_back(std::string(kSmsLineVariable) + "=" + *v + ": the line must be a modem");
    } else {
      s.line = t;
    }
  }
  s.command = command_from_variable(kSmsCommandVariable, getenv);
  if (s.command.set) {
    // Without the number as a word of its own the gateway cannot reach the
    // caller's phone, yet its status 0 would tell him the code went there.
    bool number = false;
    for (const std::string& w : s.command.args) number = number || w == "{number}";
    if (!number) {
      s.errors.push_back(std::string(kSmsCommandVariable) + "=" + s.command.text +
                         ": no {number} word (the number is a word of its own)");
      s.command = UpgradeCommand{};
    }
  }
  if (!country_ok) {
    s.line.reset();
    s.command = UpgradeCommand{};
  }
  return s;
}

std::string sms_number(std::string_view country, std::string_view entered_number) {
  std::string out = "+" + std::string(country);
  for (char c : entered_number)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string gsm_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The GSM alphabet has these ASCII characters at codes of its own, or
    // only through its escape table (two characters' room): they and every
    // non-ASCII byte become blanks.
    const bool plain = c >= 0x20 && c < 0x7F && std::string_view("[\\]^`{|}~").find(ch) ==
                                                    std::string_view::npos;
    out += plain ? ch : ' ';
  }
  return out;
}

std::string sms_message_text(std::string_view bbs_name, std::string_view code) {
  std::string name = gsm_text(bbs_name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  const std::string tail = "your verification code is " + std::string(code) + ". It is good for " +
                           std::to_string(kSmsCodeMinutes) + " minutes.";
  if (name.empty()) return "Y" + tail.substr(1);
  const size_t room = kSmsMaxLength - tail.size() - 2;
  if (name.size() > room) name.resize(room);
  return name + ": " + tail;
}

SmsDelivery send_sms(const SmsSettings& settings, const std::string& number,
                     const std::string& text, Clock& clock, const SmsWait& wait) {
  SmsDelivery out;
  if (settings.line) {
    // An inherited descriptor is the board's for the whole visit: the send
    // works on a copy of it, so closing the line after one message leaves
    // it open for the next (the resend, another C).
    LineTarget target = *settings.line;
    if (target.kind == LineTarget::Kind::fd && ::fcntl(target.fd, F_GETFD) >= 0)
      target.fd = ::fcntl(target.fd, F_DUPFD_CLOEXEC, 3);
    OpenedLine opened = open_target(target, kSmsLineVariable, clock);
    if (!opened.line) {
      out.describe = opened.error;
      return out;
    }
    const SmsSendResult r = send_text_message(*opened.line, number, text, clock, wait);
    opened.line->close();
    out.ok = r.ok();
    out.describe = r.describe();
    return out;
  }
  if (settings.command.set) {
    const UpgradeCommandRun r = run_board_command(settings.command, {}, clock, [&](const std::string& w) {
      if (w == "{number}") return number;
      if (w == "{text}") return text;
      return w;
    }, wait);
    out.ok = r.ok();
    out.describe = r.describe();
    return out;
  }
  out.describe = "no channel set";
  return out;
}

}  // namespace kestro
