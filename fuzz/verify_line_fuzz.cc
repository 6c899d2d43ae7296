// One VERIFY.FON line and its verification stamp, as a hand edit may leave
// them.
#include "formats/verify_fon.h"
#include "fuzz/fuzz_support.h"

// Runs the whole input as one line through the parsers and matchers; two results are checked, the
// other calls need only return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  const std::string_view line = fuzz::text(data, size);
  if (const auto e = parse_verify_line(line)) {
    fuzz::check(e->line().size() == kVerifyLineSize, "an entry is one whole line");
  }
  (void)parse_verify_datetime(line);
  (void)is_well_formed_verify_line(line);
  (void)verify_line_name(line);
  (void)verify_line_phone_is(line, "813-555-0123");
  (void)verify_line_name_is(line, "JOHN DOE");
  const std::string stored = terminated_verify_line(line);
  // The size test must come first: on a one-byte string, size() - 2 wraps round and substr throws.
  fuzz::check(stored.size() >= 2 && stored.substr(stored.size() - 2) == "\r\n",
              "a stored line ends in CR LF");
  return 0;
}
