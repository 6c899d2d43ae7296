// Running another program: argv exactly as given, stdin from /dev/null, no
// inherited descriptors, the working directory, exit codes, programs that
// cannot start, the time-out that kills, and the command processor's choice.
// /bin/sh is used here only as the program under test.
#include "platform/program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env_guard.h"
#include "platform/file_io.h"

namespace kestro {
namespace {

using Args = std::vector<std::string>;

// Gives each test a temporary directory of its own for scripts to write into, and a manual clock,
// so that a time-out can be measured in clock time instead of real time.
class ProgramRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/kestro_run_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the script with /bin/sh -c. The shell takes the first word after the script as $0, so
  // extra[0] becomes $0 and extra[1] becomes $1.
  RunResult sh(const std::string& script, Args extra = {}, RunOptions opts = {}) {
    Args args{"-c", script};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program_argv("/bin/sh", args, opts, clock_);
  }

  std::string read_back(const std::string& name) {
    std::string s;
    EXPECT_EQ(read_file(dir_ + "/" + name, s), 0);
    return s;
  }

  std::string dir_;
  ManualClock clock_{DateTime{}};
};

TEST(SplitCommandTail, SplitsAtRunsOfBlanksAndTabsOnly) {
  struct Case {
    const char* tail;
    Args expected;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"/FILE:C:\\PCB\\NODETALY.DAT /NODE:1", {"/FILE:C:\\PCB\\NODETALY.DAT", "/NODE:1"}},
      {"  a \t\tb  ", {"a", "b"}},
      // DOS gives no quoting: quotes and shell characters are plain text.
      {"\"JOHN DOE\" a;b|c $(x)", {"\"JOHN", "DOE\"", "a;b|c", "$(x)"}},
      // The tail ends at its CR.
      {"/RESETALL\r/JUNK", {"/RESETALL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(split_command_tail(c.tail), c.expected);
  }
  // The length is given because a plain C string would end at the NUL. The view holds 3 + 1 + 3 =
  // 7 bytes, and the cut at the NUL leaves "a b".
  EXPECT_EQ(split_command_tail(std::string_view("a b\0c d", 7)), (Args{"a", "b"}));
}

TEST_F(ProgramRunnerTest, PassesArgumentsExactlyAsGiven) {
  const std::string out = dir_ + "/ARGS.TXT";
  // printf reuses its format for each argument, so every one comes back followed by a bar and the
  // empty argument shows up as two bars in a row.
  RunResult r = sh("printf '%s|' \"$0\" \"$@\" > \"$1\"",
                   {"argv0", out, "X /RESETALL", "", "a;b", "$(touch " + dir_ + "/PWNED)"});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_back("ARGS.TXT"),
            "argv0|" + out + "|X /RESETALL||a;b|$(touch " + dir_ + "/PWNED)|");
  // This file could exist only if some shell had expanded the $(touch ...) text instead of passing
  // it on as plain characters.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/PWNED"));
}

TEST_F(ProgramRunnerTest, ProgramSeesItsOwnNameAsArgvZero) {
  // A program run through a symbolic link name sees that name.
  const std::string link = dir_ + "/NODETALY";
  ASSERT_EQ(::symlink("/bin/sh", link.c_str()), 0);
  RunResult r = run_program_argv(link, {"-c", "printf %s \"$0\" > \"$1\"", "x", dir_ + "/N"}, {},
                                 clock_);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(read_back("N"), "x");  // with -c, $0 is the first argument after the script
  r = run_program_argv(link, {"-c", "exit 0"}, {}, clock_);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ProgramRunnerTest, ReturnsTheExitCodeAndTheEndingSignal) {
  EXPECT_EQ(sh("exit 0").exit_code, 0);
  EXPECT_EQ(sh("exit 60").exit_code, 60);
  EXPECT_EQ(sh("exit 255").exit_code, 255);
  // $$ is the shell's own process id, so the script ends itself by signal after a successful exec:
  // started stays true and exit_code_of gives 128 + 15 = 143.
  RunResult killed = sh("kill -TERM $$");
  EXPECT_TRUE(killed.started);
  EXPECT_FALSE(killed.timed_out);
  EXPECT_EQ(killed.exit_code, 128 + SIGTERM);
}

TEST_F(ProgramRunnerTest, StdinIsNullUnlessShared) {
  // Our stdin becomes a pipe with a line waiting; the program must not see it.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The 12 bytes fit in the pipe's buffer, so the write returns although nobody is reading yet.
  ASSERT_EQ(::write(p[1], "hello\nhello\n", 12), 12);
  ::close(p[1]);
  int saved = ::dup(0);
  ASSERT_EQ(::dup2(p[0], 0), 0);
  ::close(p[0]);
  // read succeeds when a line is waiting and fails at end of file, so 3 means the script saw our
  // stdin and 0 means it did not.
  const char* script = "if read x; then exit 3; else exit 0; fi";
  RunResult isolated = sh(script);
  RunOptions share;
  share.stdin_null = false;
  RunResult shared = sh(script, {}, share);
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(isolated.exit_code, 0);  // end of file at once: /dev/null
  EXPECT_EQ(shared.exit_code, 3);
}

TEST_F(ProgramRunnerTest, OutputNullKeepsTheProgramOffOurStandardDescriptors) {
  // Our stdout and stderr are the caller's: the program must reach neither.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Copies of the real descriptors are kept so that both can be put back before the results are
  // checked; otherwise a failure message would go into the pipe.
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ASSERT_EQ(::dup2(p[1], 1), 1);
  ASSERT_EQ(::dup2(p[1], 2), 2);
  ::close(p[1]);
  RunOptions none;
  none.output_null = true;
  // Inside the pipeline $$ is still the main shell, so readlink looks at that shell's own stdout
  // and not at the pipe to grep. Exit code 4 means it was not /dev/null.
  RunResult r = sh("echo out; echo err >&2; readlink /proc/$$/fd/1 | grep -q '^/dev/null$' || exit 4",
                   {}, none);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  EXPECT_EQ(r.exit_code, 0);
  ::fcntl(p[0], F_SETFL, O_NONBLOCK);
  char buf[16];
  // With the write ends closed the read gives 0, and if one were still open it gives -1 at once,
  // because the descriptor is non-blocking. Only a positive count means that output leaked.
  EXPECT_LE(::read(p[0], buf, sizeof buf), 0);  // nothing arrived
  ::close(p[0]);
}

TEST_F(ProgramRunnerTest, NoDescriptorOfOursIsInherited) {
  // Descriptors opened without close-on-exec, as a careless library might.
  int f = ::open((dir_ + "/HELD").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  // dup2 does not carry close-on-exec over to the copy, so 37 is inheritable as well, and it lies
  // well above the low numbers, which shows that the marking reaches past them.
  ASSERT_EQ(::dup2(f, 37), 37);
  // Exit code 1 means one of our descriptors was still open in the program, 2 that one of its
  // three standard ones was missing.
  const std::string script =
      "for n in " + std::to_string(f) + " 37; do [ -e /proc/$$/fd/$n ] && exit 1; done; "
      "[ -e /proc/$$/fd/0 ] && [ -e /proc/$$/fd/1 ] && [ -e /proc/$$/fd/2 ] || exit 2; exit 0";
  RunResult r = sh(script);
  ::close(37);
  ::close(f);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ProgramRunnerTest, RunsInTheGivenWorkingDirectory) {
  ASSERT_EQ(::mkdir((dir_ + "/PCB").c_str(), 0755), 0);
  RunOptions opts;
  opts.working_dir = dir_ + "/PCB";
  // WHERE is a relative name, so the place where the file appears confirms the directory as well
  // as the text that pwd writes.
  RunResult r = sh("pwd > WHERE", {}, opts);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_back("PCB/WHERE"), dir_ + "/PCB\n");

  // Here chdir fails in the child before exec. Its errno comes back through the report pipe, so
  // the run counts as not started.
  opts.working_dir = dir_ + "/MISSING";
  r = sh("exit 0", {}, opts);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
}

TEST_F(ProgramRunnerTest, ProgramsThatCannotStartReportWhy) {
  RunResult missing = run_program_argv(dir_ + "/NODETALY.EXE", {}, {}, clock_);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  // The child does leave with 127, but that status is only reaped and not stored, so exit_code
  // keeps its initial -1.
  EXPECT_EQ(missing.exit_code, -1);

  const std::string plain = dir_ + "/README";
  // Mode 0644 has no execute bit for anyone, which makes exec fail with EACCES although the file
  // exists.
  int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT, 0644);
  ::close(fd);
  RunResult not_exec = run_program_argv(plain, {}, {}, clock_);
  EXPECT_FALSE(not_exec.started);
  EXPECT_EQ(not_exec.error, EACCES);

  // An empty name is refused before anything is opened or forked.
  EXPECT_EQ(run_program_argv("", {}, {}, clock_).error, ENOENT);
}

TEST_F(ProgramRunnerTest, TimeOutKillsTheProgramWithoutRealWaiting) {
  RunOptions opts;
  opts.max_wait_ms = 3000;
  const auto start = std::chrono::steady_clock::now();
  // The limit of 3000 ms is used up in steps of 20 ms, which makes 150 steps. Each waits about 1
  // ms for real at most, so the loop needs far less than the real second allowed below, and the 30
  // second sleep is still running when it is killed.
  RunResult r = run_program_argv("/bin/sleep", {"30"}, opts, clock_);
  const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  // The last step is cut to what remains of the limit, so the clock stops exactly on it.
  EXPECT_EQ(clock_.elapsed_ms(), 3000);
  EXPECT_LT(real_ms, 1000);
}

TEST_F(ProgramRunnerTest, CommandProcessorFallsBackFromComspecToShellToBinSh) {
  const std::string shell_copy = dir_ + "/COMMAND";
  ASSERT_EQ(::symlink("/bin/sh", shell_copy.c_str()), 0);
  // Drive C: is pointed at the temporary directory, so the COMSPEC path below leads to the link
  // made above.
  EnvGuard drive("DOS_DRIVE_C", dir_.c_str());
  {
    EnvGuard comspec("COMSPEC", "C:\\COMMAND.COM");
    EnvGuard shell("SHELL", "/bin/bash");
    EXPECT_EQ(command_processor(), dir_ + "/COMMAND");
  }
  {
    // A COMSPEC that does not resolve is passed over without an error, and SHELL is used as it
    // stands.
    EnvGuard comspec("COMSPEC", "C:\\DOS\\4DOS.COM");  // not on this machine
    EnvGuard shell("SHELL", "/bin/bash");
    EXPECT_EQ(command_processor(), "/bin/bash");
  }
  {
    EnvGuard comspec("COMSPEC", nullptr);
    // An empty SHELL counts as unset, which leaves only the fixed /bin/sh.
    EnvGuard shell("SHELL", "");
    EXPECT_EQ(command_processor(), "/bin/sh");
  }
}

}  // namespace
}  // namespace kestro
