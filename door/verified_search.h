// The verified-number searches: the number entered and the caller's name
// looked up in VERIFY.FON, and what the duplicate policy makes of a match.
#pragma once

#include <string_view>

#include "door/visit.h"
#include "formats/verify_fon.h"

namespace kestro {

class VerifiedSearch : private VisitRoom {
 public:
  explicit VerifiedSearch(Visit& v) : VisitRoom(v) {}

  // Each returns when the caller may go on; a refused duplicate or a
  // database that cannot be read ends the visit.
  void search_verified_number();
  void search_verified_name(std::string_view name);

 private:
  [[noreturn]] void duplicate_refused(bool name_search);
  // VERIFY.FON could not be opened or read for the name search.
  [[noreturn]] void name_database_failed(int err);
  // The Working indicator driven by a scan of VERIFY.FON as it goes.
  VerifyProgress working_driver();
};

}  // namespace kestro
