// A screening list (areacode.fon, prefix.fon, prefixld.fon) of any content,
// searched for a code taken from the input.
#include "door/screening.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  const std::string_view all = fuzz::text(data, size);
  const std::string_view code = all.substr(0, std::min<size_t>(3, all.size()));
  const std::string_view list = all.substr(code.size());
  for (std::string_view line : split_lines(list)) {
    (void)toll_type_of_line(line);
    (void)found_line_text(line);
  }
  if (const auto hit = find_code_line(list, code)) {
    fuzz::check(hit->data() >= list.data() && hit->data() + hit->size() <= list.data() + list.size(),
                "the line found is part of the list");
  }
  (void)valid_entered_number(all);
  (void)day_index(all);
  return 0;
}
