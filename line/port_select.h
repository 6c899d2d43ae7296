// Which line a port means: the port option of the door's command line
// ("PORT:AAAA:X", "PORT:F:n") or the drop file's COM port, and the Linux line
// behind it.
//
// COM1-COM4, and the standard addresses 3F8h, 2F8h, 3E8h, 2E8h, are
// /dev/ttyS0-/dev/ttyS3 as Linux numbers them; another address is the ttySn
// whose /sys/class/tty/ttySn/port holds it; PORT:F:n is COMn through the same
// interface. The environment variable DOS_COMn overrides the line of COMn:
//   DOS_COM2=/dev/ttyUSB0          a serial device (termios)
//   DOS_COM2=ip232:127.0.0.1:2323  a modem emulator listening there (ip232)
//   DOS_COM2=fd:5                  a descriptor passed open: a terminal is
//                                  driven by termios, a connected stream
//                                  socket speaks ip232
//   DOS_COM2=stdio                 the caller on the door's own standard
//                                  input and output (line_stdio.h)
// The callback's dial-out line, when the caller is not on a modem line of
// the door's own, is named by KESTRO_DIALOUT in the same forms (a device
// path, ip232:HOST:PORT, fd:N; not stdio, which is no modem).
// The DOS base address and IRQ are kept as chosen, for trace lines and the
// port status screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "line/line.h"

namespace kestro {

class Clock;

constexpr int kPortSyntaxError = 7;       // "Port syntax error: USAGE: ..."
constexpr size_t kPortOptionLook = 15;    // characters of the option looked at
constexpr size_t kPortOptionColons = 12;  // both ":" must lie within these

struct PortChoice {
  int com = 0;                // COM number 1-9; 0: none known (yet)
  uint16_t base_address = 0;  // the UART's DOS base address; 0 with FOSSIL or no port
  int irq = 0;                // its DOS IRQ (0-7)
  bool fossil = false;        // PORT:F:n
  bool from_option = false;   // chosen by a port option, not the drop file
  int error = 0;              // 0, or kPortSyntaxError

  // A line is to be opened: a COM number, a FOSSIL port or an address.
  bool active() const { return error == 0 && (com > 0 || base_address != 0); }
  int fossil_port() const { return fossil ? com - 1 : -1; }  // the driver's DX
  int interrupt_vector() const { return irq + 8; }
  uint8_t mask_bit() const { return static_cast<uint8_t>(1u << (irq & 7)); }
};

struct StandardPort {
  int com;
  uint16_t base_address;
  int irq;
};
inline constexpr StandardPort kStandardPorts[4] = {
    {1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 4}, {4, 0x2E8, 3}};

// The text is a port option: its first 15 characters, upper-cased, hold "PORT".
bool is_port_option(std::string_view text);
// Parses a port option (is_port_option true). Exactly two ":" within the first
// 12 characters; "PORT:AAAA:X" with AAAA 1-4 hex digits and X 1-2 decimal
// digits below 8, or an address part beginning with F: PORT:F:n, n one digit
// 1-9. Anything else gives error 7.
PortChoice parse_port_option(std::string_view text);
// The drop file's COM port: 1-4 a standard port; anything else no port.
PortChoice port_from_com(int com_port);
// The option when it is one, else the drop file's port.
PortChoice choose_port(std::string_view option, int drop_com_port);

// Where a line's surroundings come from; tests replace them.
struct LineOptions {
  // Environment lookup (DOS_COMn); unset: the process environment.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  std::string sysfs_tty_dir = "/sys/class/tty";
  std::string dev_dir = "/dev";
};

struct LineTarget {
  enum class Kind : uint8_t { device, ip232, fd, stdio };
  Kind kind = Kind::device;
  int com = 0;             // the COM number it was found for
  std::string device;      // device
  std::string host;        // ip232
  uint16_t tcp_port = 0;   // ip232
  int fd = -1;             // fd
  std::string describe() const;  // "/dev/ttyS1", "ip232:127.0.0.1:2323", "fd:5", "stdio"
};

struct ResolvedLine {
  std::optional<LineTarget> target;  // empty on error
  std::string error;
};

// Decides the Linux line of an active choice without opening anything.
[[nodiscard]] ResolvedLine resolve_line(const PortChoice& choice, const LineOptions& options = {});

struct OpenedLine {
  std::unique_ptr<Line> line;  // null on error
  std::string error;           // what failed: the variable, the path, the system's text
  std::optional<LineTarget> target;
};

// Resolves and opens the line (an ip232 connection waits, through the clock,
// up to a second for the modem's first carrier report).
[[nodiscard]] OpenedLine open_line(const PortChoice& choice, Clock& clock,
                                   const LineOptions& options = {});

// Reads one line value (a DOS_COMn or KESTRO_DIALOUT value) into `target`;
// "" or what is wrong with it, naming the variable.
[[nodiscard]] std::string parse_line_value(const std::string& variable, const std::string& value,
                                           LineTarget& target);

// The caller on the door's standard input and output. A terminal, a pipe
// pair or anything else is a StdioLine. A stream socket that is both (an
// inetd or socat start: fd 0 and fd 1 one telnet connection) is spoken as
// telnet, as a DOOR32.SYS socket is: its negotiation never becomes keys, FF
// goes as IAC IAC. The line works on a copy of the descriptor; fd 0 and 1
// stay open.
struct StdioCaller {
  std::unique_ptr<Line> line;  // null on failure
  std::string error;
  bool telnet = false;
};
[[nodiscard]] StdioCaller open_stdio_caller(int in_fd = 0, int out_fd = 1);

// Opens a resolved target; the error names `label` ("COM2", "KESTRO_DIALOUT").
[[nodiscard]] OpenedLine open_target(const LineTarget& target, const std::string& label,
                                     Clock& clock);

constexpr const char* kDialoutVariable = "KESTRO_DIALOUT";

// The dial-out line from KESTRO_DIALOUT: no target and no error when the
// variable is unset or empty (there is none); an error for a value that is
// not a line, or is stdio.
[[nodiscard]] ResolvedLine resolve_dialout(const LineOptions& options = {});
[[nodiscard]] OpenedLine open_dialout(Clock& clock, const LineOptions& options = {});

}  // namespace kestro
