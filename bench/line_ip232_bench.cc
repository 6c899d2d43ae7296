// Throughput to the line over ip232 on loopback TCP, against a plain socket
// copy of the same bytes, in the same run.
//
// Both runs send the same buffer (text with an FF byte now and then, as
// CP437 screens have) from this thread to a reader thread that counts what
// arrives; the ip232 run goes through Ip232Line::write_some with its FF
// escaping and partial-write handling, the plain run through send(). Prints
// MB/s of data bytes for each, best of several rounds, and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/clock.h"
#include "line/line_ip232.h"

namespace {

using Steady = std::chrono::steady_clock;

using kestro::bench::Pair;
using kestro::bench::tcp_pair;

// Reads until `expect` bytes have arrived.
std::thread count_reader(int fd, size_t expect) {
  return std::thread([fd, expect] {
    std::vector<char> buf(1 << 16);
    size_t got = 0;
    while (got < expect) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
}

double plain_run(const std::vector<uint8_t>& data) {
  Pair p = tcp_pair();
  const auto t0 = Steady::now();
  std::thread r = count_reader(p.reader, data.size());
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(p.writer, data.data() + done, std::min<size_t>(data.size() - done, 4096),
                           MSG_NOSIGNAL);
    if (n <= 0) std::exit(1);
    done += static_cast<size_t>(n);
  }
  r.join();
  const double s = std::chrono::duration<double>(Steady::now() - t0).count();
  close(p.writer);
  close(p.reader);
  return data.size() / s / 1e6;
}

double ip232_run(const std::vector<uint8_t>& data) {
  Pair p = tcp_pair();
  // The modem's first report, so that opening does not wait.
  const uint8_t carrier[2] = {0xFF, 0x01};
  send(p.reader, carrier, 2, 0);
  kestro::RealClock clock;
  kestro::Ip232Line::Opened o = kestro::Ip232Line::adopt(p.writer, clock);
  if (!o.line) std::exit(1);
  const size_t encoded = data.size() + static_cast<size_t>(std::count(data.begin(), data.end(), 0xFF));
  const auto t0 = Steady::now();
  std::thread r = count_reader(p.reader, encoded);
  size_t done = 0;
  while (done < data.size()) {
    kestro::IoResult res = o.line->write_some(data.data() + done, data.size() - done);
    if (res.status == kestro::IoStatus::ok) {
      done += res.count;
    } else if (res.status == kestro::IoStatus::would_block) {
      pollfd pf{o.line->poll_fd(), POLLOUT, 0};
      poll(&pf, 1, 100);
      o.line->modem_status();  // sends a held half pair
    } else {
      std::exit(1);
    }
  }
  while (o.line->output_pending() > 0 && o.line->connected()) {
    o.line->modem_status();
    if (o.line->output_pending() == 0) break;
    pollfd pf{o.line->poll_fd(), POLLOUT, 0};
    poll(&pf, 1, 1);
  }
  r.join();
  const double s = std::chrono::duration<double>(Steady::now() - t0).count();
  o.line->close();
  close(p.reader);
  return data.size() / s / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  std::vector<uint8_t> data(mb << 20);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    const uint32_t r = (x >> 16) & 0x3FF;
    b = r == 0 ? 0xFF : static_cast<uint8_t>(0x20 + r % 95);  // ~1 FF in 1024
  }
  double best_plain = 0, best_ip232 = 0;
  for (int round = 0; round < 3; ++round) {
    best_plain = std::max(best_plain, plain_run(data));
    best_ip232 = std::max(best_ip232, ip232_run(data));
  }
  std::printf("data: %zu MiB, best of 3\n", mb);
  std::printf("plain socket copy : %8.1f MB/s\n", best_plain);
  std::printf("ip232 line        : %8.1f MB/s\n", best_ip232);
  std::printf("ratio ip232/plain : %8.2f\n", best_ip232 / best_plain);
  return 0;
}
