// Port option parsing and the platform calls behind the port and the paths.
#include "runtime/port_open.h"

#include <algorithm>

#include "platform/dos_path.h"
#include "platform/line.h"

namespace kestro {

namespace {

// Turns a port option and a COM number into a PortRequest, using a table of base addresses and
// interrupts for COM1 to COM4. An option without "PORT" leaves the choice to the COM number;
// otherwise the two fields after the colons decide. The path helper just forwards to the DOS path
// resolver.
struct StandardPort {
  uint16_t base;
  int irq;
};
constexpr StandardPort kStandardPorts[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The request is reset first and stays inactive on an error. Without "PORT", a COM number outside
// 1 to 4 succeeds with an inactive request.
StartupError parse_port_request(std::string_view option, int com_port, PortRequest& out) {
  out = PortRequest{};
  option = option.substr(0, 15);
  if (option.find("PORT") == std::string_view::npos) {
    if (com_port >= 1 && com_port <= 4) {
      out.active = true;
      out.com_number = com_port;
      out.base = kStandardPorts[com_port - 1].base;
      out.irq = kStandardPorts[com_port - 1].irq;
    }
    return StartupError::kNone;
  }
  const std::string_view head = option.substr(0, 12);
  if (std::count(head.begin(), head.end(), ':') != 2) return StartupError::kPortSyntax;
  const size_t first = option.find(':');
  const size_t second = option.find(':', first + 1);
  const std::string_view address = option.substr(first + 1, second - first - 1);
  const std::string_view irq_text = option.substr(second + 1);
  if (!address.empty() && address[0] == 'F') {
    // PORT:F:n, the FOSSIL's port n - 1, which is COMn here.
    if (irq_text.empty() || irq_text[0] < '1' || irq_text[0] > '9') return StartupError::kNoFossil;
    out.active = true;
    out.fossil = true;
    out.com_number = irq_text[0] - '0';
    // Ports 5 to 9 have no table entry and keep the default base and interrupt.
    if (out.com_number <= 4) {
      out.base = kStandardPorts[out.com_number - 1].base;
      out.irq = kStandardPorts[out.com_number - 1].irq;
    }
    return StartupError::kNone;
  }
  // Reads up to four upper-case hex digits and stops at the first other character: "3F8" gives (3
  // * 16 + 15) * 16 + 8 = 1016.
  int base = 0;
  for (size_t i = 0; i < address.size() && i < 4 && hex_value(address[i]) >= 0; ++i) {
    base = base * 16 + hex_value(address[i]);
  }
  int irq = 0;
  for (size_t i = 0; i < irq_text.size() && i < 2 && irq_text[i] >= '0' && irq_text[i] <= '9'; ++i) {
    irq = irq * 10 + (irq_text[i] - '0');
  }
  if (irq >= 8) return StartupError::kPortSyntax;
  out.active = true;
  out.base = static_cast<uint16_t>(base);
  out.irq = irq;
  // "PORT:2F8:3" matches the second entry and becomes COM2; an address outside the table leaves
  // com_number at its default.
  for (int n = 0; n < 4; ++n) {
    if (kStandardPorts[n].base == base) out.com_number = n + 1;
  }
  return StartupError::kNone;
}

std::unique_ptr<Line> open_port_line(const PortRequest&) { return nullptr; }

std::string resolve_path(const std::string& dos_path) { return resolve_dos_path(dos_path); }

}  // namespace kestro
