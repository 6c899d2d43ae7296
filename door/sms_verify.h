// The verification by text message: once the number has passed the
// screening, a 6-digit code goes to the caller's phone and he types it on
// this same session. A right code proves the number as a callback does, and
// the completion runs as after one.
#pragma once

#include <string>

#include "door/visit.h"

namespace kestro {

class TextVerification : private VisitRoom {
 public:
  explicit TextVerification(Visit& v) : VisitRoom(v) {}

  // Sends the visit's code and asks for it. Returns 1 when the caller goes
  // back to the menu (the message could not go, the number had its codes
  // for the day, the code expired); otherwise the program ends here (the
  // completion, five wrong codes, a lost caller).
  int run();
  // The visit's code ran out before: the caller is told so (and goes back
  // to the menu) before he types a number again.
  bool code_spent();

 private:
  // Counts the code against the number's day and sends it; false after the
  // caller was told why not and it was logged.
  bool send_code(const std::string& number);
  [[noreturn]] void too_many_wrong_codes();
  // The number as the caller typed it (the confirmation's form).
  std::string number_as_entered() const;
};

}  // namespace kestro
