// One text message through a GSM modem in text mode (3GPP TS 27.005), on any
// Line (a USB stick on /dev/ttyUSB0, an ip232 emulator, a descriptor passed
// open).
//
// The dialogue, each command ended by CR and answered by lines framed CR LF:
//   AT                    -> OK             the modem is there
//   AT+CPIN?              -> +CPIN: READY   anything else (SIM PIN, SIM PUK)
//                            OK             is the sysop's to mend, never ours
//   AT+CMGF=1             -> OK             text mode
//   AT+CMGS="+<number>"   -> "> "           the modem takes the text
//   <text> Ctrl-Z (1Ah)   -> +CMGS: <n>     the network took it (reference n)
//                            OK
// "+CMS ERROR: <n>", "+CME ERROR: <n>" or "ERROR" at any step is a failure
// named by its step and code. Echoed command lines and unsolicited lines
// (RING, +CMTI) are passed over. Every wait is bounded; the network may take
// a minute to answer the message itself.
//
// The text is never part of a result, so nothing that reports a result can
// show it (it holds a code the caller must prove he received).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestro {

class Clock;
class Line;

struct SmsTimeouts {
  int64_t command_ms = 5000;   // AT, AT+CPIN?, AT+CMGF=1: each one's OK
  int64_t prompt_ms = 10000;   // AT+CMGS: the "> " prompt
  int64_t submit_ms = 90000;   // the text: +CMGS and OK from the network
};

enum class SmsSendStatus : uint8_t {
  sent,        // +CMGS: <n> and OK
  sim_locked,  // AT+CPIN? answered something else than READY
  cms_error,   // +CMS ERROR: <n> (code)
  cme_error,   // +CME ERROR: <n> (code)
  refused,     // ERROR
  no_answer,   // the step's wait ran out
  line_lost,   // the line closed or failed
  stopped,     // the caller's wait said stop
};

struct SmsSendResult {
  SmsSendStatus status = SmsSendStatus::no_answer;
  std::string step;       // "AT+CMGF=1", "AT+CMGS", "the message"
  int code = -1;          // the +CMS / +CME ERROR number
  int reference = -1;     // +CMGS: <n>
  std::string pin_state;  // what +CPIN: said instead of READY
  int64_t waited_ms = 0;  // the bound that ran out (no_answer)
  bool ok() const { return status == SmsSendStatus::sent; }
  // "sent (message reference 7)", "+CMS ERROR: 500 to the message",
  // "the SIM asks for SIM PIN (AT+CPIN?)", "no answer to AT within 5 s".
  std::string describe() const;
};

// Lets `ms` milliseconds pass while the program keeps its other work going;
// false stops the send (the program must end).
using SmsWait = std::function<bool(int ms)>;

// Sends `text` (the modem's character set: plain ASCII) to `number`
// ("+18135550123") over `line`, raising DTR first. Time is read from
// `clock`; every pause goes through `wait`.
SmsSendResult send_text_message(Line& line, std::string_view number, std::string_view text,
                                Clock& clock, const SmsWait& wait, const SmsTimeouts& timeouts = {});

}  // namespace kestro
