// A callers-log line from any text: always 62 characters and CR LF.
#include "formats/callers_log.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  const std::string_view t = fuzz::text(data, size);
  for (const std::string& line :
       {format_callers_line(t), format_callers_info(t), format_callers_event(t),
        format_callers_error(t)}) {
    fuzz::check(line.size() == 64 && line.substr(62) == "\r\n", "64 bytes ending CR LF");
  }
  return 0;
}
