// Hostile files in a board's place: a FIFO (or a directory) where the door
// expects a regular file. Opening one used to wait for ever for a writer
// that never came, deaf to the stop signals, with PCBOARD.SYS held deny-all;
// now each is that file's open error, or a normal visit where a missing file
// is one, and the visit never waits.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/visit_test_support.h"

namespace kestro {
namespace {

using namespace visit_testing;
namespace fs = std::filesystem;

// A regression would hang the suite: a watchdog turns it into a failure.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
};

class HostileInputTest : public VisitTest {
 protected:
  // Puts a FIFO (or a directory) where `path` is, after the board is written.
  void replace_with(const fs::path& path, bool directory) {
    std::error_code ec;
    fs::remove(path, ec);
    if (directory) {
      ASSERT_TRUE(fs::create_directory(path));
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
  }
};

TEST_F(HostileInputTest, AFifoOrDirectoryInAFilesPlaceIsThatFilesOpenError) {
  struct Case {
    const char* name;
    const char* file;  // relative to the board
    bool directory;
    std::vector<std::string> args;
    std::string keys;
    int exit_code;
    const char* shown;           // on the local screen
    const char* error_log;       // an entry of ksterror.log, or nullptr
    bool drop_file_unchanged;    // PCBOARD.SYS byte for byte
  };
  const std::vector<std::string> board = {"PCBOARD.SYS", "USERS", "KESTRO.DAT"};
  // A local caller up to his number: the opening pauses, no long distance,
  // no help, C, the prefix and suffix, confirmed, no MNP modem.
  const std::string to_number = std::string(kOpen) + "N\nN\nC\n555\n0123\nY\nN\n\n\n";
  const Case cases[] = {
      {"PCBOARD.SYS a FIFO", "PCBOARD.SYS", false, board, "\n", 1,
       "Error opening system file -> PCBOARD.SYS", nullptr, true},
      {"DOOR.SYS a FIFO", "DOOR.SYS", false, {"DOOR.SYS", "USERS", "KESTRO.DAT"}, "\n", 1,
       "Error opening system file -> DOOR.SYS", nullptr, true},
      {"USERS a FIFO", "USERS", false, board, "\n", 1, "Error opening users file -> USERS",
       nullptr, true},
      {"USERS a directory", "USERS", true, board, "\n", 1, "Error opening users file -> USERS",
       nullptr, true},
      {"KESTRO.DAT a FIFO", "KESTRO.DAT", false, board, "\n", 1,
       "Can't open file configuration .DAT file",
       "ERROR opening CONFIGURATION .DAT file! - missing from command line", false},
      {"a screen a FIFO", "text/logo.kx", false, board, "\n\nN\nN\nQ\n\n", 0,
       "ERROR: Unable to open file!", nullptr, false},
      {"the callers log a FIFO", "CALLER", false, board, "\n", 1,
       "Error opening callers log file", "ERROR opening CALLERS log - file append error", false},
      {"the prefix list a FIFO", "fon/prefix.fon", false, board, to_number, 1,
       "prefix file", "ERROR opening PREFIX.FON - file read error", false},
      {"VERIFY.FON a FIFO", "fon/VERIFY.FON", false, board, to_number, 1,
       "Error opening phone file", "ERROR opening VERIFY.FON - file read - phone number search",
       false},
      {"ksterror.log a FIFO", "ksterror.log", false, {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "DEBUG"},
       "\n\nN\nN\nQ\n\n", 0, "Error opening error_log file", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    runs_.clear();
    write_board();
    const std::string pcb_before = slurp(dir_ / "PCBOARD.SYS");
    replace_with(dir_ / c.file, c.directory);

    PacedConsole console(clock_);
    console.inner().push_keys(c.keys);
    console.inner().set_end_after_keys(true);
    KestroSurroundings s{clock_, console, nullptr, true,
                         [this](const std::string& program, const std::vector<std::string>& a,
                                bool) {
                           runs_.push_back({program, a});
                           return 0;
                         }};
    int code = -1;
    {
      Watchdog dog(30);
      code = kestro_main(c.args, std::move(s));
    }
    EXPECT_EQ(code, c.exit_code) << console.dump();
    EXPECT_TRUE(console.showed(c.shown)) << console.dump();
    if (c.error_log != nullptr && fs::is_regular_file(dir_ / "ksterror.log")) {
      EXPECT_NE(slurp(dir_ / "ksterror.log").find(std::string(c.error_log) + "\n\r"),
                std::string::npos);
    }
    if (c.drop_file_unchanged && std::string(c.file) != "PCBOARD.SYS") {
      EXPECT_EQ(slurp(dir_ / "PCBOARD.SYS"), pcb_before);
    }
    if (fs::is_regular_file(dir_ / "USERS")) {
      EXPECT_EQ(slurp(dir_ / "USERS"), users_before_) << "the record was not touched";
    }
    EXPECT_TRUE(runs_.empty()) << "nobody was logged off";
  }
}

// Run with no terminal (a board that starts its doors without a console), a
// start-up error reaches standard error too, not only the unseen screen.
TEST_F(HostileInputTest, StartUpErrorsAlsoGoToTheErrorStream) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* written;
  } cases[] = {
      {"missing drop file", {"NOPE/PCBOARD.SYS", "USERS", "KESTRO.DAT"},
       "Error opening system file -> NOPE/PCBOARD.SYS\n"},
      {"usage", {"PCBOARD.SYS"},
       "USAGE: KESTRO C:\\PCB\\PCBOARD.SYS C:\\PCB\\MAIN\\USERS KESTRO.DAT <PORT:AAAA:X>\n"},
      {"port syntax", {"PCBOARD.SYS", "USERS", "KESTRO.DAT", "PORT:2F8"},
       "Port syntax error: USAGE: PORT:AAAA:X AAAA=COMBASE X=IRQ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_board();
    if (c.args.size() > 3) {
      drop_.connect_speed = "9600 ";  // the port option counts on a remote visit only
      write_board();
    }
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    PacedConsole console(clock_);
    KestroSurroundings s{clock_, console, nullptr, true, {}};
    s.error_stream = err;
    EXPECT_EQ(kestro_main(c.args, std::move(s)), 1);
    std::rewind(err);
    std::string got;
    for (int ch; (ch = std::fgetc(err)) != EOF;) got += static_cast<char>(ch);
    std::fclose(err);
    EXPECT_EQ(got, c.written);
  }
}

// M and E are the sysop's: a caller below level 110 typing them is told they
// are no menu option, and the trace says so in its own words for them.
TEST_F(HostileInputTest, SysopCommandsFromACallerAreTracedAsInvalid) {
  write_board();
  PacedConsole console(clock_);
  console.inner().push_keys(std::string(kOpen) + "N\nN\nM\n\nX\n\nQ\n\n");
  console.inner().set_end_after_keys(true);
  KestroSurroundings s{clock_, console, nullptr, true, {}};
  EXPECT_EQ(kestro_main({"PCBOARD.SYS", "USERS", "KESTRO.DAT", "DEBUG"}, std::move(s)), 0);
  EXPECT_TRUE(console.showed("(M) is not a menu option!  Try again:")) << console.dump();
  const std::string log = slurp(dir_ / "ksterror.log");
  const size_t m = log.find(" - menu() user enters invalied command\n\r");
  const size_t x = log.find(" - menu() user entered an invalied command\n\r");
  ASSERT_NE(m, std::string::npos) << log;
  ASSERT_NE(x, std::string::npos) << log;
  EXPECT_LT(m, x);
  EXPECT_EQ(log.find(" - menu() user entered an invalied command", x + 1), std::string::npos);
}

}  // namespace
}  // namespace kestro
