// What a telnet client sends on the caller's socket, cut anywhere: the line
// hands the door the same bytes however the stream arrives (negotiation
// taken out, CR LF and CR NUL one CR), and what the door sends reaches the
// client with every FF doubled and nothing else added.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "line/line_telnet.h"

namespace {

using kestro::IoStatus;
using kestro::TelnetLine;

// The door's side of a socket pair; the client's end is `client`.
struct Session {
  std::unique_ptr<TelnetLine> line;
  int client = -1;
  Session() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    line = TelnetLine::adopt(fds[0]).line;
    client = fds[1];
  }
  ~Session() {
    if (line) line->close();
    if (client >= 0) ::close(client);
  }
};

// Everything the line gives the door once the client has sent `pieces`.
std::vector<uint8_t> received(const std::vector<std::string_view>& pieces) {
  Session s;
  kestro::fuzz::check(s.line != nullptr, "the line takes a connected stream socket");
  std::vector<uint8_t> out;
  uint8_t buf[512];
  for (std::string_view p : pieces) {
    if (!p.empty()) kestro::fuzz::check(::send(s.client, p.data(), p.size(), 0) ==
                                            static_cast<ssize_t>(p.size()),
                                        "the client's bytes are sent");
    for (;;) {
      const kestro::IoResult r = s.line->read_some(buf, sizeof buf);
      if (r.status != IoStatus::ok || r.count == 0) break;
      out.insert(out.end(), buf, buf + r.count);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestro;
  // Small pieces only: the socket pair's buffer holds them whole.
  if (size == 0 || size > 16384) return 0;
  const std::string_view all = fuzz::text(data + 1, size - 1);
  const std::size_t cut = data[0] % (all.size() + 1);
  const std::vector<uint8_t> whole = received({all});
  const std::vector<uint8_t> split = received({all.substr(0, cut), all.substr(cut)});
  if (whole != split) {
    std::fprintf(stderr, "whole:");
    for (uint8_t b : whole) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\nsplit at %zu:", cut);
    for (uint8_t b : split) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
  }
  fuzz::check(whole == split, "a split stream gives the door the same bytes");
  // The data bytes never hold more than the client sent: negotiation and
  // the LF or NUL after a CR are taken out, nothing is added.
  fuzz::check(whole.size() <= all.size(), "no more bytes than were sent");

  // The door's output: each FF goes out doubled, every other byte as it is.
  Session s;
  fuzz::check(s.line != nullptr, "the line takes a connected stream socket");
  std::size_t at = 0;
  while (at < all.size()) {
    const IoResult w =
        s.line->write_some(reinterpret_cast<const uint8_t*>(all.data()) + at, all.size() - at);
    fuzz::check(w.status == IoStatus::ok || w.status == IoStatus::would_block,
                "the door's bytes are taken");
    if (w.status != IoStatus::ok) break;
    at += w.count;
  }
  // What the kernel did not take at once goes out as the client reads.
  std::string wire;
  char buf[4096];
  for (bool flushed = false; !flushed;) {
    flushed = s.line->write_some(nullptr, 0).status == IoStatus::ok;
    for (;;) {
      const ssize_t n = ::recv(s.client, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      wire.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::string expected;
  for (char c : all.substr(0, at)) {
    expected += c;
    if (static_cast<uint8_t>(c) == 0xFF) expected += c;
  }
  fuzz::check(wire == expected, "the client gets the door's bytes with FF doubled");
  return 0;
}
