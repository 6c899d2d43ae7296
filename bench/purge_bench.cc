// KSTPURGE against an awk hash join making the same selection from the same
// files, in one run, at three sizes (users x VERIFY.FON lines): 5k x 50k,
// 50k x 500k, 200k x 2M, and 5k x 2M (memory follows the users). Half the names in VERIFY.FON belong to deleted
// users; each user has several entries in random order. For each size it
// prints the best wall time of a few rounds for both, their ratio, the time
// per line (linear growth shows as a flat column), kstpurge's peak resident
// size (it should follow the users, not the lines), and whether both
// produced the same VERIFY.FON.
//
// kstpurge does more than the join: it copies, syncs and checks the backup,
// and syncs the new file before the rename; the join only writes its output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace kestro::bench;

namespace {

// The selection as an awk program: users' names (the first 25 bytes of each
// 400-byte record, trailing blanks removed) into an array in file order, then
// each name's first VERIFY.FON line, printed in user order with CR LF.
constexpr const char kJoin[] = R"AWK(
FNR == 1 { file++ }
file == 1 {
  n = length($0)
  for (i = 1; i + 399 <= n; i += 400) {
    name = substr($0, i, 25); sub(/[ \t\r\n\013\014]+$/, "", name)
    if (name != "" && !(name in slot)) { slot[name] = ++users; order[users] = name }
  }
  next
}
{
  line = $0; sub(/\r$/, "", line)
  name = substr(line, 14, 25); sub(/[ \t\r\n\013\014]+$/, "", name)
  if ((name in slot) && !(name in kept)) kept[name] = line
}
END { for (i = 1; i <= users; i++) if (order[i] in kept) printf "%s\r\n", kept[order[i]] }
)AWK";

uint64_t next_random(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

struct Size {
  uint64_t users, lines;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  // gawk by default (mawk slows down badly on the one long record that the
  // USERS file is to awk); another awk can be named as the second argument.
  const std::string awk = argc > 2 ? argv[2] : "gawk";
  const std::string kstpurge = KSTPURGE_PATH;
  std::printf("awk: %s, best of %d rounds\n", awk.c_str(), rounds);
  std::printf("%-14s %10s %10s %7s %12s %12s %10s %s\n", "users x lines", "kstpurge", "awk",
              "ratio", "us/line kst", "us/line awk", "peak KB", "same result");
  for (const Size size : {Size{5000, 50000}, Size{50000, 500000}, Size{200000, 2000000}, Size{5000, 2000000}}) {
    ScratchDir dir("kestro-purgebench");
    in_child([&] {
      uint64_t rng = 12345;
      std::string users;
      users.reserve(size.users * 400);
      std::vector<uint64_t> ids(size.users);
      for (uint64_t i = 0; i < size.users; ++i) ids[i] = i * 2;  // odd ids: deleted users
      for (uint64_t i = size.users; i > 1; --i) std::swap(ids[i - 1], ids[next_random(rng) % i]);
      for (uint64_t id : ids) append_user_record(users, user_name(id));
      write_file(dir.file("USERS"), users);
      std::string fon;
      fon.reserve(size.lines * 78);
      for (uint64_t n = 0; n < size.lines; ++n)
        append_fon_line(fon, n, user_name(next_random(rng) % (2 * size.users)));
      write_file(dir.file("VERIFY.ORG"), fon);
    });
    write_file(dir.file("join.awk"), kJoin);
    double best_kst = 1e300, best_awk = 1e300;
    long peak = 0;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
      std::filesystem::copy_file(dir.file("VERIFY.ORG"), dir.file("VERIFY.FON"),
                                 std::filesystem::copy_options::overwrite_existing);
      const Spawned k = spawn_timed({kstpurge, dir.file("USERS")}, dir.path(), "/dev/null");
      if (k.exit_code != 0) std::fprintf(stderr, "kstpurge exit %d\n", k.exit_code);
      best_kst = std::min(best_kst, k.ms);
      peak = std::max(peak, k.max_rss_kb);
      const Spawned a = spawn_timed({"env", "LC_ALL=C", awk, "-f", dir.file("join.awk"),
                                     "RS=\001", dir.file("USERS"), "RS=\n", dir.file("VERIFY.ORG")},
                                    dir.path(), dir.file("AWK.OUT"));
      if (a.exit_code != 0) std::fprintf(stderr, "awk exit %d\n", a.exit_code);
      best_awk = std::min(best_awk, a.ms);
      same = same && in_child([&] {
        if (read_file_bytes(dir.file("VERIFY.FON")) != read_file_bytes(dir.file("AWK.OUT")))
          ::_exit(1);
      });
    }
    char label[64];
    std::snprintf(label, sizeof label, "%lluk x %lluk", static_cast<unsigned long long>(size.users / 1000),
                  static_cast<unsigned long long>(size.lines / 1000));
    std::printf("%-14s %8.0fms %8.0fms %7.2f %12.3f %12.3f %10ld %s\n", label, best_kst, best_awk,
                best_kst / best_awk, best_kst * 1e3 / static_cast<double>(size.lines),
                best_awk * 1e3 / static_cast<double>(size.lines), peak, same ? "yes" : "NO");
  }
  return 0;
}
