// Names of the line's I/O results, for the door's trace and error-log lines.
#include "line/line.h"

namespace kestro {

const char* to_string(IoStatus status) {
  switch (status) {
    case IoStatus::ok: return "ok";
    case IoStatus::would_block: return "would block";
    case IoStatus::closed: return "closed";
    case IoStatus::error: return "error";
  }
  return "?";
}

}  // namespace kestro
