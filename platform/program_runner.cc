// Running another program without a shell, and waiting for it.
//
// Everything the child needs (argv, /dev/null, the error pipe) is prepared
// before fork, so that between fork and exec the child only makes system
// calls. A close-on-exec pipe tells the parent whether exec succeeded: it
// carries the child's errno when exec (or chdir) failed and closes silently
// when exec succeeded.
#include "platform/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/dos_path.h"

namespace kestro {
namespace {

constexpr int64_t kPollStepMs = 20;
constexpr int64_t kRealWaitMs = 1;  // how long one step waits for the program for real

// Marks every descriptor above 2 close-on-exec. Only system calls: this runs
// in the child between fork and exec.
// max_fd bounds the fallback loop for kernels without close_range.
void close_inherited_descriptors(long max_fd) {
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) return;
#endif
  for (int fd = 3; fd < max_fd; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

[[noreturn]] void child_fails(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int wait_blocking(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::vector<std::string> split_command_tail(std::string_view tail) {
  // A DOS command tail ends at its CR; a NUL could not reach a program either.
  size_t end = tail.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string_view::npos) tail = tail.substr(0, end);
  std::vector<std::string> args;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    size_t j = i;
    while (j < tail.size() && tail[j] != ' ' && tail[j] != '\t') ++j;
    if (j > i) args.emplace_back(tail.substr(i, j - i));
    i = j;
  }
  return args;
}

RunResult run_program_argv(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& opts, Clock& clock) {
  RunResult result;
  if (program.empty()) {
    result.error = ENOENT;
    return result;
  }

  // A relative program name means relative to our directory, also when the
  // child starts in another one.
  std::string path = program;
  if (path[0] != '/' && !opts.working_dir.empty()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      result.error = errno;
      return result;
    }
    path = std::string(cwd) + "/" + path;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  int null_fd = -1;
  if (opts.stdin_null || opts.output_null) {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
      result.error = errno;
      return result;
    }
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    if (null_fd >= 0) ::close(null_fd);
    return result;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.error = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return result;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (opts.stdin_null && ::dup2(null_fd, 0) < 0) child_fails(report[1], errno);
    if (opts.output_null && (::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0))
      child_fails(report[1], errno);
    if (!opts.working_dir.empty() && ::chdir(opts.working_dir.c_str()) != 0) {
      child_fails(report[1], errno);
    }
    // A blocked or ignored SIGPIPE would carry over into the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    close_inherited_descriptors(max_fd);
    ::execv(path.c_str(), argv.data());
    child_fails(report[1], errno);
  }

  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);

  int status = 0;
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)wait_blocking(pid, status);
    result.error = child_errno;
    return result;
  }
  result.started = true;

  if (opts.max_wait_ms < 0) {
    if (int err = wait_blocking(pid, status); err != 0) {
      result.error = err;
      return result;
    }
    result.exit_code = exit_code_of(status);
    return result;
  }

  // The program runs in real time whatever clock the door has: each step
  // first waits for it for real, briefly (on its pidfd, returning as soon as
  // it ends), then the clock is given whatever part of the step it did not
  // see pass. On the real clock that is the step; on a manual clock the
  // limit is kept in clock time while a real program still gets a real
  // moment (1 ms a step) to end.
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int pidfd = -1;
#endif
  const int64_t began = clock.monotonic_ms();
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (pidfd >= 0) ::close(pidfd);
      result.exit_code = exit_code_of(status);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      if (pidfd >= 0) ::close(pidfd);
      result.error = errno;
      return result;
    }
    const int64_t waited = clock.monotonic_ms() - began;
    if (waited >= opts.max_wait_ms) break;
    const int64_t step = std::min(kPollStepMs, opts.max_wait_ms - waited);
    const int64_t before = clock.monotonic_ms();
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(step, kRealWaitMs))) > 0)
        continue;  // it has ended
    }
    const int64_t passed = clock.monotonic_ms() - before;
    if (opts.wait) {
      if (!opts.wait(std::max<int64_t>(0, step - passed))) {
        result.stopped = true;
        break;
      }
    } else if (passed < step) {
      clock.sleep_ms(step - passed);
    }
  }
  if (pidfd >= 0) ::close(pidfd);

  // Time is up (or the wait was stopped): the program is stopped for good and
  // reaped, so no zombie stays.
  ::kill(pid, SIGKILL);
  result.timed_out = !result.stopped;
  if (int err = wait_blocking(pid, status); err != 0) {
    result.error = err;
    return result;
  }
  result.exit_code = exit_code_of(status);
  return result;
}

std::string command_processor() {
  if (const char* comspec = std::getenv("COMSPEC"); comspec != nullptr && *comspec != '\0') {
    if (auto p = resolve_program(comspec)) return *p;
  }
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') return shell;
  return "/bin/sh";
}

}  // namespace kestro
