// Every installed program, run as the sysop runs it: --version and --help
// answer on standard output with status 0, an unknown --option is a usage
// error on standard error, and none of the three touches a file (the
// working directory stays empty).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/version.h"

namespace fs = std::filesystem;

namespace {

struct Program {
  std::string name;  // as installed
  std::string path;  // the built program
  int usage_status;  // for an unknown option
};

std::vector<Program> programs() {
  std::vector<Program> out;
  std::istringstream list(KESTRO_PROGRAMS);  // name=path=status|...
  std::string item;
  while (std::getline(list, item, '|')) {
    const size_t a = item.find('=');
    const size_t b = item.rfind('=');
    // The first and the last '=' are the separators, so a path may hold '=' itself: "a=/x=y/a=2"
    // gives name "a", path "/x=y/a" and status 2. A '|' in a path would still end the item early.
    out.push_back({item.substr(0, a), item.substr(a + 1, b - a - 1), std::stoi(item.substr(b + 1))});
  }
  return out;
}

// A status of -1 means the program had not ended when the wait ran out. It equals no exit code, so
// any check against a real status then fails.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  // A file that can't be opened reads as an empty string, the same as a program that wrote
  // nothing.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `path arg` in `dir` with no terminal, at most ten seconds.
Ran run(const std::string& path, const std::string& arg, const fs::path& dir,
        const fs::path& outputs) {
  const std::string out_file = (outputs / "out").string();
  const std::string err_file = (outputs / "err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit ends the child without running the test process's exit handlers or flushing its copied
    // stdio buffers. The codes 126 and 127 reach the parent as the status when the directory or
    // the program can't be entered or started.
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl(path.c_str(), path.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Ran r;
  int status = 0;
  // 1000 polls with 10 ms between them make the ten seconds; WNOHANG returns at once while the
  // child still runs.
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Death by a signal is told apart from an exit as the shell does it: signal 11 gives 139.
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    usleep(10000);
  }
  if (r.status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.out = slurp(outputs / "out");
  r.err = slurp(outputs / "err");
  return r;
}

class ProgramOptionsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("kestro-options-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left, since the emptiness check
    // needs a fresh directory.
    fs::remove_all(base_);
    fs::create_directories(base_ / "work");
    // The captured output lies beside "work", not in it, or it would count as a file the program
    // made.
    fs::create_directories(base_ / "outputs");
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(ProgramOptionsRun, EveryProgramAnswersVersionHelpAndRefusesAnUnknownOption) {
  const std::vector<Program> list = programs();
  // An empty or shortened list would otherwise let the loop pass without testing much.
  ASSERT_GE(list.size(), 5u);
  for (const Program& p : list) {
    SCOPED_TRACE(p.name);
    const Ran version = run(p.path, "--version", base_ / "work", base_ / "outputs");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, p.name + " " + kestro::kVersion + "\n");
    EXPECT_EQ(version.err, "");

    const Ran help = run(p.path, "--help", base_ / "work", base_ / "outputs");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(p.name), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const Ran unknown = run(p.path, "--frobnicate", base_ / "work", base_ / "outputs");
    EXPECT_EQ(unknown.status, p.usage_status);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("--frobnicate"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find(p.name + " --help"), std::string::npos) << unknown.err;

    // All programs share this directory and it isn't emptied between them, so a file left by one
    // also fails those after it.
    EXPECT_TRUE(fs::is_empty(base_ / "work")) << "a file was made in the working directory";
  }
}

}  // namespace
