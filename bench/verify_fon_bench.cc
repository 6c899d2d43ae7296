// The door's VERIFY.FON searches as the sysop pays for them: whole processes
// on the same file in the page cache, timed the same way.
//
//   - a scripted local visit of the sample board's new caller that enters
//     813-555-0123 and goes through the number and the name search (neither
//     is found, so the whole file is read), on an empty VERIFY.FON and on one
//     of 1,000,000 lines (78 MB; more or fewer with the first argument);
//   - `grep -c -F 813-555-0123` over the big file;
//   - a plain read() loop over it in 1 MiB blocks (this program run again
//     with --read-loop);
//   - the same visit on a file of as many lines where a third of the names
//     begin as the caller's does (NEW CALLER): "NEW CALLERS", "NEW CALLER 7",
//     "NEW CALLE", "NEWTON USER7", "NANCY USER7", ...; none is his.
//
// The extra cost of the visit on a big file over the empty one is what the
// searches cost; it is printed against grep and the read loop. Rounds
// interleave the runs (the second argument; medians).
//
// Both in elapsed time and in processor time (user and system): the second
// says the extra is the searches' own work, not a wait.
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

// A name of the adversarial mix: every third one begins as NEW CALLER does,
// most of them with the whole name, so that only the end of the field or
// its padding tells them apart.
std::string shared_letter_name(uint64_t i) {
  if (i % 3 != 0) return user_name(i % 400000);
  static const char* kinds[] = {"NEW CALLERS", "NEW CALLER ", "NEW CALLER", "NEW CALLE",
                                "NEWTON USER", "NANCY USER", "NEW CALLER-"};
  const uint64_t k = i / 3;
  std::string name = kinds[k % 7];
  if (name == "NEW CALLER") return name + std::to_string(k % 1000);  // NEW CALLER17
  if (name == "NEW CALLE") return name + static_cast<char>('A' + k % 17);  // never R
  return name + std::to_string(k % 100000);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read-loop") == 0) return read_loop(argv[2]);
  const uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string self = fs::canonical("/proc/self/exe").string();
  ScratchDir scratch("kestro-searchbench");
  // One board per VERIFY.FON (empty, big, a third sharing the name), each
  // written once and read into the page cache before the rounds, so that no
  // copy is still being written back while a visit runs.
  const fs::path boards[3] = {fs::path(scratch.path()) / "empty", fs::path(scratch.path()) / "big",
                              fs::path(scratch.path()) / "shared"};
  for (const fs::path& b : boards) {
    if (!make_board(b)) {
      std::fprintf(stderr, "cannot write the sample board\n");
      return 1;
    }
  }
  const std::string big = (boards[1] / "fon" / "VERIFY.FON").string();
  const std::string shared = (boards[2] / "fon" / "VERIFY.FON").string();
  const std::string& fon = big;
  in_child([&] {
    std::string file;
    file.reserve(lines * 78);
    // Numbers of other area codes and names of other users: nothing matches.
    for (uint64_t i = 0; i < lines; ++i) append_fon_line(file, i, user_name(i % 400000));
    write_file(big, file);
    file.clear();
    for (uint64_t i = 0; i < lines; ++i) append_fon_line(file, i, shared_letter_name(i));
    write_file(shared, file);
  });
  const double mb = static_cast<double>(fs::file_size(big)) / 1e6;

  // The caller's keys: Enter for the logo and the banner, no long distance,
  // no help, C, prefix 555, suffix 0123, confirmed, no MNP modem; then the
  // input ends, which in a local visit is Ctrl-Break: back to the board.
  write_file(scratch.file("KEYS"), "\n\nN\nN\nC\n555\n0123\nY\nN\n");
  auto visit = [&](const fs::path& board) {
    const Spawned s = spawn_timed({"/bin/sh", "-c", std::string("exec \"") + KESTRO_PATH +
                                                        "\" PCBOARD.SYS USERS KESTRO.DAT < \"" +
                                                        scratch.file("KEYS") + "\""},
                                  board.string(), "/dev/null");
    if (s.exit_code != 0) std::fprintf(stderr, "kestro exit %d\n", s.exit_code);
    return s;
  };

  auto grep_run = [&](const std::string& path) {
    const Spawned s = spawn_timed({"grep", "-c", "-F", "813-555-0123", path}, "", "/dev/null");
    if (s.exit_code != 1) std::fprintf(stderr, "grep exit %d\n", s.exit_code);
    return s;
  };
  auto loop_run = [&](const std::string& path) {
    const Spawned s = spawn_timed({self, "--read-loop", path}, "", "/dev/null");
    if (s.exit_code != 0) std::fprintf(stderr, "read loop exit %d\n", s.exit_code);
    return s;
  };
  // Both searches really ran to the end of the file.
  bool searched = true;
  ::sync();  // the files written, before any round
  for (const std::string& f : {big, shared}) (void)read_file_bytes(f);  // into the page cache
  auto visit_on = [&](const fs::path& board) {
    write_file((board / "CALLER").string(), "");
    const Spawned s = visit(board);
    const std::string callers = read_file_bytes((board / "CALLER").string());
    searched = searched && callers.find("User NAME NOT FOUND in SEARCH") != std::string::npos;
    return s;
  };
  struct Runs {
    std::vector<double> wall, cpu;
    void add(const Spawned& s) {
      wall.push_back(s.ms);
      cpu.push_back(s.cpu_ms);
    }
  } empty, full, mixed, grep, loop;
  for (int r = 0; r < rounds; ++r) {
    empty.add(visit_on(boards[0]));
    full.add(visit_on(boards[1]));
    mixed.add(visit_on(boards[2]));
    grep.add(grep_run(fon));
    loop.add(loop_run(fon));
  }
  const double e = median(empty.wall), f = median(full.wall), m = median(mixed.wall),
               g = median(grep.wall), l = median(loop.wall);
  const double ec = median(empty.cpu), fc = median(full.cpu), mc = median(mixed.cpu),
               gc = median(grep.cpu), lc = median(loop.cpu);
  std::printf("VERIFY.FON: %llu lines, %.1f MB, page cache, %d rounds interleaved (medians), "
              "whole processes\n",
              static_cast<unsigned long long>(lines), mb, rounds);
  std::printf("                                    elapsed  processor\n");
  std::printf("  visit, empty VERIFY.FON        %9.1f ms %7.1f ms\n", e, ec);
  std::printf("  visit, %7llu lines            %9.1f ms %7.1f ms  (both searches %s)\n",
              static_cast<unsigned long long>(lines), f, fc, searched ? "ran" : "DID NOT RUN");
  std::printf("  visit, a third share his name  %9.1f ms %7.1f ms\n", m, mc);
  std::printf("  grep -c -F 813-555-0123        %9.1f ms %7.1f ms\n", g, gc);
  std::printf("  read() loop, 1 MiB blocks      %9.1f ms %7.1f ms\n", l, lc);
  std::printf("  extra cost of the searches     %9.1f ms %7.1f ms  extra/grep %5.2f (processor %5.2f)"
              "  extra/read loop %5.2f\n",
              f - e, fc - ec, (f - e) / g, (fc - ec) / gc, (f - e) / l);
  std::printf("  the same, a third share it     %9.1f ms %7.1f ms  extra/grep %5.2f (processor %5.2f)"
              "  extra/read loop %5.2f\n",
              m - e, mc - ec, (m - e) / g, (mc - ec) / gc, (m - e) / l);
  std::printf("  (goal: extra/grep <= 0.30 whatever the names)\n");
  return 0;
}
