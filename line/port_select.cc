// Port option parsing, the COM-to-device mapping with its DOS_COMn
// overrides, and opening the chosen backend.
#include "line/port_select.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/clock.h"
#include "line/line_ip232.h"
#include "line/line_stdio.h"
#include "line/line_telnet.h"
#include "line/line_termios.h"

namespace kestro {

namespace {

// Turns a port option or a drop file's COM number into an open caller line. choose_port makes a
// PortChoice, resolve_line maps it to a LineTarget (a DOS_COMn value wins over the ttyS device),
// and open_target opens the backend for that target's kind. The dial-out line takes the same last
// step but gets its target from its own variable. Failures travel as error text beside an empty
// target or line, and a syntax error as a code in PortChoice that resolve_line turns into text.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Cuts the text to its first kPortOptionLook characters before raising the case, so whatever lies
// beyond that is invisible to the option parser. The unsigned char cast matters because toupper is
// undefined for negative values.
std::string upper_look(std::string_view text) {
  std::string s(text.substr(0, kPortOptionLook));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keeps from_option set, so a malformed option still counts as given.
PortChoice syntax_error() {
  PortChoice p;
  p.from_option = true;
  p.error = kPortSyntaxError;
  return p;
}

// A decimal number of 1 to max_digits digits and nothing else.
std::optional<long> decimal(std::string_view s, size_t max_digits) {
  // The digit limit also keeps the sum from overflowing: the longest number asked for here has 9
  // digits, which fits an int as well. Signs and blanks are refused.
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<std::string> process_getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The COM number of the ttySn whose sysfs "port" file holds the address.
int com_of_address(uint16_t address, const std::string& sysfs_dir) {
  // Returns 0 when nothing matches; that cannot be mistaken for a port, since ttyS0 is COM1.
  DIR* dir = opendir(sysfs_dir.c_str());
  if (dir == nullptr) return 0;
  std::vector<int> numbers;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(0, 4, "ttyS") == 0) {
      if (auto n = decimal(std::string_view(name).substr(4), 3)) numbers.push_back(int(*n));
    }
  }
  closedir(dir);
  // readdir gives no particular order; sorting makes the lowest ttyS number win if two report the
  // same address.
  std::sort(numbers.begin(), numbers.end());
  for (int n : numbers) {
    std::ifstream f(sysfs_dir + "/ttyS" + std::to_string(n) + "/port");
    std::string text;
    if (!(f >> text)) continue;
    char* end = nullptr;
    errno = 0;
    // Base 16 takes the text with or without a 0x prefix: "0x3F8" in ttyS0's file matches address
    // 3F8h and gives COM1. Trailing characters rule the entry out.
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (errno == 0 && end != text.c_str() && *end == '\0' && v == address) return n + 1;
  }
  return 0;
}

}  // namespace

// ---- choosing ---------------------------------------------------------------------

bool is_port_option(std::string_view text) {
  return upper_look(text).find("PORT") != std::string::npos;
}

// Splits at the two colons: "PORT:3F8:4" gives address 3F8h and IRQ 4, while "PORT:F:2" gives
// FOSSIL port 2. The word before the first colon is not checked here; is_port_option has looked
// for it.
PortChoice parse_port_option(std::string_view text) {
  const std::string s = upper_look(text);
  const std::string_view head = std::string_view(s).substr(0, kPortOptionColons);
  // Exactly two colons must lie in the head, so both find calls below succeed. A further colon
  // past the head ends up in the last field, where decimal refuses it.
  if (std::count(head.begin(), head.end(), ':') != 2) return syntax_error();
  const size_t c1 = s.find(':');
  const size_t c2 = s.find(':', c1 + 1);
  const std::string_view sv = s;
  const std::string_view address = sv.substr(c1 + 1, c2 - c1 - 1);
  const std::string_view rest = sv.substr(c2 + 1);

  PortChoice p;
  p.from_option = true;
  // Tested before the hex check because F is a hex digit too: an address field starting with F is
  // always taken as FOSSIL.
  if (!address.empty() && address[0] == 'F') {
    const auto n = decimal(rest, 1);
    if (!n || *n < 1) return syntax_error();
    p.fossil = true;
    p.com = static_cast<int>(*n);
    return p;
  }
  // Four hex digits at most, so the value fits the 16-bit base_address.
  if (address.empty() || address.size() > 4 || !std::all_of(address.begin(), address.end(), is_hex))
    return syntax_error();
  const auto irq = decimal(rest, 2);
  if (!irq || *irq >= 8) return syntax_error();
  p.base_address = static_cast<uint16_t>(std::strtoul(std::string(address).c_str(), nullptr, 16));
  p.irq = static_cast<int>(*irq);
  // An address that is not in the table leaves com unset, and resolve_line then searches sysfs for
  // it.
  for (const auto& sp : kStandardPorts)
    if (sp.base_address == p.base_address) {
      p.com = sp.com;
      break;
    }
  return p;
}

// A number missing from kStandardPorts gives back a default PortChoice with no error code.
PortChoice port_from_com(int com_port) {
  PortChoice p;
  for (const auto& sp : kStandardPorts)
    if (sp.com == com_port) {
      p.com = sp.com;
      p.base_address = sp.base_address;
      p.irq = sp.irq;
    }
  return p;
}

// A malformed option is returned as an error and does not fall back on the drop file's port.
PortChoice choose_port(std::string_view option, int drop_com_port) {
  if (is_port_option(option)) return parse_port_option(option);
  return port_from_com(drop_com_port);
}

// ---- resolving --------------------------------------------------------------------

std::string LineTarget::describe() const {
  switch (kind) {
    case Kind::device: return device;
    case Kind::ip232: return "ip232:" + host + ":" + std::to_string(tcp_port);
    case Kind::fd: return "fd:" + std::to_string(fd);
    case Kind::stdio: return "stdio";
  }
  return {};
}

ResolvedLine resolve_line(const PortChoice& choice, const LineOptions& options) {
  if (choice.error != 0) return {std::nullopt, "port syntax error"};
  if (!choice.active()) return {std::nullopt, "no serial port selected"};
  int com = choice.com;
  if (com == 0) {
    com = com_of_address(choice.base_address, options.sysfs_tty_dir);
    if (com == 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "no serial port at address %Xh", choice.base_address);
      return {std::nullopt, buf};
    }
  }

  LineTarget t;
  t.com = com;
  const std::string var = "DOS_COM" + std::to_string(com);
  const auto value = options.getenv ? options.getenv(var) : process_getenv(var);
  // An empty variable counts as unset. COM numbers start at 1 and ttyS at 0, so COM2 becomes
  // ttyS1.
  if (!value || value->empty()) {
    t.kind = LineTarget::Kind::device;
    t.device = options.dev_dir + "/ttyS" + std::to_string(com - 1);
    return {t, {}};
  }
  if (std::string error = parse_line_value(var, *value, t); !error.empty())
    return {std::nullopt, error};
  return {t, {}};
}

// Returns an empty string on success and the error text otherwise; t is changed only on success,
// and its com is left alone. The prefixes are case-sensitive, "stdio" is not.
std::string parse_line_value(const std::string& var, const std::string& v, LineTarget& t) {
  if (v.compare(0, 6, "ip232:") == 0) {
    const std::string spec = v.substr(6);
    // The last colon splits off the port, so an IPv6 host may hold colons itself: "[::1]:2323"
    // gives host "::1" and port 2323.
    const size_t colon = spec.rfind(':');
    const auto port = colon == std::string::npos ? std::nullopt
                                                 : decimal(std::string_view(spec).substr(colon + 1), 5);
    std::string host = colon == std::string::npos ? std::string() : spec.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    if (host.empty() || !port || *port < 1 || *port > 65535)
      return var + "=" + v + ": expected ip232:HOST:PORT";
    t.kind = LineTarget::Kind::ip232;
    t.host = host;
    t.tcp_port = static_cast<uint16_t>(*port);
    return {};
  }
  if (v.compare(0, 3, "fd:") == 0) {
    const auto n = decimal(std::string_view(v).substr(3), 9);
    if (!n) return var + "=" + v + ": expected fd:N";
    t.kind = LineTarget::Kind::fd;
    t.fd = static_cast<int>(*n);
    return {};
  }
  if (upper_look(v) == "STDIO") {
    t.kind = LineTarget::Kind::stdio;
    return {};
  }
  if (v.empty() || v[0] != '/')
    return var + "=" + v + ": expected a device path, ip232:HOST:PORT, fd:N or stdio";
  t.kind = LineTarget::Kind::device;
  t.device = v;
  return {};
}

ResolvedLine resolve_dialout(const LineOptions& options) {
  const std::string var = kDialoutVariable;
  const auto value = options.getenv ? options.getenv(var) : process_getenv(var);
  // No target with an empty error means that no dial-out line is configured, as opposed to a bad
  // value; open_dialout supplies a text for it.
  if (!value || value->empty()) return {std::nullopt, {}};
  LineTarget t;
  if (std::string error = parse_line_value(var, *value, t); !error.empty())
    return {std::nullopt, error};
  if (t.kind == LineTarget::Kind::stdio)
    return {std::nullopt, var + "=" + *value + ": the dial-out line must be a modem"};
  return {t, {}};
}

OpenedLine open_dialout(Clock& clock, const LineOptions& options) {
  ResolvedLine r = resolve_dialout(options);
  if (!r.target) return {nullptr, r.error.empty() ? "no dial-out line" : r.error, std::nullopt};
  return open_target(*r.target, kDialoutVariable, clock);
}

OpenedLine open_line(const PortChoice& choice, Clock& clock, const LineOptions& options) {
  ResolvedLine r = resolve_line(choice, options);
  if (!r.target) return {nullptr, r.error, std::nullopt};
  return open_target(*r.target, "COM" + std::to_string(r.target->com), clock);
}

StdioCaller open_stdio_caller(int in_fd, int out_fd) {
  StdioCaller out;
  int type = 0;
  socklen_t len = sizeof type;
  struct stat in_st {}, out_st {};
  // Equal device and inode numbers show that both descriptors are the same stream socket, which is
  // then spoken to as telnet. Pipes and terminals fail getsockopt and go to StdioLine.
  const bool one_socket = getsockopt(in_fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
                          type == SOCK_STREAM && fstat(in_fd, &in_st) == 0 &&
                          fstat(out_fd, &out_st) == 0 && in_st.st_dev == out_st.st_dev &&
                          in_st.st_ino == out_st.st_ino;
  if (one_socket) {
    // The line gets its own copy, numbered 3 or higher, so closing it leaves the standard
    // descriptors open. If adopt fails, the copy is closed here.
    const int fd = fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      out.error = std::string("cannot copy the socket on standard input: ") + std::strerror(errno);
      return out;
    }
    TelnetLine::Opened o = TelnetLine::adopt(fd);
    if (!o.line) {
      ::close(fd);
      out.error = "standard input: " + o.error;
      return out;
    }
    out.line = std::move(o.line);
    out.telnet = true;
    return out;
  }
  StdioLine::Opened o = StdioLine::open(in_fd, out_fd);
  out.line = std::move(o.line);
  out.error = std::move(o.error);
  return out;
}

OpenedLine open_target(const LineTarget& t, const std::string& label, Clock& clock) {
  OpenedLine out{nullptr, {}, t};
  switch (t.kind) {
    case LineTarget::Kind::stdio: {
      StdioCaller o = open_stdio_caller();
      out.line = std::move(o.line);
      out.error = o.error;
      break;
    }
    case LineTarget::Kind::device: {
      TermiosLine::Opened o = TermiosLine::open_device(t.device);
      out.line = std::move(o.line);
      out.error = o.error;
      break;
    }
    case LineTarget::Kind::ip232: {
      Ip232Line::Opened o = Ip232Line::connect(t.host, t.tcp_port, clock);
      out.line = std::move(o.line);
      out.error = o.error;
      break;
    }
    case LineTarget::Kind::fd: {
      // Probes the number first, so a descriptor that was never passed open gets its own message.
      // Then a terminal goes to TermiosLine and a stream socket to Ip232Line, not to telnet as on
      // standard input.
      if (fcntl(t.fd, F_GETFD) < 0) {
        out.error = "not an open descriptor";
        break;
      }
      if (isatty(t.fd)) {
        TermiosLine::Opened o = TermiosLine::adopt(t.fd);
        out.line = std::move(o.line);
        out.error = o.error;
        break;
      }
      int type = 0;
      socklen_t len = sizeof type;
      if (getsockopt(t.fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM) {
        Ip232Line::Opened o = Ip232Line::adopt(t.fd, clock);
        out.line = std::move(o.line);
        out.error = o.error;
        break;
      }
      out.error = "neither a terminal nor a stream socket";
      break;
    }
  }
  // Puts the label before the backend's text; kinds other than a device also get their
  // description, as in "COM1 (fd:5): not an open descriptor".
  if (!out.line) {
    out.error = t.kind == LineTarget::Kind::device
                    ? label + ": " + out.error
                    : label + " (" + t.describe() + "): " + out.error;
  }
  return out;
}

}  // namespace kestro
