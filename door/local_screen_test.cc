// The door as the sysop starts it at his own terminal, the program itself on
// a pseudo-terminal: a terminal it cannot draw on (TERM=dumb, unset, or one
// terminfo does not know) and one smaller than the 80 x 25 screen. The visit
// goes on in every case, and the terminal is told once why the screen is off
// or cut.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "sample/sample_board.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

struct Ran {
  int status = -1;
  std::string terminal;  // everything the door wrote on its terminal
};

class LocalScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestro-local-screen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    board_ = tmpl;
    const fs::path sample = fs::path(KESTRO_TEST_SOURCE_DIR) / "sample";
    fs::copy(sample / "text", board_ / "text", fs::copy_options::recursive);
    fs::copy(sample / "fon", board_ / "fon", fs::copy_options::recursive);
    ASSERT_EQ(write_board_files(board_, sample_board()), "");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(board_, ec);
  }

  // Runs the door on a pty of rows x cols with TERM as given (nullopt:
  // unset); the caller's keys are typed once the door waits for the first
  // (its first pause shown, or the screen said to be off).
  Ran run(std::optional<std::string> term, int rows, int cols, const std::string& keys) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      if (chdir(board_.c_str()) != 0) _exit(126);
      if (term) {
        setenv("TERM", term->c_str(), 1);
      } else {
        unsetenv("TERM");
      }
      execl(KESTRO_PROGRAM, KESTRO_PROGRAM, "PCBOARD.SYS", "USERS", "KESTRO.DAT",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    Ran r;
    bool typed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    bool exited = false;
    // A bound, not a delay: the loop ends as soon as the door has ended and
    // its terminal is drained.
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
          r.terminal.append(buf, static_cast<size_t>(n));
          if (!typed && (r.terminal.find("Press (Enter) to continue") != std::string::npos ||
                         r.terminal.find("the local screen is off") != std::string::npos)) {
            typed = true;
            if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
              break;
          }
          continue;
        }
        if (exited) break;  // EIO: the door's side is closed
      }
      if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
      else if (exited) break;
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.status = -2;
    } else {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(master);
    return r;
  }

  // The visit went on to its end: the caller quit from the menu.
  void expect_visit_done(const Ran& r) {
    EXPECT_EQ(r.status, 0) << r.terminal.substr(0, 2000);
    const std::string log = slurp(board_ / "CALLER");
    EXPECT_NE(log.find("** Verify ABORTED by NEW CALLER"), std::string::npos) << log;
  }

  fs::path board_;
  const std::string keys_ = "\r\rN\rN\rQ\r\r";  // Enter is CR on a terminal
};

TEST_F(LocalScreenTest, ATerminalThatCannotShowTheScreenIsSaidOnce) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"dumb", "TERM=dumb cannot place the cursor"},
      {std::nullopt, "TERM is not set"},
      {"no-such-terminal", "TERM=no-such-terminal is not known to terminfo"},
  };
  for (const auto& [term, why] : cases) {
    SCOPED_TRACE(why);
    fs::remove(board_ / "CALLER");
    std::ofstream(board_ / "CALLER").close();
    const Ran r = run(term, 25, 80, keys_);
    expect_visit_done(r);
    const std::string said =
        "kestro: the local screen is off: " + why + "; the visit goes on, its screen kept in memory";
    EXPECT_EQ(count_of(r.terminal, said), 1u) << r.terminal.substr(0, 2000);
  }
}

TEST_F(LocalScreenTest, ATerminalSmallerThanTheScreenIsSaidOnce) {
  const Ran r = run(std::string("xterm-256color"), 24, 80, keys_);
  expect_visit_done(r);
  EXPECT_EQ(count_of(r.terminal, "kestro: the local screen is cut: the terminal is 80 x 24, the "
                                 "screen 80 x 25: row 25 is not shown; the visit goes on"),
            1u)
      << r.terminal.substr(0, 2000);
  // The full size says nothing.
  fs::remove(board_ / "CALLER");
  std::ofstream(board_ / "CALLER").close();
  const Ran full = run(std::string("xterm-256color"), 25, 80, keys_);
  expect_visit_done(full);
  EXPECT_EQ(full.terminal.find("the local screen is"), std::string::npos);
}

}  // namespace
}  // namespace kestro
