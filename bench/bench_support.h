// Helpers for the benchmarks: a scratch directory, wall-clock timing,
// running a tool with its output to a file or /dev/null, the fixtures (USERS
// records, VERIFY.FON lines) written in bulk, and a loopback TCP pair for the
// line benchmarks.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestro::bench {

// Ends the benchmark with the system's reason for `what`.
[[noreturn]] inline void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// A connected pair over loopback TCP (TCP_NODELAY on the writer's end).
struct Pair {
  int writer = -1, reader = -1;
};

inline Pair tcp_pair() {
  Pair p;
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    fail("listen");
  p.writer = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(p.writer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
  p.reader = accept(l, nullptr, nullptr);
  if (p.reader < 0) fail("accept");
  close(l);
  int one = 1;
  setsockopt(p.writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return p;
}

inline double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

class ScratchDir {
 public:
  explicit ScratchDir(const char* tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A finished child's user and system time, in milliseconds.
inline double cpu_ms(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

struct Spawned {
  int exit_code = -1;
  double ms = 0;
  double cpu_ms = 0;  // user and system time
  long max_rss_kb = 0;
};

// Runs argv[0] (looked up in PATH) in `dir` with stdout to `out_path`
// ("/dev/null" to drop it) and stdin from /dev/null; times it, takes its
// processor time and its peak resident size. A plain fork (not posix_spawn,
// whose child shares our memory until exec and so inherits our peak in its
// count).
inline Spawned spawn_timed(const std::vector<std::string>& argv, const std::string& dir,
                           const std::string& out_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Spawned r;
  const double t0 = now_ms();
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(126);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  r.ms = now_ms() - t0;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.cpu_ms = cpu_ms(ru);
  r.max_rss_kb = ru.ru_maxrss;
  return r;
}

// Runs `make` in a child process, so that building big fixtures never
// swells this process (whose size a forked child starts from).
template <typename F>
inline bool in_child(F&& make) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    make();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name of made-up user i: distinct, of varying length, never a prefix
// problem for the rule (the purge compares whole fields).
inline std::string user_name(uint64_t i) {
  static const char* first[] = {"JOHN", "MARY", "ROBERT", "PATRICIA", "MICHAEL", "LINDA",
                                "WILLIAM", "BARBARA", "DAVID", "ELIZABETH"};
  return std::string(first[i % 10]) + " USER" + std::to_string(i);
}

// A 400-byte USERS record for `name`, the rest printable filler (no LF).
inline void append_user_record(std::string& out, const std::string& name) {
  std::string rec(400, ' ');
  rec.replace(0, std::min<std::size_t>(name.size(), 25), name.substr(0, 25));
  rec.replace(25, 9, "TAMPA, FL");
  rec.replace(49, 6, "SECRET");
  rec.replace(87, 6, "920302");
  out += rec;
}

inline void append_fon_line(std::string& out, uint64_t n, const std::string& name) {
  char phone[16];
  std::snprintf(phone, sizeof phone, "%03d-%03d-%04d", static_cast<int>(200 + n / 10000000 % 800),
                static_cast<int>(n / 10000 % 1000), static_cast<int>(n % 10000));
  std::string padded = name.substr(0, 25);
  padded.resize(25, ' ');
  out += phone;
  out += ' ';
  out += padded;
  out += "  Verified => Mon Mar 02 07:00:00 1992\r\n";
}

// A screen of `mib` MiB of CP437 text lines with colour changes and an FF
// now and then, ended by `end_mark`: what the line benchmarks send.
inline std::string bench_screen(size_t mib, const std::string& end_mark) {
  std::string screen;
  uint32_t x = 12345;
  while (screen.size() < (mib << 20)) {
    screen += "\x1b[1;3" + std::to_string(screen.size() % 8) + "m";
    for (int i = 0; i < 70; ++i) {
      x = x * 1103515245u + 12345u;
      const uint32_t v = (x >> 16) & 0x3FF;
      screen += v == 0 ? '\xFF' : static_cast<char>(0x20 + v % 95);
    }
    screen += "\r\n";
  }
  screen += end_mark;
  return screen;
}

}  // namespace kestro::bench
