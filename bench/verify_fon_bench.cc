// VERIFY.FON searches against `grep -c -F` over the same file, in one run.
//
// Builds a VERIFY.FON of 1,000,000 lines (78 MB; more or fewer with the first
// argument), warms the page cache, then times, best of several rounds: grep
// -c -F for a string that is not in the file, the door's two searches
// together in one pass (number and name, neither present: the whole file is
// read), and each search alone. Prints milliseconds and MB/s.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/verify_fon.h"

using namespace kestro;
using namespace kestro::bench;

namespace {

template <typename F>
double best_of(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = now_ms();
    f();
    best = std::min(best, now_ms() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  ScratchDir dir("kestro-fonbench");
  const std::string path = dir.file("VERIFY.FON");
  {
    std::string file;
    file.reserve(lines * kVerifyLineSize);
    for (uint64_t i = 0; i < lines; ++i) append_fon_line(file, i, user_name(i % 400000));
    write_file(path, file);
  }
  const double mb = static_cast<double>(lines * kVerifyLineSize) / 1e6;
  (void)read_file_bytes(path);  // into the page cache

  const std::string phone = "999-999-9999", name = "NOBODY AT ALL";
  const double grep_ms = best_of(rounds, [&] {
    const Spawned s = spawn_timed({"grep", "-c", "-F", name, path}, "", "/dev/null");
    if (s.exit_code != 1) std::fprintf(stderr, "grep exit %d\n", s.exit_code);
  });
  uint64_t seen = 0;
  const double both_ms = best_of(rounds, [&] {
    const VerifySearch s = search_verify_file(path, phone, name);
    if (!s.status.ok() || s.phone || s.name) std::fprintf(stderr, "search failed\n");
    seen = s.lines;
  });
  const double phone_ms = best_of(rounds, [&] { (void)find_verify_phone(path, phone); });
  const double name_ms = best_of(rounds, [&] { (void)find_verify_name(path, name); });
  // Present near the end: the hits are reported with their line numbers.
  const VerifySearch last = search_verify_file(path, "", user_name((lines - 1) % 400000));

  std::printf("VERIFY.FON: %llu lines, %.1f MB, best of %d rounds\n",
              static_cast<unsigned long long>(lines), mb, rounds);
  std::printf("  grep -c -F (not found)         %8.1f ms  %7.0f MB/s\n", grep_ms, mb / grep_ms * 1e3);
  std::printf("  number + name, one pass        %8.1f ms  %7.0f MB/s  (%.2fx grep)  lines %llu\n",
              both_ms, mb / both_ms * 1e3, both_ms / grep_ms, static_cast<unsigned long long>(seen));
  std::printf("  number alone                   %8.1f ms  %7.0f MB/s\n", phone_ms, mb / phone_ms * 1e3);
  std::printf("  name alone                     %8.1f ms  %7.0f MB/s\n", name_ms, mb / name_ms * 1e3);
  std::printf("  number, then name (two passes) %8.1f ms  (%.2fx grep)\n", phone_ms + name_ms,
              (phone_ms + name_ms) / grep_ms);
  std::printf("  first line of the last user's name: line %llu\n",
              last.name ? static_cast<unsigned long long>(last.name->line_number) : 0ull);
  return 0;
}
