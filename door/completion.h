// The completion of a callback (or of a local test verification): the
// password, the entry added to VERIFY.FON, the user-record upgrade
// (`display_info`), the logs and NODETALY.
#pragma once

#include "door/visit.h"

namespace kestro {

class Completion : private VisitRoom {
 public:
  explicit Completion(Visit& v) : VisitRoom(v) {}

  // Returns the exit code of a visit that goes back to the board, or ends
  // the visit itself.
  int complete();
  // What follows a proof of the number (the right password on the new call,
  // or the code of a text message): the VERIFY.FON entry, the minutes, the
  // record, the logs, and the way out. Same results as complete().
  int finish();

 private:
  void check_uart_irq();
  void password_check();
  void write_fon();
  void display_info();
};

}  // namespace kestro
