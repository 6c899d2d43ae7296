// The door's throughput to the caller over an ip232 line on loopback TCP,
// unthrottled, against a plain socket copy of the same bytes in the same run.
//
// The door run is the runtime as a visit uses it: door_startup on a remote
// PCBOARD.SYS with the ip232 line injected, then door_show_file of a screen
// file (the pieces, the abort polls, the transmit queue, the line's window),
// with the local screen off (F9) so that only the line path is timed. A
// reader thread plays the modem: it reports the carrier, takes the stream,
// undoes the FF doubling and stops at the screen's end mark. The plain run
// sends the same bytes with send() to the same kind of reader. Prints MB/s of
// screen bytes for each, best of several rounds, and their ratio.
//
//   door_line_bench [MiB]     (default 1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "formats/drop_info.h"
#include "formats/pcboard_sys.h"
#include "platform/clock.h"
#include "terminal/console_memory.h"
#include "line/line_ip232.h"
#include "platform/program_exit.h"
#include "runtime/door_runtime.h"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kEndMark = "\r\nBENCH SCREEN END\r\n";

using kestro::bench::bench_screen;
using kestro::bench::fail;
using kestro::bench::Pair;
using kestro::bench::tcp_pair;

// The modem's side: reads until the end mark has arrived; with `ip232` it
// removes the escapes (FF FF is one FF, FF and another byte a command).
std::thread mark_reader(int fd, bool ip232, std::atomic<bool>& done) {
  return std::thread([fd, ip232, &done] {
    std::vector<uint8_t> buf(1 << 16);
    std::string tail;
    bool escape = false;
    while (!done) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = buf[i];
        if (ip232 && escape) {
          escape = false;
          if (b != 0xFF) continue;  // DTR up or down
        } else if (ip232 && b == 0xFF) {
          escape = true;
          continue;
        }
        tail.push_back(static_cast<char>(b));
      }
      if (tail.size() > 4 * kEndMark.size()) tail.erase(0, tail.size() - 2 * kEndMark.size());
      if (tail.find(kEndMark) != std::string::npos) done = true;
    }
  });
}

double plain_run(const std::string& screen) {
  Pair p = tcp_pair();
  std::atomic<bool> done{false};
  const auto t0 = Steady::now();
  std::thread r = mark_reader(p.reader, false, done);
  size_t sent = 0;
  while (sent < screen.size()) {
    const ssize_t n = send(p.writer, screen.data() + sent,
                           std::min<size_t>(screen.size() - sent, 4096), MSG_NOSIGNAL);
    if (n <= 0) fail("send");
    sent += static_cast<size_t>(n);
  }
  r.join();
  const double s = std::chrono::duration<double>(Steady::now() - t0).count();
  close(p.writer);
  close(p.reader);
  return screen.size() / s / 1e6;
}

void write_file(const fs::path& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

double door_run(const std::string& screen, const fs::path& dir) {
  Pair p = tcp_pair();
  const uint8_t carrier[2] = {0xFF, 0x01};  // the modem's first report: online
  if (send(p.reader, carrier, 2, 0) != 2) fail("send");
  std::atomic<bool> done{false};
  std::thread r = mark_reader(p.reader, true, done);

  kestro::RealClock clock;
  kestro::Ip232Line::Opened o = kestro::Ip232Line::adopt(p.writer, clock);
  if (!o.line) {
    std::fprintf(stderr, "ip232: %s\n", o.error.c_str());
    std::exit(1);
  }
  kestro::MemoryConsole console;
  kestro::ProgramEnd ending;
  double mbs = 0;
  {
    kestro::DoorRuntime rt(clock, console, ending, std::move(o.line));
    if (rt.door_startup((dir / "PCBOARD.SYS").string(), (dir / "USERS").string()) !=
        kestro::StartupError::kNone) {
      std::fprintf(stderr, "door_startup failed\n");
      std::exit(1);
    }
    const auto t0 = Steady::now();
    rt.door_show_file((dir / "SCREEN.KXG").string());
    while (!done) rt.door_poll();  // the rest of the queue goes out at poll points
    const double s = std::chrono::duration<double>(Steady::now() - t0).count();
    mbs = screen.size() / s / 1e6;
  }
  r.join();
  close(p.reader);
  return mbs;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;

  const std::string screen = bench_screen(mib, kEndMark);

  char tmpl[] = "/tmp/door-line-bench-XXXXXX";
  if (!mkdtemp(tmpl)) fail("mkdtemp");
  const fs::path dir = tmpl;
  kestro::DropInfo drop;
  drop.screen_on = false;  // the sysop's F9: only the line is timed
  drop.caller_ansi = true;
  drop.dte_speed = "38400";
  drop.connect_speed = "9600 ";
  drop.com_port = 1;
  drop.com_port_digit = '1';
  drop.user_record_number = 1;
  drop.first_name = "BENCH";
  drop.full_name = "BENCH CALLER";
  drop.minutes_left = 60;
  drop.logon_time = "00:00";
  drop.event_time = "00:00";
  const std::vector<uint8_t> sys = kestro::encode_pcboard_sys_new(drop);
  write_file(dir / "PCBOARD.SYS", sys.data(), sys.size());
  write_file(dir / "SCREEN.KXG", screen.data(), screen.size());

  double best_plain = 0, best_door = 0;
  for (int round = 0; round < 3; ++round) {
    best_plain = std::max(best_plain, plain_run(screen));
    best_door = std::max(best_door, door_run(screen, dir));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("screen: %zu MiB, best of 3\n", mib);
  std::printf("plain socket copy      : %10.2f MB/s\n", best_plain);
  std::printf("door_show_file, ip232  : %10.2f MB/s\n", best_door);
  std::printf("ratio door/plain       : %10.4f\n", best_door / best_plain);
  return 0;
}
