// ErrorLog: stamps and appends door texts to ksterror.log.
#include "door/error_log.h"

#include "door/door_texts.h"
#include "formats/bytes.h"
#include "platform/clock.h"

namespace kestro {

std::string ErrorLog::entry(std::string_view text) const {
  std::string out = error_log_stamp(clock_.local_now());
  out.append(text);
  return out;
}

int ErrorLog::write(std::string_view text) {
  const std::string data = entry(text);
  AppendOptions options;
  options.lock_length = static_cast<std::int64_t>(data.size());
  last_ = locked_append(path_, data, options, clock_);
  return last_.ok() ? 0 : 1;
}

int ErrorLog::error(std::string_view text) {
  // The text may hold what a caller, a modem or a board gave (a name, a
  // result word, a path): a CR or LF of its own would split the entry.
  std::string t = blank_control_bytes(text);
  t += "\n\r";
  return write(t);
}

void ErrorLog::trace(std::string_view text) {
  if (!trace_mode) return;
  (void)error(text);
}

}  // namespace kestro
