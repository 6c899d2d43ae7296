// Port selection: the port option's syntax, the drop file's COM port, the
// DOS_COMn overrides and the sysfs address lookup, then opening each kind of
// line for real (a pty, a socket, a loopback connection).
#include "line/port_select.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/clock.h"
#include "line/line_ip232.h"
#include "line/line_termios.h"

namespace kestro {
namespace {

// Checks the way from a port option or drop file number to a working line, one stage at a time:
// parsing into a PortChoice, resolving that to a LineTarget, then opening it. ResolveTest replaces
// the environment with a map and the sysfs directory with a temporary one, and OpenLineTest adds a
// manual clock to these. The opening tests put real ptys, sockets and files behind the port
// variables, so they exercise system calls as well as the choice of line.
struct OptionCase {
  const char* text;
  int error;
  int com;
  uint16_t base;
  int irq;
  bool fossil;
};

// A row with an error code is compared on that code, from_option and active() alone. The zeros
// that follow the code in such a row only fill the struct and are not checked.
TEST(PortOption, ParseTable) {
  const OptionCase cases[] = {
      {"PORT:2F8:3", 0, 2, 0x2F8, 3, false},
      {"port:2f8:3", 0, 2, 0x2F8, 3, false},     // upper-cased first
      {"PORT:3F8:4", 0, 1, 0x3F8, 4, false},
      {"PORT:3E8:04", 0, 3, 0x3E8, 4, false},    // two IRQ digits
      {"PORT:2E8:7", 0, 4, 0x2E8, 7, false},
      {"PORT:2A0:5", 0, 0, 0x2A0, 5, false},     // not a standard address: found later
      {"PORT:0:0", 0, 0, 0x000, 0, false},
      {"PORT:F:2", 0, 2, 0, 0, true},            // FOSSIL port 1 = COM2
      {"PORT:F:1", 0, 1, 0, 0, true},
      {"PORT:FE:3", 0, 3, 0, 0, true},           // an address part beginning F is FOSSIL
      {"PORT:2F8", 7, 0, 0, 0, false},           // one colon
      {"PORT:2F8:9", 7, 0, 0, 0, false},         // IRQ 8 or more
      {"PORT:2F8:8", 7, 0, 0, 0, false},
      {"PORT:2F8:123", 7, 0, 0, 0, false},       // three IRQ digits
      {"PORT:12345:3", 7, 0, 0, 0, false},       // five address digits
      {"PORT::3", 7, 0, 0, 0, false},
      {"PORT:XYZ:3", 7, 0, 0, 0, false},
      {"PORT:2F8:", 7, 0, 0, 0, false},
      {"PORT:2F8:3A", 7, 0, 0, 0, false},
      {"PORT:2F8:3:4", 7, 0, 0, 0, false},       // three colons
      {"PORT:F:0", 7, 0, 0, 0, false},
      {"PORT:F:12", 7, 0, 0, 0, false},
      {"PORT:F:", 7, 0, 0, 0, false},
      {"PORTPORTPO:2F8:3", 7, 0, 0, 0, false},   // second colon beyond the first 12
      {"C:\\PORT\\USERS", 7, 0, 0, 0, false},    // a USERS path holding PORT
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // parse_port_option() requires that is_port_option() holds, so even the malformed rows must
    // contain PORT near their start.
    ASSERT_TRUE(is_port_option(c.text));
    const PortChoice p = parse_port_option(c.text);
    EXPECT_EQ(p.error, c.error);
    EXPECT_TRUE(p.from_option);
    if (c.error != 0) {
      EXPECT_FALSE(p.active());
      continue;
    }
    EXPECT_EQ(p.com, c.com);
    EXPECT_EQ(p.base_address, c.base);
    EXPECT_EQ(p.irq, c.irq);
    EXPECT_EQ(p.fossil, c.fossil);
    // The FOSSIL port number counts from zero: PORT:F:2 gives COM2 and port 1. A UART port gives
    // -1, which keeps it distinct from port 0.
    EXPECT_EQ(p.fossil_port(), c.fossil ? c.com - 1 : -1);
  }
}

TEST(PortOption, OnlyTheFirstFifteenCharactersAreLookedAt) {
  EXPECT_FALSE(is_port_option("C:\\PCB\\USERS"));
  EXPECT_FALSE(is_port_option("C:\\PCBOARD\\MAIN\\PORT"));  // PORT from position 16
  // PORT takes characters 8 to 11 here, inside the 15 looked at, so a users path can be taken for
  // a port option. The ParseTable row with such a path shows that it then parses to error 7.
  EXPECT_TRUE(is_port_option("C:\\PCB\\PORT\\USERS"));
  // The IRQ digit lies beyond the 15 characters looked at.
  EXPECT_EQ(parse_port_option("PORT:2F8:      3").error, kPortSyntaxError);
}

TEST(PortChoiceTest, DropFileComPorts) {
  const PortChoice com2 = choose_port("", 2);
  EXPECT_TRUE(com2.active());
  EXPECT_FALSE(com2.from_option);
  EXPECT_EQ(com2.base_address, 0x2F8);
  EXPECT_EQ(com2.irq, 3);
  // The vector is the IRQ plus 8 and the mask is one bit shifted by the IRQ. For COM2, IRQ 3 gives
  // 3 + 8 = 0Bh and 1 << 3 = 08h; for COM3, IRQ 4 gives 0Ch and 10h.
  EXPECT_EQ(com2.interrupt_vector(), 0x0B);
  EXPECT_EQ(com2.mask_bit(), 0x08);
  const PortChoice com3 = port_from_com(3);
  EXPECT_EQ(com3.base_address, 0x3E8);
  EXPECT_EQ(com3.interrupt_vector(), 0x0C);
  EXPECT_EQ(com3.mask_bit(), 0x10);
  // Numbers outside 1 to 4 leave both the COM number and the address at zero, which is what makes
  // active() false.
  for (int other : {0, 5, -1, 255}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(choose_port("", other).active());
  }
  // The option wins over the drop file.
  const PortChoice opt = choose_port("PORT:3E8:4", 1);
  // 3E8h belongs to COM3 in the standard table, so the result can only have come from the option
  // and not from the drop file's 1.
  EXPECT_EQ(opt.com, 3);
  EXPECT_TRUE(opt.from_option);
  // A first argument without PORT is no option and no error; the drop file's number decides.
  EXPECT_EQ(choose_port("C:\\PCB\\USERS", 1).com, 1);
}

// ---- resolving ----------------------------------------------------------------------

class TempDir {
 public:
  // mkdtemp() writes the chosen name over the X characters, so the template has to be a writable
  // array and not a string literal. The name is copied into path_ because the array ends with the
  // constructor.
  TempDir() {
    char t[] = "/tmp/kestro-port-XXXXXX";
    path_ = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  // `rel` needs the form directory/file, one level deep, because only the last parent directory is
  // created.
  void write(const std::string& rel, const std::string& text) const {
    const std::string full = path_ + "/" + rel;
    // The result is ignored, so a directory that already exists is no obstacle to writing a
    // further file into it.
    mkdir(full.substr(0, full.rfind('/')).c_str(), 0700);
    std::ofstream(full) << text;
  }

 private:
  std::string path_;
};

class ResolveTest : public ::testing::Test {
 protected:
  // The files imitate sysfs, with a 0x prefix and a trailing newline that the address lookup has
  // to cope with. dev_dir keeps its default, which is why the expected devices begin with /dev.
  void SetUp() override {
    sysfs.write("ttyS0/port", "0x3F8\n");
    sysfs.write("ttyS1/port", "0x2F8\n");
    sysfs.write("ttyS5/port", "0x2A0\n");
    sysfs.write("ttyS10/port", "0x0\n");
    options.sysfs_tty_dir = sysfs.path();
    // The map is read at each lookup, so a test can change `env` between two calls without
    // rebuilding the options. A missing name gives nullopt, while an empty value is passed on as
    // an empty string.
    options.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
  // With no option and `com` left at 0 the choice is inactive, so a test of the drop file has to
  // pass its number.
  ResolvedLine resolve(std::string_view option, int com = 0) {
    return resolve_line(choose_port(option, com), options);
  }
  TempDir sysfs;
  std::map<std::string, std::string> env;
  LineOptions options;
};

// Three routes lead to the same naming rule, COMn is ttyS(n-1): the drop file's number, a standard
// address and a FOSSIL port.
TEST_F(ResolveTest, ComPortsAreTtyS) {
  ResolvedLine r = resolve("", 2);
  ASSERT_TRUE(r.target) << r.error;
  EXPECT_EQ(r.target->kind, LineTarget::Kind::device);
  EXPECT_EQ(r.target->device, "/dev/ttyS1");
  r = resolve("PORT:3F8:4");
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->device, "/dev/ttyS0");
  r = resolve("PORT:F:4");
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->device, "/dev/ttyS3");
}

TEST_F(ResolveTest, OtherAddressesAreFoundInSysfs) {
  ResolvedLine r = resolve("PORT:2A0:5");
  ASSERT_TRUE(r.target) << r.error;
  // The COM number is derived from the device name: ttyS5 plus one is COM6. That number then
  // selects which DOS_COMn variable can override the line.
  EXPECT_EQ(r.target->com, 6);
  EXPECT_EQ(r.target->device, "/dev/ttyS5");
  env["DOS_COM6"] = "ip232:localhost:6400";  // its COM number's override applies
  r = resolve("PORT:2A0:5");
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->describe(), "ip232:localhost:6400");

  // None of the port files holds 2B0h, and the message repeats the address in the hexadecimal form
  // the user typed.
  r = resolve("PORT:2B0:5");
  EXPECT_FALSE(r.target);
  EXPECT_EQ(r.error, "no serial port at address 2B0h");
}

TEST_F(ResolveTest, DosComOverrides) {
  struct Case {
    const char* value;
    bool ok;
    const char* described;
  } cases[] = {
      {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
      {"ip232:127.0.0.1:2323", true, "ip232:127.0.0.1:2323"},
      {"ip232:[::1]:2323", true, "ip232:::1:2323"},
      {"ip232:modem.local:65535", true, "ip232:modem.local:65535"},
      {"fd:5", true, "fd:5"},
      {"stdio", true, "stdio"},
      {"STDIO", true, "stdio"},
      {"", true, "/dev/ttyS1"},  // empty: as if unset
      {"ip232:127.0.0.1", false, ""},
      {"ip232::2323", false, ""},
      {"ip232:127.0.0.1:0", false, ""},
      {"ip232:127.0.0.1:70000", false, ""},
      {"ip232:127.0.0.1:23x", false, ""},
      {"fd:", false, ""},
      {"fd:-1", false, ""},
      {"fd:5x", false, ""},
      {"ttyS1", false, ""},  // a relative path is most likely a mistake
  };
  // Each value overrides COM2, whose own line would be /dev/ttyS1. A rejected value must not fall
  // back to that line: the target stays empty and the error names the variable. TCP ports 0 and
  // 70000 fail because the range is 1 to 65535.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env["DOS_COM2"] = c.value;
    ResolvedLine r = resolve("", 2);
    EXPECT_EQ(r.target.has_value(), c.ok) << r.error;
    if (r.target) {
      EXPECT_EQ(r.target->describe(), c.described);
    } else {
      EXPECT_NE(r.error.find("DOS_COM2="), std::string::npos) << r.error;
    }
  }
  // The last row left a bad value in DOS_COM2, which would make the next lookup fail for the wrong
  // reason.
  env.clear();
  env["DOS_COM1"] = "fd:3";  // another port's variable does not apply
  ResolvedLine r = resolve("", 2);
  ASSERT_TRUE(r.target);
  EXPECT_EQ(r.target->device, "/dev/ttyS1");
}

TEST_F(ResolveTest, TheDialOutLineTakesTheSameFormsButStdio) {
  struct Case {
    const char* value;
    bool ok;
    const char* described;
  } cases[] = {
      {"/dev/ttyUSB1", true, "/dev/ttyUSB1"},
      {"ip232:127.0.0.1:2324", true, "ip232:127.0.0.1:2324"},
      {"fd:7", true, "fd:7"},
      {"stdio", false, ""},  // the caller's own line is no modem to dial on
      {"ip232:127.0.0.1", false, ""},
      {"modem", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env["KESTRO_DIALOUT"] = c.value;
    ResolvedLine r = resolve_dialout(options);
    EXPECT_EQ(r.target.has_value(), c.ok) << r.error;
    if (r.target) {
      EXPECT_EQ(r.target->describe(), c.described);
    } else {
      EXPECT_NE(r.error.find("KESTRO_DIALOUT="), std::string::npos) << r.error;
    }
  }
  // Unset or empty: there is none, and that is no error.
  env.clear();
  // An empty error beside an empty target is how a caller tells "no dial-out line" from a bad
  // value, which has a message.
  ResolvedLine r = resolve_dialout(options);
  EXPECT_FALSE(r.target);
  EXPECT_EQ(r.error, "");
  env["KESTRO_DIALOUT"] = "";
  EXPECT_FALSE(resolve_dialout(options).target);
  // A DOS_COMn does not stand for it.
  env["DOS_COM1"] = "/dev/ttyUSB0";
  EXPECT_FALSE(resolve_dialout(options).target);
}

// The first choice carries a syntax error and the second has neither a number nor an address;
// active() is false for both.
TEST_F(ResolveTest, NoLineForErrorsOrAnInactivePort) {
  EXPECT_FALSE(resolve("PORT:2F8:9").target);
  EXPECT_FALSE(resolve("", 0).target);
}

// ---- opening for real -----------------------------------------------------------------

class OpenLineTest : public ResolveTest {
 protected:
  // Waits made while opening go through this clock, so a test can read from it exactly how long
  // they took.
  ManualClock clock{DateTime{.year = 2026, .month = 12, .day = 23}};
};

// The test keeps the master side and plays the remote end, while the line opens the slave by its
// path. The slave cannot be opened before unlockpt() has succeeded.
TEST_F(OpenLineTest, DevicePathOpensTermios) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  env["DOS_COM1"] = ptsname(master);
  OpenedLine o = open_line(port_from_com(1), clock, options);
  ASSERT_TRUE(o.line) << o.error;
  EXPECT_NE(dynamic_cast<TermiosLine*>(o.line.get()), nullptr);
  const uint8_t ok[] = {'O', 'K'};
  EXPECT_EQ(o.line->write_some(ok, 2).count, 2u);
  // Waiting with a limit of 200 ms makes lost output a failed assertion instead of a read that
  // blocks the test run.
  pollfd p{master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 200), 1);
  char buf[4];
  // The buffer has room for four bytes, so output expanded on its way through the terminal would
  // show up as a count above 2.
  EXPECT_EQ(::read(master, buf, sizeof buf), 2);
  o.line->close();
  ::close(master);

  env["DOS_COM1"] = sysfs.path() + "/no-such-device";
  o = open_line(port_from_com(1), clock, options);
  EXPECT_FALSE(o.line);
  // rfind() with position 0 can match at the start alone, so this checks the beginning of the
  // message and leaves the system's text open.
  EXPECT_EQ(o.error.rfind("COM1: cannot open ", 0), 0u) << o.error;
}

TEST_F(OpenLineTest, PassedDescriptors) {
  // A terminal is driven by termios.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The variable carries a descriptor number here, so the test has to open the slave itself first.
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  env["DOS_COM2"] = "fd:" + std::to_string(slave);
  OpenedLine o = open_line(port_from_com(2), clock, options);
  ASSERT_TRUE(o.line) << o.error;
  EXPECT_NE(dynamic_cast<TermiosLine*>(o.line.get()), nullptr);
  o.line->close();
  ::close(master);

  // A connected stream socket speaks ip232.
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  // The two bytes are queued before the line exists, so its opening finds a carrier report already
  // waiting and carrier_reported_at_open() becomes true.
  ASSERT_EQ(send(sp[1], "\xFF\x01", 2, 0), 2);
  env["DOS_COM2"] = "fd:" + std::to_string(sp[0]);
  o = open_line(port_from_com(2), clock, options);
  ASSERT_TRUE(o.line) << o.error;
  auto* ip = dynamic_cast<Ip232Line*>(o.line.get());
  ASSERT_NE(ip, nullptr);
  EXPECT_TRUE(ip->carrier_reported_at_open());
  EXPECT_TRUE(o.line->modem_status().dcd);
  o.line->close();
  ::close(sp[1]);

  // Neither: a plain file; and a descriptor that is not open.
  TempDir dir;
  const int file = ::open((dir.path() + "/f").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  env["DOS_COM2"] = "fd:" + std::to_string(file);
  o = open_line(port_from_com(2), clock, options);
  EXPECT_FALSE(o.line);
  EXPECT_NE(o.error.find("neither a terminal nor a stream socket"), std::string::npos) << o.error;
  ::close(file);
  // DOS_COM2 still holds the number of the file just closed, so the same value now leads to the
  // other error.
  o = open_line(port_from_com(2), clock, options);
  EXPECT_FALSE(o.line);
  EXPECT_NE(o.error.find("not an open descriptor"), std::string::npos) << o.error;
}

TEST_F(OpenLineTest, Ip232ConnectsToTheEmulator) {
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The address was zeroed, so its port is 0 and the kernel picks a free one. getsockname() reads
  // that port back for the variable's value.
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A listening socket completes connections through its backlog, so the line can connect although
  // the test never calls accept().
  ASSERT_EQ(listen(l, 1), 0);
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  env["DOS_COM3"] = "ip232:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  OpenedLine o = open_line(parse_port_option("PORT:F:3"), clock, options);
  ASSERT_TRUE(o.line) << o.error;
  ASSERT_TRUE(o.target);
  EXPECT_EQ(o.target->kind, LineTarget::Kind::ip232);
  EXPECT_EQ(clock.elapsed_ms(), 1000);  // the emulator said nothing: waited a second
  // Without a report in that second the line counts the carrier as present.
  EXPECT_TRUE(o.line->modem_status().dcd);
  o.line->close();
  ::close(l);

  // The listener is gone, so the same port refuses the connection. The message names both the COM
  // number and the target.
  o = open_line(parse_port_option("PORT:F:3"), clock, options);
  EXPECT_FALSE(o.line);
  EXPECT_EQ(o.error.rfind("COM3 (ip232:127.0.0.1:", 0), 0u) << o.error;
}

}  // namespace
}  // namespace kestro
