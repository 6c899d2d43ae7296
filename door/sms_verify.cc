// The verification by text message: the code sent, told, asked for.
#include "door/sms_verify.h"

#include <array>
#include <cstring>
#include <string>

#include "door/board_upgrade.h"
#include "door/completion.h"
#include "door/sms_channel.h"
#include "formats/drop_info.h"
#include "formats/sms_count.h"
#include "platform/clock.h"
#include "platform/dos_path.h"

namespace kestro {

namespace {

// Proves a caller's number by a one-time code that is sent to his phone and typed back on the same
// session. run() makes the code, has send_code() count and send it, and then asks until it is
// right, expired or wrong too often. The code and the flags for expired and proven live in the
// Visit, so they outlast one run() and code_spent() can read them later. Each way out of the
// question loop forgets the code first.
constexpr const char* kCodePrompt = " Enter the CODE from your text message (dots will echo) =>  ";

// An empty stored code matches nothing; without that test an empty answer would equal an empty
// code and prove the number.
bool same_code(std::string_view typed, std::string_view code) {
  return !code.empty() && typed == code;
}

}  // namespace

std::string TextVerification::number_as_entered() const {
  // The long-distance entry counts only when the caller chose it, the configuration allows it and
  // he did not call the number local. run() uses the result for the screen alone; the message goes
  // to the number built by sms_number().
  const bool other_area = visit_.ld_answer == 'Y' && DoorConfig::yes(cfg_.allow_long_distance) &&
                          visit_.within_local_answer != 'Y';
  return other_area ? visit_.entered_number : visit_.local_number;
}

// Reads the flag that run() sets at expiry. run() does not test it, so this has to be asked before
// run() is entered again.
bool TextVerification::code_spent() {
  if (!v_.text_code_expired) return false;
  // One code a visit: once it has run out, this visit proves nothing more.
  color(12);
  print(" The code of this visit has expired - please call again to verify.");
  nl(2);
  color(14);
  write_log("     ** Text message CODE of this visit has EXPIRED");
  rt_.clear_input();
  rt_.door_pause();
  return true;
}

int TextVerification::run() {
  trace("verify_user() sends a code by text message");
  // A code left from an earlier run() of this visit is used again, for instance after a message
  // that could not go out.
  if (v_.text_code.empty()) {
    v_.text_code = make_one_time_code();
    if (v_.text_code.empty()) {
      error_entry("ERROR no random source for the text message code");
      color(12);
      print(" The text message could not be sent - please try again later.");
      nl(2);
      color(14);
      rt_.clear_input();
      rt_.door_pause();
      return 1;
    }
  }
  // Two forms of the number: this one is sent to and logged, the other is shown to the caller.
  const std::string number = sms_number(v_.sms.country, visit_.entered_number);
  const std::string shown = number_as_entered();
  rt_.door_cls();
  color(15);
  print(" Sending your verification code by text message to ( " + shown + " ) ..");
  nl(2);
  // send_code() has already told the caller why and logged it, so only the pause is left to do
  // here.
  if (!send_code(number)) {
    color(14);
    rt_.clear_input();
    rt_.door_pause();
    return 1;
  }
  color(14);
  print(" A text message with your code went to ( " + shown + " ).");
  nl();
  print(" Enter the 6-digit code within " + std::to_string(kSmsCodeMinutes) +
        " minutes; type R to have it sent once more.");
  nl();
  // Counted from the end of the sending, so a slow delivery costs the caller no time, and on the
  // monotonic clock, so setting the system time cannot move it.
  int64_t deadline = clock_.monotonic_ms() + int64_t{kSmsCodeMinutes} * 60 * 1000;
  bool resent = false;
  // The prompt is 60 characters long, so 59 blanks put the "(" over its last blank and the six
  // dashes over the six places where the code is typed.
  const std::string guide = std::string(std::strlen(kCodePrompt) - 1, ' ') + "(------)\r\n";

  rt_.clear_input();
  // The loop header has no increment: only a wrong answer raises the count, so asking for a resend
  // costs no try.
  for (int wrong = 0; wrong < kSmsCodeTries;) {
    trace("verify_user() asks for the text message code");
    rt_.echo_char = '.';
    nl();
    color(10);
    print(guide);
    color(14);
    print(kCodePrompt);
    rt_.clear_input();
    std::array<char, 8> typed{};
    rt_.door_line_input(typed, 6);
    rt_.echo_char = 0;
    // Tested before the answer is looked at, so a dropped call is not taken for a wrong code. Both
    // copies of the secret go first, because lost_carrier() ends the program.
    if (rt_.exit_pending) {
      explicit_bzero(typed.data(), typed.size());
      forget_secret(v_.text_code);
      trace("verify_user() jumps to lost_carrier()");
      lost_carrier();
    }
    std::string answer(typed.data());
    explicit_bzero(typed.data(), typed.size());
    // Lets a small "r" ask for the resend too; digits pass unchanged.
    for (char& c : answer)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    nl();
    if (answer == "R") {
      if (resent) {
        print(" The code has been sent once more already.");
        nl();
        continue;
      }
      // Set before the sending, so a failed attempt also uses up the one resend. The same code
      // goes out again, and the deadline moves only on success; otherwise the old one still holds.
      resent = true;
      trace("verify_user() sends the text message code once more");
      if (send_code(number)) {
        deadline = clock_.monotonic_ms() + int64_t{kSmsCodeMinutes} * 60 * 1000;
        color(14);
        print(" The code went once more to ( " + shown + " ).");
        nl();
      }
      color(14);
      continue;
    }
    // Comes before the comparison, so a right code typed too late is refused; one entered exactly
    // at the deadline still counts.
    if (clock_.monotonic_ms() > deadline) {
      explicit_bzero(answer.data(), answer.size());
      forget_secret(v_.text_code);
      v_.text_code_expired = true;
      color(12);
      print(" The code has expired: it was good for " + std::to_string(kSmsCodeMinutes) +
            " minutes.");
      nl(2);
      color(14);
      write_log("     ** Text message CODE EXPIRED");
      trace("verify_user() returns back to menu()");
      rt_.clear_input();
      rt_.door_pause();
      return 1;
    }
    // Only the result is kept, so the typed answer can be wiped before the right and the wrong
    // path part.
    const bool right = same_code(answer, v_.text_code);
    explicit_bzero(answer.data(), answer.size());
    if (right) {
      forget_secret(v_.text_code);
      write_log("     ** Number PROVEN by text message to " + number);
      // Set before Completion is built on the same Visit, so the flag stands when finish() runs.
      v_.proven_by_text = true;
      trace("verify_user() jumps to start_door2() after the text message");
      end(Completion(v_).finish());
    }
    ++wrong;
    color(12);
    print(" Incorrect code entered !!!");
    color(14);
    write_log("        Incorrect CODE Entered");
  }
  too_many_wrong_codes();
}

// The count is reserved before the message goes, and nothing here gives it back when the delivery
// then fails.
bool TextVerification::send_code(const std::string& number) {
  const SmsReserveResult count = reserve_sms_count(
      resolve_dos_path(kSmsCountPath), number, clock_.local_now(), kSmsCodesPerDay, clock_);
  if (count.status == SmsReserveStatus::limit) {
    color(12);
    print(" " + std::to_string(kSmsCodesPerDay) +
          " codes have gone to this number in the last 24 hours;");
    nl();
    print(" no more can be sent to it today - please try again tomorrow.");
    nl(2);
    write_log("     ** Text message REFUSED: " + std::to_string(kSmsCodesPerDay) + " codes to " +
              number);
    return false;
  }
  // Without a working count the daily limit cannot be kept, so nothing is sent.
  if (count.status == SmsReserveStatus::failed) {
    rt_.local_print("Error opening text message count file\r\n");
    error_entry("ERROR opening VERIFY.SMS - " + count.what + ": " + std::strerror(count.error));
    write_log("      ***** ERROR opening VERIFY.SMS *****");
    color(12);
    print(" The text message could not be sent - please try again later.");
    nl(2);
    return false;
  }
  std::string text = sms_message_text(cfg_.bbs_name, v_.text_code);
  // The callback waits through the door's own delay and returns false once an exit is pending,
  // which tells the sender that the caller is gone.
  const SmsDelivery d = send_sms(v_.sms, number, text, clock_, [this](int ms) {
    rt_.door_delay_ms(ms);
    return !rt_.exit_pending;
  });
  // The text holds the code, so it is wiped before the result is examined, on success and failure
  // alike.
  forget_secret(text);
  if (!d.ok) {
    write_log("     ** Text message NOT sent: " + d.describe);
    error_entry("ERROR text message to " + number + " - " + d.describe);
    rt_.local_print("Text message NOT sent: " + d.describe + "\r\n");
    color(12);
    print(" The text message could not be sent - please try again later.");
    nl(2);
    if (rt_.exit_pending) lost_carrier();
    return false;
  }
  write_log("     ** Text message with CODE sent to " + number);
  return true;
}

// The first delay leaves the goodbye time to reach the caller before DTR drops the line; DTR is
// raised again after the second. Log, exit reason and statistics must come before end(), which
// does not return.
void TextVerification::too_many_wrong_codes() {
  forget_secret(v_.text_code);
  color(14);
  nl(2);
  print(" Sorry too many Failed Code Attempts ............... goodbye !!");
  rt_.door_delay(2);
  rt_.door_dtr_off();
  rt_.door_delay(5);
  rt_.door_dtr_on();
  write_log("     ** Verify ABORTED due to CODE FAILURE");
  log_disconnect();
  rt_.exit_reason = 5;
  run_stats_updater();
  trace("verify_user() ends and Kestro closes - code failure");
  end(0);
}

}  // namespace kestro
