// Number entry and screening: the caller types his number (`verify_user`),
// it is checked (`check_entry`) and screened against the area-code, prefix
// and toll-prefix lists and the calling window, then handed to the
// verified-number searches, the callback dialer and the completion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "door/visit.h"

namespace kestro {

class NumberEntry : private VisitRoom {
 public:
  explicit NumberEntry(Visit& v) : VisitRoom(v) {}

  // 1: back to the menu (the number was not taken); otherwise the visit
  // ends from here.
  int verify_user();
  // Ends the visit when a long-distance call is outside the calling window.
  void check_ld_time();

 private:
  int check_entry();
  void show_one_time_code();
  // The dial-out line opened and its modem reset before any callback is
  // announced; false (told, logged, back to the menu) when it does not answer.
  bool prepare_dialout();
  void report_dialout_unavailable(const std::string& error);
  // The announcement of a callback on the dial-out line, as true for the
  // caller's connection.
  void announce_callback();
  void reset_numbers();
  // Reads a screening list; false when it cannot be opened (errno in *err).
  bool read_list(const char* dos_path, std::string& content, int& err);
  // The first line of the list starting with `code`, with the Working
  // indicator run over the lines read.
  std::optional<std::string_view> search_list(std::string_view content, std::string_view code);
  [[noreturn]] void list_open_failed(int which, int err);
  void search_area_codes(std::string_view area);
  void search_prefixes(std::string_view prefix);
  void search_toll_prefixes(std::string_view prefix);
};

}  // namespace kestro
