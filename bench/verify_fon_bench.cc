// The door's VERIFY.FON searches as the sysop pays for them: whole processes
// on the same file in the page cache, timed the same way.
//
//   - a scripted local visit of the sample board's new caller that enters
//     813-555-0123 and goes through the number and the name search (neither
//     is found, so the whole file is read), on an empty VERIFY.FON and on one
//     of 1,000,000 lines (78 MB; more or fewer with the first argument);
//   - `grep -c -F 813-555-0123` over the big file;
//   - a plain read() loop over it in 1 MiB blocks (this program run again
//     with --read-loop).
//
// The extra cost of the visit on the big file over the empty one is what the
// searches cost; it is printed against grep and the read loop. Best of
// several rounds (the second argument) each.
#include <fcntl.h>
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

int read_loop(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return 2;
  std::vector<char> block(1 << 20);
  unsigned long long total = 0;
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) return 3;
    if (n == 0) break;
    total += static_cast<unsigned long long>(n);
  }
  ::close(fd);
  return total > 0 ? 0 : 4;
}

// The sample board in `dir`, as the demo writes it.
bool make_board(const fs::path& dir) {
  fs::create_directories(dir / "fon");
  fs::copy(fs::path(KESTRO_SAMPLE_DIR) / "text", dir / "text", fs::copy_options::recursive);
  for (const char* f : {"areacode.fon", "prefix.fon", "prefixld.fon", "VERIFY.FON"})
    write_file((dir / "fon" / f).string(), "");
  return kestro::write_board_files(dir, kestro::sample_board()).empty();
}

template <typename F>
Spawned best_of(int rounds, F&& run) {
  Spawned best;
  best.ms = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const Spawned s = run();
    if (s.ms < best.ms) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read-loop") == 0) return read_loop(argv[2]);
  const uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string self = fs::canonical("/proc/self/exe").string();
  ScratchDir scratch("kestro-searchbench");
  const fs::path board = fs::path(scratch.path()) / "board";
  if (!make_board(board)) {
    std::fprintf(stderr, "cannot write the sample board\n");
    return 1;
  }
  const std::string fon = (board / "fon" / "VERIFY.FON").string();
  const std::string big = scratch.file("BIG.FON");
  in_child([&] {
    std::string file;
    file.reserve(lines * 78);
    // Numbers of other area codes and names of other users: nothing matches.
    for (uint64_t i = 0; i < lines; ++i) append_fon_line(file, i, user_name(i % 400000));
    write_file(big, file);
  });
  const double mb = static_cast<double>(fs::file_size(big)) / 1e6;

  // The caller's keys: Enter for the logo and the banner, no long distance,
  // no help, C, prefix 555, suffix 0123, confirmed, no MNP modem; then the
  // input ends, which in a local visit is Ctrl-Break: back to the board.
  write_file(scratch.file("KEYS"), "\n\nN\nN\nC\n555\n0123\nY\nN\n");
  auto visit = [&] {
    const Spawned s = spawn_timed({"/bin/sh", "-c", std::string("exec \"") + KESTRO_PATH +
                                                        "\" PCBOARD.SYS USERS KESTRO.DAT < \"" +
                                                        scratch.file("KEYS") + "\""},
                                  board.string(), "/dev/null");
    if (s.exit_code != 0) std::fprintf(stderr, "kestro exit %d\n", s.exit_code);
    return s;
  };

  write_file(fon, "");
  const Spawned empty = best_of(rounds, visit);
  fs::copy_file(big, fon, fs::copy_options::overwrite_existing);
  (void)read_file_bytes(fon);  // into the page cache
  const Spawned full = best_of(rounds, visit);
  const Spawned grep = best_of(rounds, [&] {
    const Spawned s = spawn_timed({"grep", "-c", "-F", "813-555-0123", fon}, "", "/dev/null");
    if (s.exit_code != 1) std::fprintf(stderr, "grep exit %d\n", s.exit_code);
    return s;
  });
  const Spawned loop = best_of(rounds, [&] {
    const Spawned s = spawn_timed({self, "--read-loop", fon}, "", "/dev/null");
    if (s.exit_code != 0) std::fprintf(stderr, "read loop exit %d\n", s.exit_code);
    return s;
  });
  // Both searches really ran to the end of the file.
  const std::string callers = read_file_bytes((board / "CALLER").string());
  const bool searched = callers.find("User NAME NOT FOUND in SEARCH") != std::string::npos;

  const double extra = full.ms - empty.ms;
  std::printf("VERIFY.FON: %llu lines, %.1f MB, page cache, best of %d rounds, whole processes\n",
              static_cast<unsigned long long>(lines), mb, rounds);
  std::printf("  visit, empty VERIFY.FON        %9.1f ms\n", empty.ms);
  std::printf("  visit, %7llu lines            %9.1f ms  (both searches %s)\n",
              static_cast<unsigned long long>(lines), full.ms, searched ? "ran" : "DID NOT RUN");
  std::printf("  extra cost of the searches     %9.1f ms\n", extra);
  std::printf("  grep -c -F 813-555-0123        %9.1f ms  extra/grep      %5.2f (goal <= 0.70)\n",
              grep.ms, extra / grep.ms);
  std::printf("  read() loop, 1 MiB blocks      %9.1f ms  extra/read loop %5.2f (goal <= 2.00)\n",
              loop.ms, extra / loop.ms);
  return 0;
}
