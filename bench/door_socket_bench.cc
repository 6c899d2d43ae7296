// The door's screen to a caller on a socket line, as whole processes: the
// sample board's logo screen made an ANSI screen of 8 MiB (more or less with
// the first argument), sent by `kestro` on
//
//   - ip232: DOS_COM1=ip232:127.0.0.1:PORT, this program listening as the
//     modem emulator (it reports the carrier and takes the stream);
//   - telnet: DOOR32.SYS comm type 2, the door handed one end of a loopback
//     TCP connection, this program holding the other;
//
// each against a plain socket copy of the same file made the same way (this
// program run again as a child with --copy: it connects to the listener, or
// is handed the same kind of descriptor, and sends the file with read() and
// send() in 128 KiB blocks, as cat does).
//
// Each run is timed from the spawn of the process to the arrival of the
// screen's last byte (its end mark); the door is then stopped with SIGTERM
// (the sysop's Ctrl-C). Its CPU time (user + system, start-up and shut-down
// included) is divided by the megabytes of the screen. Rounds interleave the
// four runs; medians are printed, with the ratios door/copy.
//
//   door_socket_bench [MiB] [ROUNDS]     (defaults 8 and 7)
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "sample/sample_board.h"

using namespace kestro::bench;
namespace fs = std::filesystem;

namespace {

const std::string kEndMark = "\r\nBENCH SCREEN END\r\n";

// ---- the copy child ------------------------------------------------------------

int copy_to(int fd, const char* path) {
  const int in = ::open(path, O_RDONLY);
  if (in < 0) return 2;
  std::vector<char> block(128 << 10);
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0) return 3;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t sent = ::send(fd, block.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (sent <= 0) return 4;
      done += sent;
    }
  }
  // Stays until the reader has everything (and closes), as the door would.
  char b;
  while (::recv(fd, &b, 1, 0) > 0) {
  }
  return 0;
}

int copy_main(int argc, char** argv) {
  // --copy connect PORT FILE  |  --copy fd N FILE
  if (argc != 5) return 1;
  int fd = -1;
  if (std::strcmp(argv[2], "connect") == 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 5;
  } else {
    fd = std::atoi(argv[3]);
  }
  return copy_to(fd, argv[4]);
}

// ---- the modem's / the board's side --------------------------------------------

int listen_loopback(uint16_t& port) {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    fail("listen");
  port = ntohs(a.sin_port);
  return l;
}

// Reads until the end mark has arrived (the mark holds no FF, so the line's
// escaping does not hide it); returns the time it did, 0 when the stream
// ended first.
double read_to_mark(int fd) {
  std::vector<char> buf(1 << 16);
  std::string tail;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return 0;
    tail.append(buf.data(), static_cast<size_t>(n));
    if (tail.find(kEndMark) != std::string::npos) return now_ms();
    if (tail.size() > kEndMark.size()) tail.erase(0, tail.size() - kEndMark.size());
  }
}

struct Run {
  double ms = 0;      // spawn to the last byte
  double cpu_ms = 0;  // the child's user + system time
  bool ok = false;
};

// Forks `argv` in `dir` with stdin and stdout on /dev/null, `keep_fd` left
// open in the child (all other sockets of ours closed), DOS_COM1 set when
// `com1` is not empty.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, int keep_fd,
            const std::string& com1, const std::vector<int>& close_fds) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int fd : close_fds)
    if (fd != keep_fd) ::close(fd);
  if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0) ::_exit(126);
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
  if (!com1.empty()) ::setenv("DOS_COM1", com1.c_str(), 1);
  ::execv(args[0], args.data());
  ::_exit(127);
}

Run finish(pid_t pid, double t0, double t_mark, bool stop) {
  Run r;
  if (stop) ::kill(pid, SIGTERM);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  r.ms = t_mark > 0 ? t_mark - t0 : 0;
  r.cpu_ms = cpu_ms(ru);
  r.ok = t_mark > 0;
  return r;
}

// The program as the modem's emulator sees it: it connects to us.
Run ip232_run(const std::vector<std::string>& argv, const std::string& dir, bool door) {
  uint16_t port = 0;
  const int l = listen_loopback(port);
  std::vector<std::string> args = argv;
  if (!door) args.insert(args.end() - 1, {"connect", std::to_string(port)});  // --copy connect PORT FILE
  const double t0 = now_ms();
  const pid_t pid =
      spawn(args, dir, -1, door ? "ip232:127.0.0.1:" + std::to_string(port) : std::string(), {l});
  const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(l);
  if (c < 0) fail("accept");
  if (door) {
    const uint8_t carrier[2] = {0xFF, 0x01};  // the modem's first report: online
    if (::send(c, carrier, 2, MSG_NOSIGNAL) != 2) fail("send");
  }
  const double t_mark = read_to_mark(c);
  if (!door) ::close(c);
  Run r = finish(pid, t0, t_mark, door);
  ::close(c);
  return r;
}

// The program handed one end of a connection, as a board hands its caller.
Run handed_run(const std::vector<std::string>& argv, const std::string& dir, bool door,
               const std::string& door32_path) {
  Pair p = tcp_pair();
  std::vector<std::string> args = argv;
  if (door) {
    write_file(door32_path, "2\r\n" + std::to_string(p.writer) +
                                "\r\n38400\r\nBench BBS\r\n2\r\nNEW CALLER\r\nNew\r\n10\r\n60\r\n1\r\n1\r\n");
  } else {
    args.insert(args.end() - 1, {"fd", std::to_string(p.writer)});  // --copy fd N FILE
  }
  const double t0 = now_ms();
  const pid_t pid = spawn(args, dir, p.writer, {}, {p.reader, p.writer});
  ::close(p.writer);
  const double t_mark = read_to_mark(p.reader);
  if (!door) ::close(p.reader);
  Run r = finish(pid, t0, t_mark, door);
  ::close(p.reader);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--copy") == 0) return copy_main(argc, argv);
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string self = fs::canonical("/proc/self/exe").string();

  const std::string screen = bench_screen(mib, kEndMark);
  const double mb = static_cast<double>(screen.size()) / 1e6;

  ScratchDir scratch("kestro-socketbench");
  const fs::path board = fs::path(scratch.path()) / "board";
  fs::create_directories(board / "fon");
  fs::copy(fs::path(KESTRO_SAMPLE_DIR) / "text", board / "text", fs::copy_options::recursive);
  for (const char* f : {"areacode.fon", "prefix.fon", "prefixld.fon", "VERIFY.FON"})
    write_file((board / "fon" / f).string(), "");
  kestro::SampleBoard sample = kestro::sample_board();
  sample.drop.connect_speed = "38400";
  sample.drop.com_port = 1;
  sample.drop.com_port_digit = '1';
  if (!kestro::write_board_files(board, sample).empty()) {
    std::fprintf(stderr, "cannot write the sample board\n");
    return 1;
  }
  const std::string logo = (board / "text" / "logo.kxg").string();
  write_file(logo, screen);

  const std::vector<std::string> door_ip232 = {KESTRO_PATH, "PCBOARD.SYS", "USERS", "KESTRO.DAT"};
  const std::vector<std::string> door_telnet = {KESTRO_PATH, "DOOR32.SYS", "USERS", "KESTRO.DAT"};
  const std::vector<std::string> copy = {self, "--copy", logo};
  const std::string door32 = (board / "DOOR32.SYS").string();

  std::vector<double> ci, di, ct, dt, cpu_i, cpu_t;
  for (int r = 0; r < rounds; ++r) {
    const Run a = ip232_run(copy, "", false);
    const Run b = ip232_run(door_ip232, board.string(), true);
    const Run c = handed_run(copy, "", false, door32);
    const Run d = handed_run(door_telnet, board.string(), true, door32);
    if (!a.ok || !b.ok || !c.ok || !d.ok) {
      std::fprintf(stderr, "a run did not deliver the whole screen (%d %d %d %d)\n", a.ok, b.ok,
                   c.ok, d.ok);
      return 1;
    }
    ci.push_back(a.ms), di.push_back(b.ms), ct.push_back(c.ms), dt.push_back(d.ms);
    cpu_i.push_back(b.cpu_ms), cpu_t.push_back(d.cpu_ms);
  }
  std::printf("screen: %.1f MB (%zu MiB), %d rounds interleaved, medians, spawn to last byte\n", mb,
              mib, rounds);
  std::printf("  plain socket copy, connecting  %8.1f ms\n", median(ci));
  std::printf("  kestro on ip232                %8.1f ms  %6.2fx the copy  CPU %6.1f ms, %5.2f ms/MB\n",
              median(di), median(di) / median(ci), median(cpu_i), median(cpu_i) / mb);
  std::printf("  plain socket copy, handed fd   %8.1f ms\n", median(ct));
  std::printf("  kestro on a DOOR32 telnet fd   %8.1f ms  %6.2fx the copy  CPU %6.1f ms, %5.2f ms/MB\n",
              median(dt), median(dt) / median(ct), median(cpu_t), median(cpu_t) / mb);
  std::printf("  (goals: <= 5x the copy, <= 6 ms of CPU per MB)\n");
  return 0;
}
