// How the runtime reaches the platform for its port and its files: the port
// option or the drop file's COM port turned into a line to open, and DOS
// paths turned into local ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/door_runtime.h"

namespace kestro {

class Line;

// The port a remote visit uses, as chosen at start-up.
struct PortRequest {
  bool active = false;    // false: no port (com_port outside 1-4, no option)
  bool fossil = false;    // PORT:F:n
  uint16_t base = 0;      // DOS base address (for traces and the status rows)
  int irq = 0;
  int com_number = 0;     // COMn the line stands for; 0 when only the address is known
};

// Parses the port option (upper-cased, at most 15 characters, empty for
// none) or, without one, the drop file's com_port. Errors: kPortSyntax (7),
// kNoFossil (8).
[[nodiscard]] StartupError parse_port_request(std::string_view option, int com_port,
                                              PortRequest& out);

// Opens the line the request names; null when it cannot be opened.
std::unique_ptr<Line> open_port_line(const PortRequest& port);

// A DOS path from a command line or a door to the local file it names.
std::string resolve_path(const std::string& dos_path);

}  // namespace kestro
